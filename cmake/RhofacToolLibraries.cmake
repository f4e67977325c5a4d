# The rhofac tool's libraries, each a top-level folder whose edges are
# checked by the build (see rhofac_tool_library); the programs that are
# built from them live under apps/, and no library includes those.
#   numbers  number text: shortest and fixed decimals, exact parsing; uses
#            nothing of the tool
#   io       output and input files and their platform layers, the readings'
#            CSV reader, field text, the pipeline, progress; uses numbers
#            and the runtime, never the survey
#   survey   placement, electrode numbering, the plan, K lookup and rho_a,
#            the blocks of the table, survey warnings, layout checks; uses
#            the core, numbers and io's field and message text only: no
#            files, no formats, no figures, no CLI11, no JSON
#   gis      coordinate systems, gridding, grid files, contours and GIS vector
#            files, on PROJ, GMT and GDAL in a module loaded on first use
#            (or refusals in a build without them); uses numbers alone
#   formats  the table, row, udf and xyz writers; uses survey, io, numbers
#            and the list writer, not the figures
#   figures  SVG parts, map, plot, report; uses survey, io and numbers, not
#            the formats, and returns statuses rather than ending the run
#   commands options, commands, messages; the only place that turns a
#            status into a message and an exit code
#   capi     librhofac_survey, the survey library's C interface; uses the
#            survey, numbers and io's readings, never formats, figures or
#            commands
# The numbers all come from rhofac::core.
if(CMAKE_CROSSCOMPILING)
  # CLI11, nlohmann-json and toml++ are header-only: a cross build takes
  # them from the build machine, through a folder that links to those
  # alone, so that no other header of the build machine's /usr/include is
  # seen.
  set(host_headers ${PROJECT_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${host_headers})
  foreach(header CLI/CLI.hpp nlohmann/json.hpp toml++/toml.h)
    get_filename_component(folder ${header} DIRECTORY)
    find_path(RHOFAC_HOST_${folder} ${header} PATHS /usr/include
      NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    file(CREATE_LINK ${RHOFAC_HOST_${folder}}/${folder} ${host_headers}/${folder} SYMBOLIC)
  endforeach()
  add_library(rhofac_tool_cli11 INTERFACE)
  target_include_directories(rhofac_tool_cli11 SYSTEM INTERFACE ${host_headers})
  set(cli11_library rhofac_tool_cli11)
  set(json_library rhofac_tool_cli11)
  set(toml_library rhofac_tool_cli11)
else()
  find_package(CLI11 REQUIRED)
  find_package(nlohmann_json REQUIRED)
  # toml++ is used header-only, so that no program needs its library.
  find_path(RHOFAC_TOML_INCLUDE toml++/toml.h REQUIRED)
  set(cli11_library CLI11::CLI11)
  set(toml_library "")
  set(json_library nlohmann_json::nlohmann_json)
endif()

if(RHOFAC_GIS)
  if(WIN32 OR EMSCRIPTEN)
    message(FATAL_ERROR "RHOFAC_GIS: GDAL, PROJ and GMT are not built for Windows or "
      "WebAssembly here; configure with -DRHOFAC_GIS=OFF (the grid, contour and GIS options "
      "are then refused)")
  endif()
  find_package(GDAL CONFIG QUIET)
  find_package(PROJ CONFIG QUIET)
  find_path(RHOFAC_GMT_INCLUDE gmt/gmt.h)
  find_library(RHOFAC_GMT_LIBRARY gmt)
  if(NOT GDAL_FOUND OR NOT PROJ_FOUND OR NOT RHOFAC_GMT_INCLUDE OR NOT RHOFAC_GMT_LIBRARY)
    message(FATAL_ERROR "RHOFAC_GIS needs GDAL, PROJ and GMT (apt-get install libgdal-dev "
      "libproj-dev libgmt-dev, as .ci/deps does), or -DRHOFAC_GIS=OFF for a tool without "
      "grids, contours and GIS files")
  endif()
  add_library(rhofac_gmt INTERFACE)
  target_include_directories(rhofac_gmt SYSTEM INTERFACE ${RHOFAC_GMT_INCLUDE})
  target_link_libraries(rhofac_gmt INTERFACE ${RHOFAC_GMT_LIBRARY})
  set(gis_libraries GDAL::GDAL PROJ::proj rhofac_gmt)
else()
  set(gis_libraries "")
endif()

set(tool_include_rules ${PROJECT_SOURCE_DIR}/cmake/RhofacIncludeRules.cmake)
set(RHOFAC_INCLUDE_RULES_DIR ${PROJECT_BINARY_DIR}/include-rules)
set(links_alone_source ${PROJECT_BINARY_DIR}/links_alone.cpp)
file(WRITE ${links_alone_source}
  "// Links one library whole, so that any symbol it lacks fails the link.\n"
  "int main() { return 0; }\n")

# Fails the build of target before it compiles when a file of the current
# folder (the library NAME) includes what it may not (see RhofacIncludeRules.cmake).
function(rhofac_tool_include_check name target)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ALLOWED;FORBIDDEN")
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  # The library's rules in a file of their own, so that the tests can put
  # any include to the very check the build runs.
  set(rules ${RHOFAC_INCLUDE_RULES_DIR}/${name}.cmake)
  file(WRITE ${rules} "set(LIBRARY \"${name}\")\nset(ALLOWED \"${arg_ALLOWED}\")\n"
    "set(FORBIDDEN \"${arg_FORBIDDEN}\")\n")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}-includes.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DRULES=${rules} "-DFILES=${files}" -DSTAMP=${stamp}
      -P ${tool_include_rules}
    DEPENDS ${files} ${tool_include_rules} ${rules}
    COMMENT "Checking what the ${name} library includes" VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()

# rhofac_tool_library(NAME SOURCES ... LINKS ... ALLOWED ... FORBIDDEN ...)
# A static library rhofac_tool_NAME (alias rhofac::tool_NAME) of the
# current folder, NAME/ at the top of the tree, whose headers are included
# as "NAME/header.hpp". LINKS are its PRIVATE links; ALLOWED the tool's folders (or single
# headers) it may include besides its own; FORBIDDEN the include prefixes
# from elsewhere it may not use. A forbidden include fails the build before
# the library is compiled, and an executable linking the whole library with
# nothing else of the tool fails when the library lacks a symbol.
function(rhofac_tool_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINKS;ALLOWED;FORBIDDEN")
  set(target rhofac_tool_${name})
  add_library(${target} STATIC ${arg_SOURCES})
  add_library(rhofac::tool_${name} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_features(${target} PUBLIC cxx_std_20)
  # Linked into librhofac_survey too.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${target} PRIVATE ${arg_LINKS})
  target_compile_definitions(${target} PRIVATE RHOFAC_VERSION="${PROJECT_VERSION}")
  rhofac_tool_flags(${target})

  rhofac_tool_include_check(${name} ${target} ALLOWED ${arg_ALLOWED} FORBIDDEN ${arg_FORBIDDEN})

  if(NOT MSVC AND NOT EMSCRIPTEN)
    add_executable(${target}_links_alone ${links_alone_source})
    target_link_libraries(${target}_links_alone PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
  endif()
endfunction()

# The tool's arithmetic (limits, percentages, coordinates) must not change
# with a user's -ffast-math either, and it is held to the core's warnings.
function(rhofac_tool_flags target)
  rhofac_warnings(${target})
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wconversion -Wshadow -Wmissing-declarations)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 warns falsely on "literal" + std::string (its bug 105651).
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  rhofac_fp_flags(${target})
endfunction()


# CLI11, JSON and TOML belong to the commands and the formats alone; the
# survey library reads TOML too (a survey file's text, for the bindings).
set(no_cli CLI/ nlohmann/ toml++/)
set(no_cli_json CLI/ nlohmann/)
