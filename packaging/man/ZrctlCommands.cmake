# Writes the help2man include file of zrctl's manual page: HEAD, then a
# COMMANDS section with the help of every command that `zrctl --help` lists.
# Usage: cmake -DZRCTL=path/to/zrctl -DHEAD=zrctl.h2m -DOUT=out.h2m -P ZrctlCommands.cmake
cmake_minimum_required(VERSION 3.16)

function(run_zrctl out_var)
  execute_process(COMMAND ${ZRCTL} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "zrctl ${ARGN} failed: ${result}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Help text as roff: backslashes and minus signs escaped, and no line taken
# for a request.
function(roff out_var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

run_zrctl(overview --help)
string(REGEX MATCH "\nCommands:\n(.*)" _ "${overview}")
string(REGEX REPLACE "\n\n.*" "" command_lines "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "(^|\n)  [a-z-]+" names "${command_lines}")
if(NOT names)
  message(FATAL_ERROR "zrctl --help lists no commands")
endif()

file(READ ${HEAD} page)
string(APPEND page "\n[COMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  if(name STREQUAL "help")
    continue()
  endif()
  run_zrctl(command_help help ${name})
  # The options and exit codes shared by every command are on the page once.
  string(REGEX REPLACE "\n\nOptions:\n.*" "" command_help "${command_help}")
  string(REGEX MATCH "^Usage: zrctl ([^\n]*)\n(.*)" _ "${command_help}")
  roff(usage "${CMAKE_MATCH_1}")
  roff(body "${CMAKE_MATCH_2}")
  string(APPEND page ".SS \"${usage}\"\n.nf\n${body}\n.fi\n")
endforeach()
file(WRITE ${OUT} "${page}")
