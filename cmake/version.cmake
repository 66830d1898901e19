# The project's version, from project() alone: a header for the code and a
# Windows version resource for each shipped binary.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/generated/brambleclock_version.h @ONLY)
add_library(brambleclock_version INTERFACE)
target_include_directories(brambleclock_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

# brambleclock_version_resource(<target> <file name> <description> DLL|APP)
# Gives the Windows binary a version resource with the project's version.
function(brambleclock_version_resource target filename description type)
  if(NOT WIN32)
    return()
  endif()
  set(BRAMBLECLOCK_RC_FILENAME ${filename})
  set(BRAMBLECLOCK_RC_DESCRIPTION ${description})
  if(type STREQUAL "DLL")
    set(BRAMBLECLOCK_RC_FILETYPE VFT_DLL)
  else()
    set(BRAMBLECLOCK_RC_FILETYPE VFT_APP)
  endif()
  set(rc ${PROJECT_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
