# Puts one include at a time to each library's own include check (the rules
# the build wrote to RULES_DIR) and expects the verdict of the table: the
# edges the architecture forbids fail, the ones it relies on pass.
#   cmake -DRULES_DIR=build/include-rules -DCHECK=cmake/RhofacIncludeRules.cmake
#         -DSCRATCH=folder -P include_edges.cmake
cmake_policy(VERSION 3.25)
set(cases
  # library  include                 verdict
  "numbers   io/text.hpp             fails"
  "io        survey/placement.hpp    fails"
  "io        numbers/numbers.hpp     passes"
  "survey    formats/rows.hpp        fails"
  "survey    figures/svg_map.hpp     fails"
  "survey    io/output_files.hpp     fails"
  "survey    io/readings.hpp         fails"
  "survey    CLI/CLI.hpp             fails"
  "survey    nlohmann/json.hpp       fails"
  "survey    io/fields.hpp           passes"
  "formats   figures/svg_parts.hpp   fails"
  "formats   survey/placement.hpp    passes"
  "figures   formats/rows.hpp        fails"
  "figures   survey/placement.hpp    passes"
  "capi      formats/rows.hpp        fails"
  "capi      figures/report.hpp      fails"
  "capi      commands/commands.hpp   fails"
  "capi      apps/rhofac/main.cpp    fails"
  "capi      survey/readings.hpp     passes"
  "commands  apps/rhofac/main.cpp    fails"
  "commands  figures/report.hpp      passes")
set(wrong "")
set(index 0)
foreach(case IN LISTS cases)
  string(REGEX MATCHALL "[^ ]+" words "${case}")
  list(GET words 0 library)
  list(GET words 1 header)
  list(GET words 2 verdict)
  math(EXPR index "${index} + 1")
  set(file "${SCRATCH}/case${index}.cpp")
  file(WRITE "${file}" "#include <vector>\n#include \"${header}\"\n")
  if(NOT EXISTS "${RULES_DIR}/${library}.cmake")
    string(APPEND wrong "no rules were written for the ${library} library\n")
    continue()
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DRULES=${RULES_DIR}/${library}.cmake -DFILES=${file} -P ${CHECK}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0)
    set(got passes)
  else()
    set(got fails)
    # CMake folds its messages.
    string(REGEX REPLACE "[ \t\r\n]+" " " out "${out}")
    if(NOT out MATCHES "the ${library} library may not include ${header}")
      string(APPEND wrong "${library} including ${header}: failed without naming it:\n${out}\n")
    endif()
  endif()
  if(NOT got STREQUAL verdict)
    string(APPEND wrong "${library} including ${header}: ${got}, expected it ${verdict}\n")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "${wrong}")
endif()
message(STATUS "${index} includes judged as expected")
