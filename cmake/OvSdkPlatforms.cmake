# The targets an SDK prefix can hold, side by side, and how a build is matched
# to one of them. One row per target:
#
#   NAME          the part's folder (lib/cmake/OvSdk/NAME, lib/ov_sdk/NAME) and
#                 its toolchain file (toolchains/NAME.cmake; none for the
#                 machine's own target, which needs none)
#   SYSTEM        CMAKE_SYSTEM_NAME of a build for it
#   PROCESSORS    the CMAKE_SYSTEM_PROCESSOR values that name its processor
#   MACROS        what the compiler predefines when it builds for it, every one
#
# A build is matched twice: by what its toolchain declares (system and
# processor) and by what its compiler makes (the macros it predefines with the
# build's flags: a multilib compiler's -m32 mode, or -mx32, is told apart from
# its default, which pointer size alone would not do). Both must find the
# same row, or the toolchain and the compiler disagree. Another target is one
# more row, its toolchain file and the install of its preset into the same
# prefix.
include_guard(GLOBAL)

set(OV_SDK_PLATFORMS "")
macro(_ov_sdk_platform name)
  cmake_parse_arguments(_ov_row "" "SYSTEM" "PROCESSORS;MACROS" ${ARGN})
  list(APPEND OV_SDK_PLATFORMS ${name})
  set(OV_SDK_PLATFORM_${name}_SYSTEM ${_ov_row_SYSTEM})
  set(OV_SDK_PLATFORM_${name}_PROCESSORS ${_ov_row_PROCESSORS})
  set(OV_SDK_PLATFORM_${name}_MACROS ${_ov_row_MACROS})
endmacro()

_ov_sdk_platform(linux-x86_64 SYSTEM Linux
  PROCESSORS x86_64 amd64 AMD64 MACROS __linux__ __x86_64__ __LP64__)
_ov_sdk_platform(linux-i686 SYSTEM Linux
  PROCESSORS i686 i586 i486 i386 x86 MACROS __linux__ __i386__)
_ov_sdk_platform(windows-i686 SYSTEM Windows
  PROCESSORS x86 X86 i686 i586 i486 i386 MACROS _WIN32 __i386__)
_ov_sdk_platform(linux-aarch64 SYSTEM Linux
  PROCESSORS aarch64 arm64 ARM64 MACROS __linux__ __aarch64__ __LP64__)
# (emscripten's platform file names its processor x86, whatever it compiles for.)
_ov_sdk_platform(wasm32 SYSTEM Emscripten
  PROCESSORS x86 wasm32 MACROS __EMSCRIPTEN__ __wasm32__)

# The row whose system and processor the toolchain declares, or "".
function(ov_sdk_declared_platform output)
  set(_found "")
  foreach(_name IN LISTS OV_SDK_PLATFORMS)
    if(CMAKE_SYSTEM_NAME STREQUAL OV_SDK_PLATFORM_${_name}_SYSTEM AND
       CMAKE_SYSTEM_PROCESSOR IN_LIST OV_SDK_PLATFORM_${_name}_PROCESSORS)
      set(_found ${_name})
      break()
    endif()
  endforeach()
  set(${output} "${_found}" PARENT_SCOPE)
endfunction()

# The row the C++ compiler builds for with this build's flags, or "", and in
# <output>_DESCRIPTION what it builds for, in words.
function(ov_sdk_compiled_platform output)
  separate_arguments(_flags NATIVE_COMMAND "${CMAKE_CXX_FLAGS}")
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} ${_flags} -dM -E -x c++ -
    INPUT_FILE /dev/null OUTPUT_VARIABLE _predefined ERROR_QUIET RESULT_VARIABLE _result)
  set(_defined "")
  if(_result EQUAL 0)
    string(REGEX MATCHALL "#define [A-Za-z0-9_]+" _lines "${_predefined}")
    list(TRANSFORM _lines REPLACE "^#define " "")
    set(_defined ${_lines})
  endif()
  set(_found "")
  foreach(_name IN LISTS OV_SDK_PLATFORMS)
    set(_all TRUE)
    foreach(_macro IN LISTS OV_SDK_PLATFORM_${_name}_MACROS)
      if(NOT _macro IN_LIST _defined)
        set(_all FALSE)
      endif()
    endforeach()
    if(_all)
      set(_found ${_name})
      break()
    endif()
  endforeach()
  set(_words "")
  foreach(_pair _WIN32=Windows __linux__=Linux __APPLE__=macOS __EMSCRIPTEN__=Emscripten
                __x86_64__=x86_64 __i386__=i386 __aarch64__=aarch64 __arm__=arm __wasm32__=wasm32
                __LP64__=64-bit __ILP32__=32-bit)
    string(REPLACE "=" ";" _pair "${_pair}")
    list(GET _pair 0 _macro)
    list(GET _pair 1 _word)
    if(_macro IN_LIST _defined)
      list(APPEND _words ${_word})
    endif()
  endforeach()
  if(NOT _words)
    set(_words "a target it does not name")
  endif()
  list(JOIN _words " " _words)
  set(${output} "${_found}" PARENT_SCOPE)
  set(${output}_DESCRIPTION "${_words}" PARENT_SCOPE)
endfunction()
