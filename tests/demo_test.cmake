# ./dev demo's runs and verdict: with the built plugin every run goes as
# expected and the verdict says so; a copy of those runs with one of them
# gone wrong (in its exit status, its events or its log) turns the verdict,
# and the summary names that run and why.
#   cmake -DSOURCE=<project> -DBUILD=<mingw build folder> -DWORK=<scratch> -P demo_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(demo ${SOURCE}/tools/demo)
set(games ${WORK}/games)

execute_process(COMMAND bash ${demo} ${BUILD} --games ${games}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
message("${output}")
# Under the heap check the games' own output holds Wine's heap warnings:
# shown here, where the check looks for them.
file(GLOB game_outputs ${games}/*/game.txt)
foreach(game_output ${game_outputs})
  file(STRINGS ${game_output} heap_lines REGEX ":(warn|err):heap")
  foreach(line ${heap_lines})
    message("${game_output}: ${line}")
  endforeach()
endforeach()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the demo failed (${result}) with the built plugin: ${errors}")
endif()
foreach(needed
    "Verdict: the plugin worked as expected in all 11 runs."
    "  MHR        worked as expected (" "  MHR alt2   worked as expected ("
    "  DMC5       worked as expected (" "  no method  worked as expected (")
  string(FIND "${output}" "${needed}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the demo's summary lacks '${needed}'")
  endif()
endforeach()
if(NOT EXISTS ${games}/details.txt)
  message(FATAL_ERROR "the demo names ${games}/details.txt but wrote none")
endif()

# Run | file of its folder | a regular expression it holds (APPEND: its end)
# | what takes its place | what the summary gives as the reason. (A ";"
# would split an entry: "." stands for the one in a log line. CMake reads
# the files without their CRs, which the judge leaves out too.)
set(cases
  "dmc5|exit.txt|^0|3|the game exited with status 3"
  "mhr_alt2_no_closehandle|Brambleclock.log|Found function for MHR alt2 load method\n||the log's method line is 'missing'"
  "mhr|game.txt|load natives/STM/gui/logo.tex.719 -> loose|load natives/STM/gui/logo.tex.719 -> PAK|no line of the game's events holds 'load natives/STM/gui/logo.tex.719 -> loose'"
  "none|Brambleclock.log|APPEND|Found function for DMC5 load method\n|the log names a method: Found function for DMC5 load method"
  "full_sets|game.txt|\ndone|\nMISMATCH loadFile: path\ndone|other arguments than passed: MISMATCH loadFile: path"
  "hooked_first|Brambleclock.log|loadFile was already hooked by another library. found behind its jump\n||no line of the log holds 'loadFile was already hooked by another library"
  "late|game.txt|\ndone\n|\n|the game did not get to its end"
  "mhr_alt2_reqplayer_twice|Brambleclock.log|APPEND|Found AOB 4C 8B DC for reqPlayer at 1\n|a line of the log holds 'for reqPlayer at'"
  "checkfile_3b|game.txt|method MHR\n|method MHR alt2\n|the game saw 'method MHR alt2', not 'method MHR'"
  "dmc5|game.txt|method DMC5\n|method DMC5\nhooks none seen\n|the hooks did not go live: hooks none seen")
set(number 0)
foreach(entry ${cases})
  math(EXPR number "${number} + 1")
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 run)
  list(GET fields 1 file)
  list(GET fields 2 pattern)
  list(GET fields 3 replacement)
  list(GET fields 4 reason)
  set(copy ${WORK}/case${number})
  # What the judge reads, not the games and plugins beside it.
  file(COPY ${games}/ DESTINATION ${copy} FILES_MATCHING
    PATTERN game.txt PATTERN Brambleclock.log PATTERN exit.txt PATTERN steps.txt)
  set(changed ${copy}/${run}/${file})
  file(READ ${changed} before)
  if(pattern STREQUAL "APPEND")
    set(after "${before}${replacement}")
  else()
    string(REGEX REPLACE "${pattern}" "${replacement}" after "${before}")
  endif()
  if(after STREQUAL before)
    message(FATAL_ERROR "case ${number}: ${run}'s ${file} holds nothing that '${pattern}' finds")
  endif()
  file(WRITE ${changed} "${after}")
  execute_process(COMMAND bash ${demo} --judge ${copy} OUTPUT_VARIABLE judged RESULT_VARIABLE result)
  if(result EQUAL 0)
    message(FATAL_ERROR "case ${number} (${run}: ${reason}): the verdict passed:\n${judged}")
  endif()
  foreach(needed "FAILED  ${run} " "${reason}" "Verdict: FAILED: 1 of 11 runs did not go as expected (${run}).")
    string(FIND "${judged}" "${needed}" at)
    if(at LESS 0)
      message(FATAL_ERROR "case ${number} (${run}): the summary lacks '${needed}':\n${judged}")
    endif()
  endforeach()
endforeach()
