#!/usr/bin/env bash
# Configures a project that only finds the SDK (tests/sdk/toolchain_probe),
# from a copy outside the tree, against an SDK prefix holding every target's
# part, once per case: each right toolchain gets its own part; a wrong or
# mixed toolchain, or a target the prefix holds no part for, is refused at
# configure time with a message that names the toolchain file to pass (or
# says what the prefix lacks). Each case is a configure of its own.
#
# usage: scripts/test-sdk-toolchains.sh PREFIX
set -euo pipefail
cd "$(dirname "$0")/.."

(($# == 1)) || { echo "usage: scripts/test-sdk-toolchains.sh PREFIX" >&2; exit 2; }
prefix=$(cd "$1" && pwd)
toolchains=$prefix/lib/cmake/OvSdk/toolchains
work=$(mktemp -d "${TMPDIR:-/tmp}/ov-sdk-toolchains.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -R tests/sdk/toolchain_probe "$work/probe"

# Mixed toolchains: one target's system and processor with another's compiler
# (CMake's own compiler check links no program, which the mix could not).
cat > "$work/windows-system-linux-compiler.cmake" <<EOF
include($toolchains/windows-i686.cmake)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
EOF
cat > "$work/linux-system-windows-compiler.cmake" <<EOF
include($toolchains/linux-i686.cmake)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_C_FLAGS_INIT "")
set(CMAKE_CXX_FLAGS_INIT "")
EOF
# A prefix without the windows-i686 and wasm32 parts.
cp -R "$prefix" "$work/partial"
rm -rf "$work/partial/lib/cmake/OvSdk/windows-i686" "$work/partial/lib/ov_sdk/windows-i686" \
  "$work/partial/lib/cmake/OvSdk/wasm32" "$work/partial/lib/ov_sdk/wasm32"

# case | prefix | what must come out | cmake arguments (one per field after the third)
cases=(
  "native|$prefix|part linux-x86_64"
  "linux-i686 toolchain|$prefix|part linux-i686|-DCMAKE_TOOLCHAIN_FILE=$toolchains/linux-i686.cmake"
  "windows-i686 toolchain|$prefix|part windows-i686|-DCMAKE_TOOLCHAIN_FILE=$toolchains/windows-i686.cmake"
  "wasm32 toolchain|$prefix|part wasm32|-DCMAKE_TOOLCHAIN_FILE=$toolchains/wasm32.cmake"
  "32-bit flags, no toolchain|$prefix|refused -DCMAKE_TOOLCHAIN_FILE=$toolchains/linux-i686.cmake|-DCMAKE_C_FLAGS=-m32|-DCMAKE_CXX_FLAGS=-m32"
  "x32 flags, no toolchain|$prefix|refused a target this SDK has no part for|-DCMAKE_C_FLAGS=-mx32|-DCMAKE_CXX_FLAGS=-mx32"
  "Windows system, Linux compiler|$prefix|refused -DCMAKE_TOOLCHAIN_FILE=$toolchains/linux-i686.cmake|-DCMAKE_TOOLCHAIN_FILE=$work/windows-system-linux-compiler.cmake"
  "Linux system, Windows compiler|$prefix|refused -DCMAKE_TOOLCHAIN_FILE=$toolchains/windows-i686.cmake|-DCMAKE_TOOLCHAIN_FILE=$work/linux-system-windows-compiler.cmake"
  "windows-i686, no such part|$work/partial|refused this SDK holds no part for windows-i686|-DCMAKE_TOOLCHAIN_FILE=$work/partial/lib/cmake/OvSdk/toolchains/windows-i686.cmake"
  "wasm32, no such part|$work/partial|refused this SDK holds no part for wasm32|-DCMAKE_TOOLCHAIN_FILE=$work/partial/lib/cmake/OvSdk/toolchains/wasm32.cmake"
)

status=0
for i in "${!cases[@]}"; do
  IFS='|' read -r -a fields <<<"${cases[$i]}"
  name=${fields[0]} case_prefix=${fields[1]} expected=${fields[2]}
  args=("${fields[@]:3}")
  build=$work/build-$i
  code=0
  cmake -S "$work/probe" -B "$build" -G Ninja -DCMAKE_PREFIX_PATH="$case_prefix" "${args[@]}" \
    > "$work/log-$i" 2>&1 || code=$?
  # CMake breaks long messages over lines; read them as one.
  text=$(tr -s ' \n' '  ' < "$work/log-$i")
  case $expected in
    part\ *)
      if ((code == 0)) && grep -qx -- "-- OvSdk part: ${expected#part }" "$work/log-$i"; then
        echo "ok: $name: ${expected}"
      else
        cat "$work/log-$i"; echo "FAILED: $name: expected the ${expected}" >&2; status=1
      fi ;;
    refused\ *)
      if ((code != 0)) && [[ $text == *"${expected#refused }"* ]]; then
        echo "ok: $name: refused, naming ${expected#refused }"
      else
        cat "$work/log-$i"; echo "FAILED: $name: expected a refusal naming ${expected#refused }" >&2
        status=1
      fi ;;
  esac
done
((status == 0)) && echo "test-sdk-toolchains: every case as it should be"
exit $status
