#!/usr/bin/env bash
# Shows that hardening ovhost, its companion and the LV2 bridge leaves the
# module libraries alone: builds the libraries of each Linux target once more,
# in a folder of their own with OV_HARDEN=OFF and nothing else, and compares
# them byte for byte with the tested (hardened) build trees' libraries. Then
# reads the hardening off the tested trees' binaries: ovhost and its 32-bit
# companion position-independent executables, they and the bridge bound at
# load time (BIND_NOW) behind a read-only relocation table, with the stack
# protector and fortified calls.
# Needs build/linux-x86_64 and build/linux-i686 built; a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "hardening-identity: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/ov-hardening.XXXXXX")
trap 'rm -rf "$work"' EXIT

for preset in linux-x86_64 linux-i686; do
  [[ -f build/$preset/CMakeCache.txt ]] || fail "build/$preset is missing: build its preset first"
  toolchain=()
  [[ $preset == linux-i686 ]] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/linux-i686.cmake")
  cmake -S . -B "$work/$preset" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${toolchain[@]}" \
    -DOV_HARDEN=OFF -DOV_BUILD_TESTS=OFF -DOV_BUILD_TOOLS=OFF -DOV_BUILD_BENCHMARKS=OFF \
    -DOV_BUILD_LV2=OFF >/dev/null
  cmake --build "$work/$preset" >/dev/null
  for module in pulse_train sampler; do
    cmp "$work/$preset/modules/$module.so" "build/$preset/modules/$module.so" ||
      fail "$preset: $module.so differs between the unhardened and the tested build"
    echo "$preset/$module.so: $(sha256sum <"build/$preset/modules/$module.so" | cut -c1-16)... the same unhardened"
  done
done

# The C library's functions that have a checked (fortified) variant.
objdump -T "$(gcc -print-file-name=libc.so.6)" | awk '{print $NF}' |
  sed -n 's/^__\([a-z0-9_]*\)_chk$/\1/p' | grep -vx stack | sort -u >"$work/checkable"

# What each hardened binary shows of it in its dynamic section and imports.
hardened() {  # file, "pie" when it is an executable, its sources (a pattern)
  local file=$1 dynamic imports
  dynamic=$(readelf -d "$file")
  imports=$(objdump -T "$file")
  grep -q 'BIND_NOW' <<<"$dynamic" || fail "$file is not bound at load time (-z now)"
  grep -q GNU_RELRO <<<"$(readelf -lW "$file")" || fail "$file has no read-only relocations (-z relro)"
  grep -q '__stack_chk_fail' <<<"$imports" || fail "$file has no stack protector"
  # Fortified as far as the compiler could: a binary calling C library
  # functions that have a checked variant calls at least one checked one.
  local fortifiable
  fortifiable=$(awk '$NF ~ /^[a-z]/ {print $NF}' <<<"$imports" | grep -Fxf "$work/checkable" || true)
  # Where none is (the compiler checks only calls whose buffer sizes it
  # knows), every source of the binary was compiled with _FORTIFY_SOURCE.
  local fortified="fortified calls"
  if [[ -n $fortifiable ]] &&
    ! grep -q '__[a-z0-9_]*_chk$' <<<"$(grep -v __stack_chk_fail <<<"$imports")"; then
    local sources=$3 commands
    commands=$(grep -F '"command":' "$(cut -d/ -f1-2 <<<"$file")/compile_commands.json" |
      grep -E "$sources")
    [[ -n $commands ]] && ! grep -qv -- '-D_FORTIFY_SOURCE=2' <<<"$commands" ||
      fail "$file calls ${fortifiable//$'\n'/, } unchecked, and not all its sources have _FORTIFY_SOURCE"
    fortified="fortified compile (no call of known size to check)"
  fi
  if [[ ${2-} == pie ]]; then
    grep -q 'Flags:.*PIE' <<<"$dynamic" || fail "$file is not a position-independent executable"
  fi
  echo "$file: hardened${2:+ (PIE)}: -z now, relro, stack protector, $fortified"
}
hardened build/linux-i686/bin/ovhost-companion pie '/host/(ovhost/)?[A-Za-z]+\.cpp"'
hardened build/linux-x86_64/bin/ovhost pie '/host/(ovhost/)?[A-Za-z]+\.cpp"'
for preset in linux-x86_64 linux-i686; do
  hardened "build/$preset/lv2/sampler.lv2/ov_lv2_bridge.so" "" '/(host/[A-Za-z]+|bridges/lv2/(Lv2Entry|BridgedInstance|PluginDescription))\.cpp"'
  hardened "build/$preset/bridges/lv2/ov_lv2_describe" pie '/(host/[A-Za-z]+|bridges/lv2/(WriteBundleDescription|PluginDescription|BundleDeclarations))\.cpp"'

done
