# 32-bit Windows, the host's other target: PE DLLs built by the mingw-w64
# cross compiler. Programs built here (the test suites) run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(OV_MINGW_PREFIX i686-w64-mingw32)
# The compilers of the posix thread model: GoogleTest needs std::mutex, which
# the win32 model's C++ library lacks in this compiler generation.
set(CMAKE_C_COMPILER ${OV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${OV_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OV_MINGW_PREFIX})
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
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and DLL carries the compiler's runtime inside itself, so
# nothing but the system's own DLLs is needed beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and test discovery run the programs through wine, in a prefix of this
# build's own (created on first use), without wine's diagnostics and without
# the prompts to install its .NET and HTML components.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
      wine)
endif()
