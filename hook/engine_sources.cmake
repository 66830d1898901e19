# Sources of the whole hooking engine (with its decoder), for the project's
# own library and for the stand-in MinHook package the tests install.
include(${CMAKE_CURRENT_LIST_DIR}/decoder_sources.cmake)
set(BRAMBLECLOCK_HOOK_ENGINE_SOURCES
  ${BRAMBLECLOCK_DECODER_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/freezer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/near_alloc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trampoline.cpp
)
