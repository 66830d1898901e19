# Makes both release zips from the built plugin and check into a scratch
# folder and checks what a user unpacking them gets.
#   cmake -DSOURCE=<project> -DDLL=<Brambleclock.dll> -DCHECK=<brambleclock-check.exe> -DSTRIP=<strip>
#         -DWORK=<scratch> -P package_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})

# Packs one release and unpacks it into folder; sets <release>_entries to its files, sorted.
function(pack_and_unpack release binary folder)
  set(zip ${WORK}/dist/${release}-test.zip)
  execute_process(COMMAND ${CMAKE_COMMAND} -DZIP=${zip} -DWORK=${WORK}/package-${release} -DSTRIP=${STRIP}
    -DRELEASE=${release} -DBINARY=${binary} -DSOURCE=${SOURCE} -P ${SOURCE}/tools/package.cmake
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "packaging ${release} failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  string(REPLACE "\n" ";" entries "${listing}")
  list(FILTER entries EXCLUDE REGEX "/$|^$")
  list(SORT entries)
  set(${release}_entries "${entries}" PARENT_SCOPE)
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${folder} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not unpack the ${release} zip")
  endif()
endfunction()

function(expect_same packed source)
  file(SHA256 ${packed} packed_hash)
  file(SHA256 ${source} source_hash)
  if(NOT packed_hash STREQUAL source_hash)
    message(FATAL_ERROR "${packed} in the zip differs from ${source}")
  endif()
endfunction()

function(expect_stripped packed built)
  file(SIZE ${packed} packed_size)
  file(SIZE ${built} built_size)
  if(NOT packed_size LESS built_size)
    message(FATAL_ERROR "the packed ${packed} (${packed_size} bytes) is not stripped (built: ${built_size})")
  endif()
endfunction()

# Another mod's files in a game folder, with the names mods commonly give them.
set(game ${WORK}/game)
set(other_mods_files README.md README.txt readme.txt LICENSE LICENSE.txt CHANGELOG.txt
  reframework/plugins/OtherMod.dll reframework/plugins/README.txt)
foreach(name ${other_mods_files})
  file(WRITE ${game}/${name} "another mod's ${name}\n")
endforeach()

# Every file a zip brings carries its name at the start of the file's own
# name, in any case (Windows tells names apart without it), so that it
# replaces no other mod's file and neither zip replaces the other's.
function(expect_named release prefix)
  string(TOLOWER "${other_mods_files}" taken)
  foreach(entry ${${release}_entries})
    get_filename_component(name ${entry} NAME)
    string(TOLOWER "${name}" lower_name)
    string(TOLOWER "${prefix}" lower_prefix)
    string(FIND "${lower_name}" "${lower_prefix}" at)
    if(NOT at EQUAL 0)
      message(FATAL_ERROR "${entry} in the ${release}'s zip does not carry the name ${prefix}")
    endif()
    string(TOLOWER "${entry}" lower_entry)
    if(lower_entry IN_LIST taken)
      message(FATAL_ERROR "${entry} in the ${release}'s zip replaces another mod's file on Windows")
    endif()
  endforeach()
endfunction()

# Both zips unpacked into that folder, the check's too (players put it
# beside the game): the other mod's files are as they were, and each zip's
# files are its own.
pack_and_unpack(plugin ${DLL} ${game})
pack_and_unpack(check ${CHECK} ${game})
foreach(name ${other_mods_files})
  file(READ ${game}/${name} content)
  if(NOT content STREQUAL "another mod's ${name}\n")
    message(FATAL_ERROR "unpacking the zips replaced another mod's ${name}")
  endif()
endforeach()

set(expected "Brambleclock-LICENSE.txt;Brambleclock-README.md;reframework/plugins/Brambleclock.dll")
if(NOT plugin_entries STREQUAL expected)
  message(FATAL_ERROR "the plugin's zip holds '${plugin_entries}', expected '${expected}'")
endif()
expect_named(plugin "Brambleclock")
expect_same(${game}/Brambleclock-README.md ${SOURCE}/README-players.md)
expect_same(${game}/Brambleclock-LICENSE.txt ${SOURCE}/LICENSE)
# The DLL is the built one without its debugging information: smaller, the
# same version resource.
expect_stripped(${game}/reframework/plugins/Brambleclock.dll ${DLL})
file(STRINGS ${game}/reframework/plugins/Brambleclock.dll version_strings ENCODING UTF-16LE REGEX "^Brambleclock loose-file loader for REFramework$")
if(NOT version_strings)
  message(FATAL_ERROR "the packed DLL has lost its version resource")
endif()
# The page a player gets names every file the zip put into the game's
# folder, so that uninstalling leaves none behind.
file(READ ${game}/Brambleclock-README.md page)
foreach(entry ${plugin_entries})
  string(REPLACE "/" "(/|\\\\)" entry_pattern "${entry}")
  string(REPLACE "." "\\." entry_pattern "${entry_pattern}")
  if(NOT page MATCHES "${entry_pattern}")
    message(FATAL_ERROR "the players' page does not name ${entry}, which the zip puts into the game's folder")
  endif()
endforeach()

# The check: the program, its own short text and the licence.
set(expected "brambleclock-check-LICENSE.txt;brambleclock-check-README.txt;brambleclock-check.exe")
if(NOT check_entries STREQUAL expected)
  message(FATAL_ERROR "the check's zip holds '${check_entries}', expected '${expected}'")
endif()
expect_named(check "brambleclock-check")
expect_same(${game}/brambleclock-check-README.txt ${SOURCE}/tools/check/USING.txt)
expect_same(${game}/brambleclock-check-LICENSE.txt ${SOURCE}/LICENSE)
expect_stripped(${game}/brambleclock-check.exe ${CHECK})
file(READ ${game}/brambleclock-check-README.txt using)
foreach(needed "--process" "--save-image" "protontricks-launch")
  string(FIND "${using}" "${needed}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the check's text says nothing of ${needed}")
  endif()
endforeach()
