# Makes a release zip from files and the paths they take in it.
#   cmake -DZIP=<out.zip> -DWORK=<scratch> "-DENTRIES=<file>|<path in zip>;..." [-DSTRIP=<strip program>]
#         -P package.cmake
#   cmake -DZIP=... -DWORK=... -DRELEASE=plugin|check -DBINARY=<built file> -DSOURCE=<project> [-DSTRIP=...]
#         -P package.cmake      (the entries of that release, release_entries.cmake)
# With STRIP, the debugging information of each .dll and .exe is left out.
cmake_minimum_required(VERSION 3.25)
if(DEFINED RELEASE)
  include(${CMAKE_CURRENT_LIST_DIR}/release_entries.cmake)
endif()
foreach(var ZIP WORK ENTRIES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(stage ${WORK}/stage)
file(REMOVE_RECURSE ${stage})
set(top_level)
foreach(entry ${ENTRIES})
  string(REPLACE "|" ";" pair "${entry}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "missing ${source}")
  endif()
  get_filename_component(target_dir ${stage}/${target} DIRECTORY)
  file(MAKE_DIRECTORY ${target_dir})
  file(COPY_FILE ${source} ${stage}/${target})
  if(STRIP AND target MATCHES "\\.(dll|exe)$")
    execute_process(COMMAND ${STRIP} --strip-debug ${stage}/${target} RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR "${STRIP} could not strip ${target}")
    endif()
  endif()
  string(REGEX REPLACE "/.*" "" first "${target}")
  list(APPEND top_level ${first})
endforeach()
list(REMOVE_DUPLICATES top_level)

get_filename_component(zip_dir ${ZIP} DIRECTORY)
file(MAKE_DIRECTORY ${zip_dir})
file(REMOVE ${ZIP})
# Stored with a fixed time, so that the same files always give the same zip.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip --mtime=2026-01-01 ${top_level}
  WORKING_DIRECTORY ${stage} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not write ${ZIP}")
endif()
