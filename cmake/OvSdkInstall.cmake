# The SDK for module authors: `cmake --install build/<preset> --prefix P`
# installs, for that preset's target, what a module project outside this tree
# builds and tests with: the framework (headers and sources), the function that
# makes a module library, the host layer, the toolchain files and, in the
# native build, ovhost. Found with find_package(OvSdk). Every path in the
# package is relative to its prefix.
#
# One prefix holds every target: what depends on the target (the compiled host
# layer and its imported targets) goes into a part of its own, named after the
# target (lib/ov_sdk/<target>, lib/cmake/OvSdk/<target>); everything else is
# the same file from every preset. Installing the presets one after the other
# into one prefix thus adds a part each and overwrites nothing but identical
# files. The package picks the part of the toolchain in use
# (OvSdkPlatforms.cmake).
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/OvSdkPlatforms.cmake)

# This build's part: the row its toolchain declares. A target without a row
# still installs, under its system and processor, but no package finds it.
ov_sdk_declared_platform(OV_SDK_TARGET)
if(NOT OV_SDK_TARGET)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" OV_SDK_TARGET)
  message(STATUS "OvSdk: no row for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR} in "
                 "OvSdkPlatforms.cmake; its part installs as ${OV_SDK_TARGET}")
endif()

set(OV_SDK_INSTALL_INCLUDEDIR include/ov_sdk)
set(OV_SDK_INSTALL_SOURCEDIR share/ov_sdk/src)
set(OV_HOST_INSTALL_INCLUDEDIR include/ov_host)
set(OV_SDK_INSTALL_CMAKEDIR lib/cmake/OvSdk)
set(OV_SDK_INSTALL_PARTDIR lib/ov_sdk/${OV_SDK_TARGET})
set(OV_SDK_INSTALL_PART_CMAKEDIR ${OV_SDK_INSTALL_CMAKEDIR}/${OV_SDK_TARGET})

# The compiled parts name their files relative to the source and build
# folders (debug information, assertion texts), so that no path of the
# machine that built them is installed. (The wasm32 build's one compiled
# file installed is ovhost's companion.)
foreach(_ov_target ov_host ov_heap_call_counter ov_render ov_patch ov_tool_core ovhost ovhost-companion)
  if(TARGET ${_ov_target})
    target_compile_options(${_ov_target} PRIVATE
      -ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
  endif()
endforeach()

# The framework.
file(GLOB _ov_sdk_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ov_sdk/*.h)
install(FILES ${_ov_sdk_headers} DESTINATION ${OV_SDK_INSTALL_INCLUDEDIR})
get_property(_ov_sdk_sources GLOBAL PROPERTY OV_SDK_FRAMEWORK_SOURCES)
list(APPEND _ov_sdk_sources exports.def exports.map OvMarker.bin)
list(TRANSFORM _ov_sdk_sources PREPEND ${PROJECT_SOURCE_DIR}/ov_sdk/)
install(FILES ${_ov_sdk_sources} DESTINATION ${OV_SDK_INSTALL_SOURCEDIR})

# The host layer, for tests that drive a module library as the host does.
install(FILES
  ${PROJECT_SOURCE_DIR}/host/DynamicLibrary.h
  ${PROJECT_SOURCE_DIR}/host/HeapCallCounter.h
  ${PROJECT_SOURCE_DIR}/host/HostCodeName.h
  ${PROJECT_SOURCE_DIR}/host/HostedModule.h
  ${PROJECT_SOURCE_DIR}/host/ModuleLibrary.h
  DESTINATION ${OV_HOST_INSTALL_INCLUDEDIR})
if(EMSCRIPTEN)
  # wasm32: no host layer (a module library runs in a JavaScript host, not
  # loaded into a test program), the framework's headers alone; the module
  # host that runs the libraries under node and in a browser, and the check
  # ov_add_module_test runs with it (OvSdkTesting.cmake).
  install(TARGETS ov_sdk EXPORT OvSdkTargets)
  install(FILES ${PROJECT_SOURCE_DIR}/web/module-host/ModuleHost.mjs
                ${PROJECT_SOURCE_DIR}/web/module-host/loadModuleFile.mjs
          DESTINATION ${OV_SDK_INSTALL_PARTDIR}/module-host)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/check_wasm_module.mjs DESTINATION ${OV_SDK_INSTALL_PARTDIR})
else()
  install(TARGETS ov_sdk ov_host ov_heap_call_counter EXPORT OvSdkTargets
    ARCHIVE DESTINATION ${OV_SDK_INSTALL_PARTDIR}
    OBJECTS DESTINATION ${OV_SDK_INSTALL_PARTDIR})
endif()
if(TARGET ovhost)
  # A component of its own: the Debian package ovhost, for anyone who renders
  # or checks module libraries, with or without the SDK. Programs belong
  # here: this package's binaries are stripped, with a -dbgsym companion.
  install(TARGETS ovhost EXPORT OvSdkTargets RUNTIME DESTINATION bin COMPONENT tools)
endif()

# The LV2 bridge and its description writer, for ov_add_lv2_bundle
# (cmake/OvLv2Bundle.cmake): on the Linux targets, where the bridge is built.
# Parts of the SDK, as built (the package ov-sdk does not strip them).
if(TARGET ov_lv2_bridge)
  set_target_properties(ov_lv2_bridge PROPERTIES EXPORT_NAME lv2_bridge)
  set_target_properties(ov_lv2_describe PROPERTIES EXPORT_NAME lv2_describe)
  install(TARGETS ov_lv2_bridge ov_lv2_describe EXPORT OvSdkTargets
    LIBRARY DESTINATION ${OV_SDK_INSTALL_PARTDIR}/lv2
    RUNTIME DESTINATION ${OV_SDK_INSTALL_PARTDIR}/lv2)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/OvLv2Bundle.cmake DESTINATION ${OV_SDK_INSTALL_CMAKEDIR})
endif()

# The package.
install(EXPORT OvSdkTargets NAMESPACE ov:: DESTINATION ${OV_SDK_INSTALL_PART_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OvSdkConfig.cmake.in
  ${CMAKE_BINARY_DIR}/OvSdk/OvSdkConfig.cmake
  INSTALL_DESTINATION ${OV_SDK_INSTALL_CMAKEDIR}
  PATH_VARS OV_SDK_INSTALL_INCLUDEDIR OV_SDK_INSTALL_SOURCEDIR)
# The version file is every part's: the package itself tells the targets apart,
# by more than the pointer size, and says what to pass instead. Written as if
# no pointer size were known, so that every preset writes the same file.
set(_ov_pointer_size ${CMAKE_SIZEOF_VOID_P})
unset(CMAKE_SIZEOF_VOID_P)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OvSdk/OvSdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
set(CMAKE_SIZEOF_VOID_P ${_ov_pointer_size})
install(FILES
  ${CMAKE_BINARY_DIR}/OvSdk/OvSdkConfig.cmake
  ${CMAKE_BINARY_DIR}/OvSdk/OvSdkConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/OvModuleLibrary.cmake
  ${CMAKE_CURRENT_LIST_DIR}/OvExactArithmetic.cmake
  ${CMAKE_CURRENT_LIST_DIR}/OvVersionInfo.rc.in
  ${CMAKE_CURRENT_LIST_DIR}/OvSdkTesting.cmake
  ${CMAKE_CURRENT_LIST_DIR}/OvSdkPlatforms.cmake
  DESTINATION ${OV_SDK_INSTALL_CMAKEDIR})
# Every target's toolchain file, from every preset: each part's is there
# whichever preset is installed first.
file(GLOB _ov_toolchains CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/toolchains/*.cmake)
install(FILES ${_ov_toolchains} DESTINATION ${OV_SDK_INSTALL_CMAKEDIR}/toolchains)
