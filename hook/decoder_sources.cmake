# Sources of the instruction-length decoder, shared by the Windows engine, the
# scan and the native tests.
set(BRAMBLECLOCK_DECODER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opcode_tables.cpp
)
