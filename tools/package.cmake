# Makes the release zip: the plugin in the folders of a game folder, the
# README and the licence beside them.
#   cmake -DDLL=<Brambleclock.dll> -DREADME=<file> -DLICENSE=<file> -DZIP=<out.zip> -DWORK=<scratch>
#         [-DSTRIP=<strip program>] -P package.cmake
# With STRIP, the DLL's debugging information is left out of the release.
cmake_minimum_required(VERSION 3.25)
foreach(var DLL README LICENSE ZIP WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
foreach(file ${DLL} ${README} ${LICENSE})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "missing ${file}")
  endif()
endforeach()

set(stage ${WORK}/stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/reframework/plugins)
file(COPY_FILE ${DLL} ${stage}/reframework/plugins/Brambleclock.dll)
if(STRIP)
  execute_process(COMMAND ${STRIP} --strip-debug ${stage}/reframework/plugins/Brambleclock.dll RESULT_VARIABLE stripped)
  if(NOT stripped EQUAL 0)
    message(FATAL_ERROR "${STRIP} could not strip the DLL")
  endif()
endif()
file(COPY_FILE ${README} ${stage}/README.md)
file(COPY_FILE ${LICENSE} ${stage}/LICENSE.txt)

get_filename_component(zip_dir ${ZIP} DIRECTORY)
file(MAKE_DIRECTORY ${zip_dir})
file(REMOVE ${ZIP})
# Stored with a fixed time, so that the same files always give the same zip.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip --mtime=2026-01-01 reframework README.md LICENSE.txt
  WORKING_DIRECTORY ${stage} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not write ${ZIP}")
endif()
