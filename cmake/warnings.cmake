option(BRAMBLECLOCK_WERROR "Treat compiler warnings as errors" OFF)

# Strict warnings for every target of the project's own code.
function(brambleclock_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
    if(BRAMBLECLOCK_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    # Not for the resource compiler, which shares the targets' options.
    target_compile_options(${target} PRIVATE
      "$<$<NOT:$<COMPILE_LANGUAGE:RC>>:-Wall;-Wextra;-Wshadow;-Wconversion;-Wno-sign-conversion>")
    if(BRAMBLECLOCK_WERROR)
      target_compile_options(${target} PRIVATE $<$<NOT:$<COMPILE_LANGUAGE:RC>>:-Werror>)
    endif()
  endif()
endfunction()
