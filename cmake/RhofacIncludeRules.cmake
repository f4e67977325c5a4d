# The tool's libraries and what each may include, checked before each is
# compiled: a folder includes its own headers, those of the folders it
# links, and nothing else of the tool's. Run as
#   cmake -DRULES=rules.cmake -DFILES=a;b [-DSTAMP=file] -P RhofacIncludeRules.cmake
# where rules.cmake sets LIBRARY (the folder's name), ALLOWED (the folders,
# "io", or single headers, "io/text.hpp", it may include besides its own)
# and FORBIDDEN (include prefixes from outside the tool that it must not
# use either).
cmake_policy(VERSION 3.25)
include("${RULES}")
set(tool_folders numbers io survey formats figures commands capi apps)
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
if(STAMP)
  file(WRITE "${STAMP}" "")
endif()
