# Install rules: the library, its headers, a CMake package, a pkg-config file,
# the Fortran interface module and the Python module. Each file belongs to
# a component, one per release package: runtime (the shared library),
# development (headers, archives, CMake and pkg-config files), tools (the
# programs) and python (the module).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RHOFAC_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/rhofac"
  CACHE STRING "Where the CMake package files go, under the prefix")
set(RHOFAC_PYTHON_DIR "${CMAKE_INSTALL_LIBDIR}/python3/dist-packages"
  CACHE STRING "Where the Python module goes, under the prefix")

# lib/librhofac.so.1.0.0 with its SONAME link and development link, and
# lib/librhofac_core.a; the headers' folder rides on the targets.
install(TARGETS rhofac rhofac_core
  EXPORT rhofacTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# include/rhofac/rhofac.h, rhofac.hpp, and the Fortran module's source,
# which hosts compile with their own compiler (.mod files are per compiler).
install(FILES
  ${PROJECT_SOURCE_DIR}/include/rhofac/rhofac.h
  ${PROJECT_SOURCE_DIR}/include/rhofac/rhofac.hpp
  ${PROJECT_SOURCE_DIR}/include/rhofac/sample_layout.h
  ${PROJECT_SOURCE_DIR}/bindings/fortran/rhofac_module.f90
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rhofac COMPONENT development)

# lib/cmake/rhofac/: targets under the rhofac:: namespace, config and version.
install(EXPORT rhofacTargets
  NAMESPACE rhofac::
  DESTINATION ${RHOFAC_CMAKE_DIR} COMPONENT development)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/rhofacConfig.cmake.in
  ${PROJECT_BINARY_DIR}/rhofacConfig.cmake
  INSTALL_DESTINATION ${RHOFAC_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/rhofacConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/rhofacConfig.cmake
  ${PROJECT_BINARY_DIR}/rhofacConfigVersion.cmake
  DESTINATION ${RHOFAC_CMAKE_DIR} COMPONENT development)

# lib/pkgconfig/rhofac.pc, with the prefix relative to the file itself so
# that an installed tree can move.
file(RELATIVE_PATH rhofac_pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${PROJECT_SOURCE_DIR}/cmake/rhofac.pc.in ${PROJECT_BINARY_DIR}/rhofac.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/rhofac.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# lib/python3/dist-packages/rhofac.py, finding the library by its path
# relative to the module, so the prefix can move.
file(RELATIVE_PATH rhofac_python_to_lib
  "/prefix/${RHOFAC_PYTHON_DIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
set(RHOFAC_LIBRARY_FILE "librhofac.so.${PROJECT_VERSION_MAJOR}")
set(RHOFAC_SURVEY_LIBRARY_FILE "librhofac_survey.so.${PROJECT_VERSION_MAJOR}")
configure_file(${PROJECT_SOURCE_DIR}/bindings/python/rhofac.py.in
  ${PROJECT_BINARY_DIR}/python/rhofac.py @ONLY)
if(NOT WIN32)
  install(FILES ${PROJECT_BINARY_DIR}/python/rhofac.py DESTINATION ${RHOFAC_PYTHON_DIR}
    COMPONENT python)
endif()

# The sample driver, with the tool.
install(TARGETS rhofac_sample_driver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

# The planner: the apps/planner/ folder of a WebAssembly build (emcmake
# cmake -S . -B build-web), its two files shipped with the tools: web/ in the Windows
# archive, share/rhofac/web/ elsewhere.
set(RHOFAC_WEB_DIR "" CACHE PATH
  "A WebAssembly build's apps/planner/ folder (rhofac.js, planner.html) for the packages to carry")
if(RHOFAC_WEB_DIR)
  if(WIN32)
    set(web_destination web)
  else()
    set(web_destination ${CMAKE_INSTALL_DATADIR}/rhofac/web)
  endif()
  install(FILES ${RHOFAC_WEB_DIR}/rhofac.js ${RHOFAC_WEB_DIR}/planner.html
    DESTINATION ${web_destination} COMPONENT tools)
endif()
