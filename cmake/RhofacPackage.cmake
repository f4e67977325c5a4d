# Release packages, made by running cpack in a build folder:
#   Linux:   .deb packages split the Debian way (librhofac1: the shared
#            library; librhofac-dev: headers, the static C++ core, the CMake
#            package, the pkg-config file, the Fortran module; rhofac-tools:
#            rhofac and the sample driver; python3-rhofac: the module), and
#            the whole install tree as one .tar.gz;
#   Windows: one .zip with the 64-bit DLL and programs, the 32-bit drop-in
#            DLL of a second build (RHOFAC_WIN32_BUILD) under win32/, the
#            headers, the README and the licence.
set(CPACK_PACKAGE_NAME rhofac)
set(CPACK_PACKAGE_VENDOR "The RHOFAC developers")
set(RHOFAC_PACKAGE_CONTACT "The RHOFAC developers <rhofac@example.org>" CACHE STRING
  "Maintainer named in the release packages")
set(CPACK_PACKAGE_CONTACT "${RHOFAC_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "array coefficients of gradient electrode arrays for resistivity and IP surveys")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
# The guides of docs/ and the pictures they show.
file(GLOB rhofac_guides ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.svg
  ${PROJECT_SOURCE_DIR}/docs/*.png)
# Archive generators put the tree at the archive's root; the .deb files
# install under /usr.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/RhofacPackageGenerators.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME rhofac-${PROJECT_VERSION}-windows)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION . COMPONENT docs)
  install(FILES ${rhofac_guides} DESTINATION docs COMPONENT docs)
  # The 64-bit DLL's module-definition file, for toolchains that make their
  # own import library.
  install(FILES ${PROJECT_SOURCE_DIR}/coefficients/rhofac-x86_64.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME rhofac.def COMPONENT development)
  set(RHOFAC_WIN32_BUILD "" CACHE PATH
    "A 32-bit Windows build folder whose drop-in rhofac.dll the package carries in win32/")
  if(RHOFAC_WIN32_BUILD)
    install(FILES ${RHOFAC_WIN32_BUILD}/coefficients/rhofac.dll
                  ${RHOFAC_WIN32_BUILD}/coefficients/librhofac.dll.a
      DESTINATION win32 COMPONENT win32)
    install(FILES ${PROJECT_SOURCE_DIR}/coefficients/rhofac-i686-import.def
      DESTINATION win32 RENAME rhofac.def COMPONENT win32)
  endif()
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime development tools python)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The programs' own library is found in the build, not among installed
  # packages.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/coefficients)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(same_library "librhofac1 (= ${PROJECT_VERSION})")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME librhofac1)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # A shlibs file for packages built against it, and the system's linker
  # cache refreshed by trigger rather than by maintainer scripts.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "array coefficients of gradient electrode arrays - shared library
RHOFAC computes the array coefficient K of a gradient electrode array at
every station of a survey grid, for direct-current resistivity and induced
polarisation surveys. This package holds the shared library.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME librhofac-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${same_library}")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "array coefficients of gradient electrode arrays - development files
RHOFAC computes the array coefficient K of a gradient electrode array at
every station of a survey grid. This package holds the C and C++ headers,
the static C++ core, the CMake package, the pkg-config file and the source
of the Fortran interface module.")

  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME rhofac-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${same_library}")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "array coefficients of gradient electrode arrays - command-line tools
rhofac writes the coefficient table of any gradient-array layout in several
formats, plans a survey, turns field readings into apparent resistivity,
and draws maps, profiles and a survey report. The sample driver writes
the legacy table file tb-1.txt.")

  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-rhofac)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, ${same_library}")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "array coefficients of gradient electrode arrays - Python module
The rhofac module calls the shared library through ctypes: the coefficient
table of any layout, and with NumPy the survey rows, the plan and apparent
resistivity.")

  # Each package carries the licence and a changelog where Debian looks for
  # them (a native package's changelog.gz, compressed reproducibly).
  string(TIMESTAMP release_date "%a, %d %b %Y 00:00:00 +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
    ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog
    RESULT_VARIABLE gzip_failed)
  if(gzip_failed)
    message(FATAL_ERROR "gzip could not compress the Debian changelog")
  endif()
  foreach(pair runtime:librhofac1 development:librhofac-dev tools:rhofac-tools
               python:python3-rhofac)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} RENAME copyright
      COMPONENT ${component})
    install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
  # The guides, with the tools that they are about (rhofac(1) points here).
  install(FILES ${rhofac_guides}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/rhofac-tools COMPONENT tools)
endif()

include(CPack)
