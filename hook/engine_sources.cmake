# Sources of the hooking engine. BRAMBLECLOCK_HOOK_ENGINE_SOURCES is the whole
# engine with its decoder, for a library of its own such as the stand-in
# MinHook package the tests install; the project's engine library takes only
# BRAMBLECLOCK_HOOK_ENGINE_OWN_SOURCES and links the decoder library.
include(${CMAKE_CURRENT_LIST_DIR}/decoder_sources.cmake)
set(BRAMBLECLOCK_HOOK_ENGINE_OWN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/freezer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/near_alloc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trampoline.cpp
)
set(BRAMBLECLOCK_HOOK_ENGINE_SOURCES ${BRAMBLECLOCK_DECODER_SOURCES} ${BRAMBLECLOCK_HOOK_ENGINE_OWN_SOURCES})
