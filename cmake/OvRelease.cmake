# What a release carries beside the SDK: the module libraries, the musicians'
# manual and the licence texts, installed with the rest by `cmake --install`;
# and, in the native build, the Debian packages of that install (CPack).
# scripts/release.sh makes the release archives from these.

# The release's version, the one place the scripts that name or check a
# release read it from (scripts/release-version.sh): the project's version and
# the Debian packages', whose revision is the top entry of their changelog.
set(_ov_debian ${PROJECT_SOURCE_DIR}/cmake/debian)
file(STRINGS ${_ov_debian}/changelog.Debian _ov_top_entry LIMIT_COUNT 1)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${_ov_debian}/changelog.Debian)
if(NOT _ov_top_entry MATCHES "^ov-modules \\(${PROJECT_VERSION}-([0-9]+)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.Debian does not start with an entry for "
                      "${PROJECT_VERSION}-N: ${_ov_top_entry}")
endif()
set(OV_PACKAGE_REVISION ${CMAKE_MATCH_1})
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/release-version
     CONTENT "version=${PROJECT_VERSION}\npackage_version=${PROJECT_VERSION}-${OV_PACKAGE_REVISION}\n")

# The module libraries as built and tested: installed unchanged (they carry no
# run path to rewrite), so that the installed files are byte for byte the ones
# the test suites passed on. Their debug information names the files relative
# to the source and build folders, so that no path of the building machine
# ships inside them.
foreach(_ov_module pulse_train sampler)
  target_compile_options(${_ov_module} PRIVATE
    -fdebug-prefix-map=${PROJECT_SOURCE_DIR}/= -fdebug-prefix-map=${CMAKE_BINARY_DIR}=.)
endforeach()
if(OV_INSTALL_MODULES)
  install(TARGETS pulse_train sampler LIBRARY DESTINATION lib/ov_modules COMPONENT modules)
endif()

# The manual (Markdown pages and their figures) and the licence texts, in the
# documentation folder of the modules' package.
set(OV_MANUAL_INSTALL_DIR share/doc/ov-modules)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/modules/ DESTINATION ${OV_MANUAL_INSTALL_DIR}
        COMPONENT modules)
install(FILES
  ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt
  DESTINATION ${OV_MANUAL_INSTALL_DIR} COMPONENT modules)

# A file installed gzipped as Debian's tools compress it: no name, no time
# inside, so that the same text gives the same bytes. Further arguments go to
# install() (EXCLUDE_FROM_ALL).
function(_ov_install_gzipped source destination component)
  get_filename_component(_name ${source} NAME)
  set(_gzipped ${CMAKE_BINARY_DIR}/gzipped/${destination}/${_name}.gz)
  get_filename_component(_folder ${_gzipped} DIRECTORY)
  file(MAKE_DIRECTORY ${_folder})
  execute_process(COMMAND gzip -9 -n -c ${source} OUTPUT_FILE ${_gzipped}
                  RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${source}")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  install(FILES ${_gzipped} DESTINATION ${destination} COMPONENT ${component} ${ARGN})
endfunction()

# The changes of each release, as changelog.gz: the name Debian's tools and
# users look for.
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_BINARY_DIR}/upstream/changelog COPYONLY)
_ov_install_gzipped(${CMAKE_BINARY_DIR}/upstream/changelog ${OV_MANUAL_INSTALL_DIR} modules)

# The manual pages, made from the programs' --help (scripts/man-pages.sh).
if(TARGET ovhost)
  foreach(_ov_page ovhost ovhost-info ovhost-render ovhost-patch ovhost-validate)
    _ov_install_gzipped(${PROJECT_SOURCE_DIR}/docs/man/${_ov_page}.1 share/man/man1 tools)
  endforeach()
endif()
_ov_install_gzipped(${PROJECT_SOURCE_DIR}/docs/man/ov-new-module.1 share/man/man1 sdk)

# The Debian packages of the native install under /usr, one per kind of user:
#   ov-modules  musicians: the modules' LV2 bundles (in /usr/lib/lv2, where
#               every LV2 host looks), their native libraries for ovhost and
#               the manual;
#   ovhost      anyone who renders through or checks a module library;
#   ov-sdk      module authors: the framework, its CMake package, the host
#               layer, the LV2 bridge and description writer that
#               ov_add_lv2_bundle puts into an author's bundle, ov-new-module
#               with the template, the examples, the guide and the API
#               reference (its package names ovhost).
# The binaries of ov-modules and ovhost go in stripped, their debug
# information into a -dbgsym companion each, found by the build ID; the SDK's
# static library, object files and LV2 bridge are what authors link and copy,
# as built: the same files as the SDK archive's. (The bundles' bridge in
# ov-modules is the same build, stripped: one build ID, whose debug
# information one -dbgsym package carries.)
# Dependencies are read off the x86 binaries (dpkg-shlibdeps); those of the
# aarch64 ones, which run under qemu-user on the cross tree's libraries, are
# declared by hand. No maintainer script: nothing is registered anywhere, the
# files alone are the install.
if(NOT CMAKE_CROSSCOMPILING AND CMAKE_SIZEOF_VOID_P EQUAL 8 AND TARGET ovhost)
  # Each package's machine-readable copyright, its Debian changelog and its
  # lintian overrides with their reasons (cmake/debian), where Debian's tools
  # and users look for them. Files of the packages alone: a plain
  # `cmake --install`, the SDK archive's, leaves them out (CPack installs
  # its components by name, these with them).
  set(_ov_packages ov-sdk ovhost ov-modules)
  set(_ov_components sdk tools modules)
  foreach(_ov_package _ov_component IN ZIP_LISTS _ov_packages _ov_components)
    install(FILES ${_ov_debian}/copyright DESTINATION share/doc/${_ov_package}
            COMPONENT ${_ov_component} EXCLUDE_FROM_ALL)
    _ov_install_gzipped(${_ov_debian}/changelog.Debian share/doc/${_ov_package} ${_ov_component}
                        EXCLUDE_FROM_ALL)
    install(FILES ${_ov_debian}/${_ov_package}.lintian-overrides DESTINATION share/lintian/overrides
            RENAME ${_ov_package} COMPONENT ${_ov_component} EXCLUDE_FROM_ALL)
  endforeach()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ov-modules)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "the module team")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL sdk tools companion modules lv2)
  set(CPACK_COMPONENT_LV2_GROUP modules)
  set(CPACK_COMPONENT_MODULES_GROUP modules)
  # ovhost's companions, from the 32-bit builds' installs (scripts/release.sh
  # packs those with this one), go with ovhost, which runs them.
  set(CPACK_COMPONENT_TOOLS_GROUP tools)
  set(CPACK_COMPONENT_COMPANION_GROUP tools)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The packages' version is the top entry of their changelog: the project's
  # version and the packaging's own revision of it.
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${OV_PACKAGE_REVISION})
  set(CPACK_DEBIAN_PACKAGE_SOURCE ov-modules)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the module team <modules@wexlor.org>")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # CPack hands dpkg-shlibdeps every program and shared object of a package;
  # this one reads the x86 files alone (cmake/debian/dpkg-shlibdeps-x86.sh),
  # so that the packages' Depends never hang on whether this machine has
  # another processor's libraries installed. Its objcopy, which strips the
  # binaries of the packages with a -dbgsym companion, is the one of each
  # file's processor.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/OvCPackProject.cmake
       CONTENT "set(SHLIBDEPS_EXECUTABLE \"${_ov_debian}/dpkg-shlibdeps-x86.sh\")\n")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/OvCPackProject.cmake)
  set(CPACK_OBJCOPY_EXECUTABLE ${_ov_debian}/objcopy-by-processor.sh)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  set(_ov_package_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

  set(CPACK_DEBIAN_MODULES_PACKAGE_NAME ov-modules)
  set(CPACK_DEBIAN_MODULES_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_MODULES_DEBUGINFO_PACKAGE ON)
  set(CPACK_DEBIAN_MODULES_DESCRIPTION
      "Sampler and Signal to Pulse Train modules as LV2 plug-ins\n"
      "Two audio modules of the modular synthesizer, as LV2 plug-ins for any LV2\n"
      "host: the Sampler records a live input into a ring of memory and plays it\n"
      "back once or looped, forwards or reversed, at any pitch. Signal to Pulse\n"
      "Train puts a one-sample pulse wherever its input crosses zero.\n"
      "\n"
      "Also the modules' native libraries for the ovhost tool, and the\n"
      "musicians' manual of both.")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ovhost)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_TOOLS_DEBUGINFO_PACKAGE ON)
  # The companions ovhost runs a 32-bit library in: the Linux one on the
  # 32-bit C and C++ runtimes (the i386 architecture added), the Windows one
  # under wine. The linux-aarch64 one runs under qemu-user on the cross
  # tree's C and C++ runtimes (/usr/aarch64-linux-gnu), and a wasm32 library
  # under node, the runners of those targets' tests.
  set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS
      "wine32, libc6:i386, libstdc++6:i386, libgcc-s1:i386")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS
      "ov-modules, qemu-user, libc6-arm64-cross, libstdc++6-arm64-cross, libgcc-s1-arm64-cross, nodejs")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION
      "command-line host for the modular synthesizer's module libraries\n"
      "ovhost loads a module library as the host does: it shows the module's\n"
      "properties and pins (info), renders audio files or built-in signals\n"
      "through it with pin changes exact to the sample (render), and runs the\n"
      "checks to pass before a library is trusted in the host (validate).")
  set(CPACK_DEBIAN_SDK_PACKAGE_NAME ov-sdk)
  set(CPACK_DEBIAN_SDK_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_SDK_DESCRIPTION
      "SDK for writing modules of the modular synthesizer\n"
      "The module framework and its CMake package, the host layer for tests that\n"
      "drive a module library as the host does, the LV2 bridge for a module's\n"
      "bundle, ov-new-module with its template, the example module, the\n"
      "author's guide and the API reference.\n"
      "\n"
      "It builds modules for linux-x86_64 as it is; the packages it recommends\n"
      "add the targets linux-i686, windows-i686 (tests under wine),\n"
      "linux-aarch64 (tests under qemu-user) and wasm32, and LV2's validator.")
  foreach(_ov_group MODULES TOOLS SDK)
    string(JOIN "" CPACK_DEBIAN_${_ov_group}_DESCRIPTION ${CPACK_DEBIAN_${_ov_group}_DESCRIPTION})
  endforeach()
  # The SDK's CMake package imports ovhost; the template's project builds
  # with CMake's Ninja presets, g++ and pkg-config, and its tests with
  # GoogleTest. Each further target of the package's parts has its
  # compilers, libraries and test runners recommended, as the guide's apt
  # line for that target names them.
  set(CPACK_DEBIAN_SDK_PACKAGE_DEPENDS
      "ovhost (= ${_ov_package_version}), cmake, ninja-build, g++, libgtest-dev, pkg-config")
  string(JOIN ", " CPACK_DEBIAN_SDK_PACKAGE_RECOMMENDS
    g++-multilib                                            # linux-i686
    g++-mingw-w64-i686-posix wine wine32                    # windows-i686
    clang-14 libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross  # linux-aarch64
    libgcc-12-dev-arm64-cross binutils-aarch64-linux-gnu qemu-user
    emscripten nodejs                                       # wasm32
    lv2-dev sordi)                                          # lv2_validate and the sord_validate it runs
  include(CPack)
endif()
