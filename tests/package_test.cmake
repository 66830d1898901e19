# Makes the release zip from the built plugin into a scratch folder and
# checks what a user unpacking it into a game folder gets.
#   cmake -DSOURCE=<project> -DDLL=<Brambleclock.dll> -DSTRIP=<strip> -DWORK=<scratch> -P package_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(zip ${WORK}/dist/Brambleclock-test.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -DZIP=${zip} -DWORK=${WORK}/package -DSTRIP=${STRIP}
  "-DENTRIES=${DLL}|reframework/plugins/Brambleclock.dll;${SOURCE}/README.md|README.md;${SOURCE}/LICENSE|LICENSE.txt"
  -P ${SOURCE}/tools/package.cmake
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "packaging failed")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$|^$")
list(SORT entries)
set(expected "LICENSE.txt;README.md;reframework/plugins/Brambleclock.dll")
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "the zip holds '${entries}', expected '${expected}'")
endif()

set(game ${WORK}/game)
file(MAKE_DIRECTORY ${game})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${game} RESULT_VARIABLE result)
foreach(pair "README.md;README.md" "LICENSE.txt;LICENSE")
  list(GET pair 0 packed)
  list(GET pair 1 source)
  file(SHA256 ${game}/${packed} packed_hash)
  file(SHA256 ${SOURCE}/${source} source_hash)
  if(NOT packed_hash STREQUAL source_hash)
    message(FATAL_ERROR "${packed} in the zip differs from ${source}")
  endif()
endforeach()
# The DLL is the built one without its debugging information: smaller, the
# same version resource.
file(SIZE ${game}/reframework/plugins/Brambleclock.dll packed_size)
file(SIZE ${DLL} built_size)
if(NOT packed_size LESS built_size)
  message(FATAL_ERROR "the packed DLL (${packed_size} bytes) is not stripped (built: ${built_size})")
endif()
file(STRINGS ${game}/reframework/plugins/Brambleclock.dll version_strings ENCODING UTF-16LE REGEX "^Brambleclock loose-file loader for REFramework$")
if(NOT version_strings)
  message(FATAL_ERROR "the packed DLL has lost its version resource")
endif()
