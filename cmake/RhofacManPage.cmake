# rhofac(1), made from the tool's own --help texts by help2man, so that the
# manual and the help cannot drift apart: the main help gives the page, the
# help of each command its section of COMMANDS. Run as
#   cmake -DHELP2MAN=help2man -DTOOL=rhofac -DEXTRA=rhofac.h2m -DOUTPUT=rhofac.1.gz
#         -DWORK=folder -P RhofacManPage.cmake
cmake_policy(VERSION 3.25)
set(name "array coefficients K of gradient electrode arrays, plans and apparent resistivity")

function(help_page command out)
  if(command)
    set(option "--help-option=${command} --help")
  else()
    set(option "--help-option=--help")
  endif()
  execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr "${option}"
      "--name=${name}" ${TOOL}
    OUTPUT_VARIABLE page RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man of '${command} --help' failed: ${error}")
  endif()
  set(${out} "${page}" PARENT_SCOPE)
endfunction()

# A command's page, from its description on, as one subsection: its own
# sections become bold paragraph heads.
set(commands "[COMMANDS]\n")
foreach(command table plan apparent "survey init")
  help_page(${command} page)
  string(FIND "${page}" ".SH DESCRIPTION\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "help2man gave '${command} --help' no DESCRIPTION")
  endif()
  math(EXPR at "${at} + 16")
  string(SUBSTRING "${page}" ${at} -1 body)
  string(REGEX REPLACE "\n\\.SH ([^\n]*)" "\n.PP\n\\\\fB\\1\\\\fR" body "${body}")
  string(REGEX REPLACE "\n\\.SS \"([^\n]*)\"" "\n.PP\n\\\\fB\\1\\\\fR" body "${body}")
  string(APPEND commands ".SS \"rhofac ${command}\"\n${body}\n")
endforeach()
file(READ ${EXTRA} extra)
file(WRITE ${WORK}/rhofac.h2m "${commands}\n${extra}")

execute_process(COMMAND ${HELP2MAN} --no-info "--name=${name}" --include=${WORK}/rhofac.h2m
    --output=${WORK}/rhofac.1 ${TOOL}
  RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed: ${error}")
endif()
# Compressed, without a time or a name in the header, as Debian ships pages.
file(REMOVE ${OUTPUT})
execute_process(COMMAND gzip -9n ${WORK}/rhofac.1 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip of the manual page failed")
endif()
file(RENAME ${WORK}/rhofac.1.gz ${OUTPUT})
