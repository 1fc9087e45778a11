# 64-bit ARM Linux (the boards and effects units that load LV2 bundles):
# ELF shared objects built by Debian's cross compiler, g++-aarch64-linux-gnu.
# Programs built here (the test suites, the LV2 description generator) run
# under qemu-user, with the cross C library as their root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(OV_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${OV_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${OV_CROSS_PREFIX}-g++)
set(CMAKE_ASM_COMPILER ${OV_CROSS_PREFIX}-gcc)

set(CMAKE_FIND_ROOT_PATH /usr/${OV_CROSS_PREFIX})
# Installed with the SDK (in <prefix>/lib/cmake/OvSdk/toolchains/), the file
# makes its own prefix a root as well, so find_package(OvSdk) finds the
# package of this target under the prefix given in CMAKE_PREFIX_PATH.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../OvSdkConfig.cmake)
  cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH _ov_sdk_cmake_dir)
  cmake_path(SET _ov_sdk_prefix NORMALIZE "${_ov_sdk_cmake_dir}/../../..")
  list(APPEND CMAKE_FIND_ROOT_PATH ${_ov_sdk_prefix})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Headers that hold no code of a processor (LV2's) come from the build
# machine's /usr/include as well.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${OV_CROSS_PREFIX})
endif()
