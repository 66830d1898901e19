# Installs the stand-in MinHook package (laid out like MinHook's own) under
# fresh prefixes and configures the project against it the ways a CMake user
# would name it: each in a new build folder, then one build folder configured
# anew again and again with another choice, as the cache would trip it. Checks
# which hooking library each configure picks, that the plugin links the
# installed library file, and then runs the contract tests built against the
# package under Wine.
#   cmake -DSOURCE=<project> -DWORK=<scratch folder> -DTOOLCHAIN=<file>
#         [-DCONTRACT_TARGETS=<target>,<target>...] -P discovery_test.cmake
# The package's build and the contract tests' build are kept in WORK between
# runs, so that a run rebuilds only what changed; everything else is made anew.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE WORK TOOLCHAIN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(MAKE_DIRECTORY ${WORK})
file(GLOB earlier LIST_DIRECTORIES true ${WORK}/*)
foreach(path IN LISTS earlier)
  get_filename_component(leaf ${path} NAME)
  if(NOT leaf MATCHES "^(package-build|contract)$")
    file(REMOVE_RECURSE ${path})
  endif()
endforeach()
set(prefix ${WORK}/prefix)
set(other_prefix ${WORK}/other-prefix)

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

# MinHook's own build is a Release build; so is the stand-in's.
run_step("configuring the stand-in package"
  ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/package -B ${WORK}/package-build -G Ninja
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release -DBRAMBLECLOCK_SOURCE=${SOURCE}
  -DCMAKE_INSTALL_PREFIX=${prefix})
run_step("building the stand-in package" ${CMAKE_COMMAND} --build ${WORK}/package-build)
run_step("installing the stand-in package" ${CMAKE_COMMAND} --install ${WORK}/package-build)
run_step("installing the stand-in package again elsewhere"
  ${CMAKE_COMMAND} --install ${WORK}/package-build --prefix ${other_prefix})

# The layout users have.
foreach(file include/MinHook.h lib/minhook.x64.a share/minhook/minhook-config.cmake
             share/minhook/minhook-config-version.cmake share/minhook/minhook-targets.cmake
             share/minhook/minhook-targets-release.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(SEND_ERROR "the stand-in package installs no ${file}")
  endif()
endforeach()
if(EXISTS ${prefix}/lib/cmake)
  message(SEND_ERROR "the stand-in package installs lib/cmake, which MinHook does not")
endif()
file(GLOB configuration_files ${prefix}/share/minhook/minhook-targets-*.cmake)
list(LENGTH configuration_files configuration_count)
if(NOT configuration_count EQUAL 1)
  message(SEND_ERROR "the stand-in package has ${configuration_count} imported configurations, not Release alone")
endif()

# configure(<folder> <expected> <cache arguments...>): configures the project
# in WORK/<folder> (anew if it exists) and checks the choice it reports.
# <expected> is installed:<prefix>, built-in or error.
set(configure_count 0)
function(configure folder expected)
  math(EXPR step "${configure_count} + 1")
  set(configure_count ${step} PARENT_SCOPE)
  set(what "${folder} (configure ${step}: ${ARGN})")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${folder} -G Ninja -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
            -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCH "Hooking: [^\n]*" choice "${out}")
  set(ok FALSE)
  if(expected MATCHES "^installed:(.*)")
    set(from ${CMAKE_MATCH_1})
    string(FIND "${out}" "MinHook library: ${from}/lib/minhook.x64.a (its RELEASE build, for RelWithDebInfo)" library)
    if(result EQUAL 0 AND choice STREQUAL "Hooking: installed MinHook from ${from}/share/minhook" AND library GREATER -1)
      set(ok TRUE)
    endif()
  elseif(expected STREQUAL "built-in")
    if(result EQUAL 0 AND choice MATCHES "^Hooking: built-in engine")
      set(ok TRUE)
    endif()
  else()
    if(NOT result EQUAL 0 AND err MATCHES "no installed MinHook was found")
      set(ok TRUE)
    endif()
  endif()
  if(ok)
    message(STATUS "${what}: ${expected} as expected (${choice})")
  else()
    message(SEND_ERROR "${what}: expected ${expected}, got exit ${result}, '${choice}'\n${out}\n${err}")
  endif()
endfunction()

set(no_tests -DBUILD_TESTING=OFF)
configure(system_prefix_path installed:${prefix} ${no_tests} -DBRAMBLECLOCK_MINHOOK=SYSTEM -DCMAKE_PREFIX_PATH=${prefix})
configure(system_root installed:${prefix} ${no_tests} -DBRAMBLECLOCK_MINHOOK=SYSTEM -Dminhook_ROOT=${prefix})
configure(auto_prefix_path installed:${prefix} ${no_tests} -DBRAMBLECLOCK_MINHOOK=AUTO -DCMAKE_PREFIX_PATH=${prefix})
configure(auto_root installed:${prefix} ${no_tests} -DBRAMBLECLOCK_MINHOOK=AUTO -Dminhook_ROOT=${prefix})
configure(auto_nothing built-in ${no_tests} -DBRAMBLECLOCK_MINHOOK=AUTO)
configure(bundled_despite_prefix built-in ${no_tests} -DBRAMBLECLOCK_MINHOOK=BUNDLED -DCMAKE_PREFIX_PATH=${prefix})
configure(system_nothing error ${no_tests} -DBRAMBLECLOCK_MINHOOK=SYSTEM)

# One build folder, its choice changed each time: a package found before is
# not kept once the places to search change or the package is gone.
configure(reconfigured installed:${prefix} ${no_tests} -DBRAMBLECLOCK_MINHOOK=AUTO -DCMAKE_PREFIX_PATH=${prefix})
configure(reconfigured installed:${other_prefix} -DCMAKE_PREFIX_PATH=${other_prefix})
file(REMOVE_RECURSE ${other_prefix}/share/minhook)
configure(reconfigured built-in)
configure(reconfigured installed:${prefix} -DCMAKE_PREFIX_PATH= -Dminhook_ROOT=${prefix})
configure(reconfigured built-in -DBRAMBLECLOCK_MINHOOK=BUNDLED)
configure(reconfigured installed:${prefix} -DBRAMBLECLOCK_MINHOOK=SYSTEM)
configure(reconfigured error -Dminhook_ROOT=)
configure(reconfigured built-in -DBRAMBLECLOCK_MINHOOK=AUTO)
# A minhook_DIR given by hand stays, whatever the places to search.
configure(by_hand installed:${prefix} ${no_tests} -Dminhook_DIR=${prefix}/share/minhook)
configure(by_hand installed:${prefix} -DCMAKE_PREFIX_PATH=${other_prefix})

# The plugin built against the installed package links its library file
# (the Release one, for this RelWithDebInfo build) and not our engine.
run_step("building the plugin against the installed MinHook"
  ${CMAKE_COMMAND} --build ${WORK}/system_prefix_path --target Brambleclock)
run_step("reading the plugin's link command" ninja -C ${WORK}/system_prefix_path -t commands plugin/Brambleclock.dll)
string(REGEX MATCH "[^\n]*Brambleclock\\.dll[^\n]*\n?$" link_command "${step_output}")
if(NOT link_command MATCHES " ${prefix}/lib/minhook\\.x64\\.a" OR link_command MATCHES "brambleclock_hook_engine")
  message(SEND_ERROR "the plugin built with BRAMBLECLOCK_MINHOOK=SYSTEM does not link ${prefix}/lib/minhook.x64.a "
    "alone: ${link_command}")
endif()

# The contract tests, built against the installed package and run under Wine:
# each carries the installed library's label.
if(CONTRACT_TARGETS)
  string(REPLACE "," ";" targets "${CONTRACT_TARGETS}")
  set(build ${WORK}/contract)
  configure(contract installed:${prefix} -DBUILD_TESTING=ON -DBRAMBLECLOCK_WERROR=ON
    -DBRAMBLECLOCK_MINHOOK=SYSTEM -DCMAKE_PREFIX_PATH=${prefix})
  run_step("building the contract tests against the installed MinHook"
    ${CMAKE_COMMAND} --build ${build} --target ${targets})
  foreach(label contract installed-minhook)
    run_step("listing the tests labelled ${label}" ${CMAKE_CTEST_COMMAND} --test-dir ${build} -N -L ^${label}$)
    string(REGEX MATCH "Total Tests: [0-9]+" count_${label} "${step_output}")
  endforeach()
  list(LENGTH targets target_count)
  if(NOT count_contract STREQUAL "Total Tests: ${target_count}" OR NOT count_contract STREQUAL count_installed-minhook)
    message(SEND_ERROR "${target_count} contract tests, but ${count_contract} labelled contract and "
      "${count_installed-minhook} labelled installed-minhook")
  endif()
  execute_process(
    COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build} -L ^contract$ --output-on-failure -j4 --timeout 600
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(SEND_ERROR "the contract tests fail against the installed MinHook:\n${out}\n${err}")
  else()
    message(STATUS "the contract tests pass against the installed MinHook (${count_contract})")
  endif()
endif()
