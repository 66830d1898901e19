# The decoder on its own, plain C++ for every platform: the scan uses it to
# find the instruction boundaries of its patterns, the engine to relocate
# instructions. Defined once, by whichever part of the build includes this first.
include(${CMAKE_CURRENT_LIST_DIR}/decoder_sources.cmake)
if(NOT TARGET brambleclock_decoder)
  add_library(brambleclock_decoder STATIC ${BRAMBLECLOCK_DECODER_SOURCES})
  target_include_directories(brambleclock_decoder PUBLIC ${PROJECT_SOURCE_DIR})
  brambleclock_warnings(brambleclock_decoder)
endif()
