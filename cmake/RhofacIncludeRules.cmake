# The tool's libraries and what each may include, checked before each is
# compiled: a folder includes its own headers, those of the folders it
# links, and nothing else of the tool's. Run as
#   cmake -DLIBRARY=name -DFILES=a;b -DALLOWED=io;survey/plan.hpp
#         -DFORBIDDEN=CLI/;nlohmann/ -DSTAMP=file -P RhofacIncludeRules.cmake
# ALLOWED names folders ("io") or single headers ("io/numbers.hpp");
# FORBIDDEN names include prefixes from outside the tool that the library
# must not use either.
cmake_policy(VERSION 3.25)
set(tool_folders io survey formats figures cli abi)
set(problems "")
foreach(file IN LISTS FILES)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" header "${line}")
    set(bad "")
    string(FIND "${header}" "/" slash)
    if(slash GREATER 0)
      string(SUBSTRING "${header}" 0 ${slash} folder)
      if(folder IN_LIST tool_folders AND NOT folder STREQUAL LIBRARY
         AND NOT folder IN_LIST ALLOWED AND NOT header IN_LIST ALLOWED)
        set(bad "the ${folder} library")
      endif()
    endif()
    foreach(prefix IN LISTS FORBIDDEN)
      string(FIND "${header}" "${prefix}" at)
      if(at EQUAL 0)
        set(bad "${prefix}")
      endif()
    endforeach()
    if(bad)
      string(APPEND problems "${file}: the ${LIBRARY} library may not include ${header} (${bad})\n")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
file(WRITE "${STAMP}" "")
