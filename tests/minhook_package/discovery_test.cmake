# Installs the stand-in MinHook package under a fresh prefix and configures
# the project against it the ways a CMake user would name it, checking which
# hooking library each configure picks and that the plugin links the
# installed one.
#   cmake -DSOURCE=<project> -DWORK=<scratch folder> -DTOOLCHAIN=<file> -P discovery_test.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE WORK TOOLCHAIN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(prefix ${WORK}/prefix)
set(failures 0)

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
endfunction()

run_step("configuring the stand-in package"
  ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/package -B ${WORK}/package-build -G Ninja
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_INSTALL_PREFIX=${prefix})
run_step("building the stand-in package" ${CMAKE_COMMAND} --build ${WORK}/package-build)
run_step("installing the stand-in package" ${CMAKE_COMMAND} --install ${WORK}/package-build)

# configure(<name> <expected: installed|built-in|error> <extra cache arguments...>)
# Configures the project in its own build folder and checks the choice it reports.
function(configure name expected)
  set(build ${WORK}/${name})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -G Ninja -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
            -DBUILD_TESTING=OFF ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCH "Hooking: [^\n]*" choice "${out}")
  set(ok FALSE)
  if(expected STREQUAL "installed")
    if(result EQUAL 0 AND choice STREQUAL "Hooking: installed MinHook from ${prefix}/lib/cmake/minhook")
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
    message(STATUS "${name}: ${expected} as expected (${choice})")
  else()
    message(SEND_ERROR "${name}: expected ${expected}, got exit ${result}, '${choice}'\n${out}\n${err}")
  endif()
endfunction()

configure(system_prefix_path installed -DBRAMBLECLOCK_MINHOOK=SYSTEM -DCMAKE_PREFIX_PATH=${prefix})
configure(system_root installed -DBRAMBLECLOCK_MINHOOK=SYSTEM -Dminhook_ROOT=${prefix})
configure(auto_prefix_path installed -DBRAMBLECLOCK_MINHOOK=AUTO -DCMAKE_PREFIX_PATH=${prefix})
configure(auto_root installed -DBRAMBLECLOCK_MINHOOK=AUTO -Dminhook_ROOT=${prefix})
configure(auto_nothing built-in -DBRAMBLECLOCK_MINHOOK=AUTO)
configure(bundled_despite_prefix built-in -DBRAMBLECLOCK_MINHOOK=BUNDLED -DCMAKE_PREFIX_PATH=${prefix})
configure(system_nothing error -DBRAMBLECLOCK_MINHOOK=SYSTEM)

# The plugin built against the installed package holds the stand-in's code.
run_step("building the plugin against the installed MinHook"
  ${CMAKE_COMMAND} --build ${WORK}/system_prefix_path --target Brambleclock)
file(STRINGS ${WORK}/system_prefix_path/plugin/Brambleclock.dll marker REGEX "brambleclock stand-in MinHook")
if(NOT marker)
  message(SEND_ERROR "the plugin built with BRAMBLECLOCK_MINHOOK=SYSTEM does not hold the installed MinHook")
endif()
