# The files of each release zip and their paths in it, for ./dev package and
# the package test alike.
#   RELEASE plugin: BINARY is Brambleclock.dll, with the players' page as its
#     README. Unpacked into a game's folder, every file it puts there carries
#     the plugin's name, so that it never replaces another mod's README or
#     LICENSE.
#   RELEASE check: BINARY is brambleclock-check.exe, with its own short text.
#     Unpacked where a player likes, the game's folder too, every file it
#     puts there carries the check's name.
# Sets ENTRIES ("<file>|<path in zip>;...").
if(RELEASE STREQUAL "plugin")
  set(ENTRIES
    "${BINARY}|reframework/plugins/Brambleclock.dll"
    "${SOURCE}/README-players.md|Brambleclock-README.md"
    "${SOURCE}/LICENSE|Brambleclock-LICENSE.txt")
elseif(RELEASE STREQUAL "check")
  set(ENTRIES
    "${BINARY}|brambleclock-check.exe"
    "${SOURCE}/tools/check/USING.txt|brambleclock-check-README.txt"
    "${SOURCE}/LICENSE|brambleclock-check-LICENSE.txt")
else()
  message(FATAL_ERROR "RELEASE is plugin or check, not '${RELEASE}'")
endif()
