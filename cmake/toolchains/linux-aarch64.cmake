# 64-bit ARM Linux (the boards and effects units that load LV2 bundles):
# ELF shared objects built by clang for the aarch64-linux-gnu target, with
# Debian's cross C and C++ libraries (libc6-dev-arm64-cross,
# libstdc++-12-dev-arm64-cross) and cross binutils' linker. Debian's own
# cross compiler, g++-aarch64-linux-gnu, cannot be installed beside
# g++-multilib, which the linux-i686 target needs; clang finds that
# compiler's libraries, which can. Programs built here (the test suites, the
# LV2 description generator) run under qemu-user, with the cross C library
# as their root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(OV_CROSS_PREFIX aarch64-linux-gnu)
find_program(OV_AARCH64_CLANG NAMES clang-14 clang REQUIRED)
find_program(OV_AARCH64_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER ${OV_AARCH64_CLANG})
set(CMAKE_CXX_COMPILER ${OV_AARCH64_CLANGXX})
set(CMAKE_ASM_COMPILER ${OV_AARCH64_CLANG})
# In the flags rather than CMAKE_<LANG>_COMPILER_TARGET alone: the module
# libraries' linker script is read from the compiler driver with these flags.
foreach(_ov_language C CXX ASM)
  set(CMAKE_${_ov_language}_FLAGS_INIT "--target=${OV_CROSS_PREFIX}")
endforeach()
# clang's assembler leaves -fdebug-prefix-map out of an assembly file's
# debug information, naming the folder it ran in, and its DWARF 5 line table
# holds a checksum of the preprocessed file, whose line markers name the
# source folder: the folder given instead and DWARF 4 keep the build
# machine's paths out of the libraries, which are then the same bytes
# wherever they are built.
string(APPEND CMAKE_ASM_FLAGS_INIT " -fdebug-compilation-dir=. -gdwarf-4")
foreach(_ov_kind EXE SHARED MODULE)
  set(CMAKE_${_ov_kind}_LINKER_FLAGS_INIT "--target=${OV_CROSS_PREFIX}")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${OV_CROSS_PREFIX})
# The libraries the cross tree lacks (libsndfile and libsamplerate, for the
# LV2 bridge's sound files) are Debian's arm64 packages, installed beside the
# build machine's own (the arm64 architecture added): their pkg-config files
# are read instead of the build machine's, and their folder is a root of its
# own, so that the libraries those files name are found there.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${OV_CROSS_PREFIX}/pkgconfig:/usr/share/pkgconfig)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/lib/${OV_CROSS_PREFIX})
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

# The loader is the cross tree's, and so must be the C and C++ runtimes it
# loads: with the arm64 architecture added, the build machine has another
# build of them in /usr/lib/aarch64-linux-gnu, which the loader would find
# first (the machine's library cache names it). The cross tree's folder is
# searched before it; the arm64 packages' other libraries are still found
# there.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${OV_CROSS_PREFIX}
      -E LD_LIBRARY_PATH=/usr/${OV_CROSS_PREFIX}/lib)
endif()
