# Sources of the instruction-length decoder, shared by the Windows engine and
# the native tests.
set(BRAMBLECLOCK_DECODER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opcode_tables.cpp
)

# The decoder on its own, plain C++ for every platform: the scan uses it to
# find the instruction boundaries of its patterns. Defined once, by whichever
# part of the build includes this first.
if(NOT TARGET brambleclock_decoder)
  add_library(brambleclock_decoder STATIC ${BRAMBLECLOCK_DECODER_SOURCES})
  target_include_directories(brambleclock_decoder PUBLIC ${PROJECT_SOURCE_DIR})
  brambleclock_warnings(brambleclock_decoder)
endif()
