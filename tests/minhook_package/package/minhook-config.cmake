include(${CMAKE_CURRENT_LIST_DIR}/minhook-targets.cmake)
