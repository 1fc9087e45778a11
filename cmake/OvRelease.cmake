# What a release carries beside the SDK: the module libraries, the musicians'
# manual and the licence texts, installed with the rest by `cmake --install`;
# and, in the native build, the Debian package of that install (CPack).
# scripts/release.sh makes the release archives from these.

# The module libraries as built and tested: installed unchanged (they carry no
# run path to rewrite), so that the packaged files are byte for byte the ones
# the test suites passed on. Their debug information names the files relative
# to the source and build folders, so that no path of the building machine
# ships inside them.
foreach(_ov_module pulse_train sampler)
  target_compile_options(${_ov_module} PRIVATE
    -fdebug-prefix-map=${PROJECT_SOURCE_DIR}/= -fdebug-prefix-map=${CMAKE_BINARY_DIR}=.)
endforeach()
if(OV_INSTALL_MODULES)
  install(TARGETS pulse_train sampler LIBRARY DESTINATION lib/ov_modules)
endif()

# The manual (Markdown pages and their figures) and the licence texts.
set(OV_MANUAL_INSTALL_DIR share/doc/ov_modules)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/modules/ DESTINATION ${OV_MANUAL_INSTALL_DIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt
  DESTINATION ${OV_MANUAL_INSTALL_DIR})

# The Debian package: the native install under /usr. Its dependencies are
# read off the binaries it holds (dpkg-shlibdeps): libsndfile, cairo and
# fontconfig for ovhost, the C and C++ runtimes for everything.
if(NOT CMAKE_CROSSCOMPILING AND CMAKE_SIZEOF_VOID_P EQUAL 8 AND TARGET ovhost)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ov-sdk)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "the module team")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "SDK, ovhost tool and manual for the Sampler and Signal to Pulse Train modules")
  set(CPACK_PACKAGE_DESCRIPTION
      "The module framework and its CMake package for module authors, the host layer, the\n"
      "ovhost tool (info, render, validate), the musicians' manual of both modules, and the\n"
      "modules' native libraries for ovhost.")
  string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the module team <modules@localhost>")
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # An author's module project also needs these to build against the SDK.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cmake, g++")
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  include(CPack)
endif()
