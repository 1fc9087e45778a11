# The SDK for module authors: `cmake --install build/<preset> --prefix P`
# installs, for that preset's target, what a module project outside this tree
# builds and tests with: the framework (headers and sources), the function that
# makes a module library, the host layer, the toolchain files of the 32-bit
# targets and, in the native build, ovhost. Found with find_package(OvSdk).
# Every path in the package is relative to its prefix.
include(CMakePackageConfigHelpers)

set(OV_SDK_INSTALL_INCLUDEDIR include/ov_sdk)
set(OV_SDK_INSTALL_SOURCEDIR share/ov_sdk/src)
set(OV_HOST_INSTALL_INCLUDEDIR include/ov_host)
set(OV_SDK_INSTALL_CMAKEDIR lib/cmake/OvSdk)

# The compiled parts name their files relative to the source and build
# folders (debug information, assertion texts), so that no path of the
# machine that built them is installed.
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
list(APPEND _ov_sdk_sources exports.def exports.map)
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
install(TARGETS ov_sdk ov_host ov_heap_call_counter EXPORT OvSdkTargets
  ARCHIVE DESTINATION lib
  OBJECTS DESTINATION lib/ov_host)
if(TARGET ovhost)
  # A component of its own: the Debian package ovhost, for anyone who renders
  # or checks module libraries, with or without the SDK. Programs belong
  # here: this package's binaries are stripped, with a -dbgsym companion.
  install(TARGETS ovhost EXPORT OvSdkTargets RUNTIME DESTINATION bin COMPONENT tools)
endif()

# The LV2 bridge and its description writer, for ov_add_lv2_bundle
# (cmake/OvLv2Bundle.cmake): on the Linux targets, where the bridge is built.
# Programs, so in the tools component with ovhost, whose package strips them.
if(TARGET ov_lv2_bridge)
  set_target_properties(ov_lv2_bridge PROPERTIES EXPORT_NAME lv2_bridge)
  set_target_properties(ov_lv2_describe PROPERTIES EXPORT_NAME lv2_describe)
  install(TARGETS ov_lv2_bridge ov_lv2_describe EXPORT OvSdkTargets
    LIBRARY DESTINATION lib/ov_sdk/lv2 COMPONENT tools
    RUNTIME DESTINATION lib/ov_sdk/lv2 COMPONENT tools)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/OvLv2Bundle.cmake DESTINATION ${OV_SDK_INSTALL_CMAKEDIR})
endif()

# The package.
install(EXPORT OvSdkTargets NAMESPACE ov:: DESTINATION ${OV_SDK_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OvSdkConfig.cmake.in
  ${CMAKE_BINARY_DIR}/OvSdk/OvSdkConfig.cmake
  INSTALL_DESTINATION ${OV_SDK_INSTALL_CMAKEDIR}
  PATH_VARS OV_SDK_INSTALL_INCLUDEDIR OV_SDK_INSTALL_SOURCEDIR)
# A 32-bit prefix serves 32-bit builds only: the version file compares the
# pointer size too.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OvSdk/OvSdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/OvSdk/OvSdkConfig.cmake
  ${CMAKE_BINARY_DIR}/OvSdk/OvSdkConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/OvModuleLibrary.cmake
  ${CMAKE_CURRENT_LIST_DIR}/OvExactArithmetic.cmake
  ${CMAKE_CURRENT_LIST_DIR}/OvVersionInfo.rc.in
  ${CMAKE_CURRENT_LIST_DIR}/OvSdkTesting.cmake
  DESTINATION ${OV_SDK_INSTALL_CMAKEDIR})
install(FILES
  ${CMAKE_CURRENT_LIST_DIR}/toolchains/linux-i686.cmake
  ${CMAKE_CURRENT_LIST_DIR}/toolchains/windows-i686.cmake
  ${CMAKE_CURRENT_LIST_DIR}/toolchains/linux-aarch64.cmake
  DESTINATION ${OV_SDK_INSTALL_CMAKEDIR}/toolchains)
