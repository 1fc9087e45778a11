#!/usr/bin/env bash
# The SDK archive as an author meets it: unpacked into a folder of its own,
# with no source tree in reach, it starts a new module with its own
# ov-new-module, builds it for each of its targets with nothing but the
# archive's package and toolchain files, and checks each library with the
# archive's ovhost validate (the other targets' through its companions,
# lib/ovhost/<target>/: the Windows one under wine, the aarch64 one under
# qemu-user, the wasm32 one under node), and renders one session through
# each, which must give the native library's file byte for byte. The module's LV2 bundle, made by the
# archive's ov_add_lv2_bundle, is checked with lv2_validate on every Linux
# target. scripts/check-release.sh calls it on dist/.
#
# usage: scripts/check-release-sdk.sh [ARCHIVE]
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/release-version.sh
version=$(release_version) || exit 1
sdk_name=ov-sdk-$version-linux-x86_64
archive=$(realpath "${1:-dist/$sdk_name.tar.gz}")
[[ -f $archive ]] || { echo "check-release-sdk: no $archive: run scripts/release.sh first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ov-release-sdk.XXXXXX")
# ovhost's companion for Windows leaves a wine server behind in the home
# folder's wine prefix for a few seconds: it is ended before the folder goes.
cleanup() {
  if [[ -d $work/home/.wine ]]; then WINEPREFIX=$work/home/.wine wineserver -k 2>/dev/null || true; fi
  rm -rf "$work" 2>/dev/null || { sleep 2; rm -rf "$work"; }
}
trap cleanup EXIT
mkdir -p "$work/home"
tar -xzf "$archive" -C "$work"
sdk=$work/$sdk_name
[[ -d $sdk ]] || { echo "check-release-sdk: $archive holds no folder $sdk_name" >&2; exit 1; }

# The rest runs in the unpacked folder, with the caller's tools but nothing
# of its environment, as an author's shell would.
cat > "$work/author.sh" <<'AUTHOR'
set -euo pipefail
fail() { echo "check-release-sdk: $*" >&2; exit 1; }
step() { echo "== $*"; }
cd "$WORK"
module=sample_and_hold

step "ov-new-module from the archive"
"$SDK/bin/ov-new-module" "Sample and Hold" "release check Sample and Hold" "$module"
grep -qF 'properties->name = "Sample and Hold";' "$module/Properties.cpp" ||
  fail "ov-new-module did not keep the name as typed"

grep -qs 'function(ov_add_lv2_bundle' "$SDK"/lib/cmake/OvSdk/*.cmake ||
  fail "the archive's package has no ov_add_lv2_bundle"
grep -q '^  ov_add_lv2_bundle(' "$module/CMakeLists.txt" || fail "the template makes no LV2 bundle"

for target in linux-x86_64 linux-i686 windows-i686 linux-aarch64 wasm32; do
  step "$module for $target, from the archive alone"
  args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$SDK")
  [[ $target == linux-x86_64 ]] ||
    args+=(-DCMAKE_TOOLCHAIN_FILE="$SDK/lib/cmake/OvSdk/toolchains/$target.cmake")
  build=build/$target
  { cmake -S "$module" -B "$build" "${args[@]}" && cmake --build "$build"; } > "$target.log" 2>&1 ||
    { cat "$target.log"; fail "$module did not build for $target"; }
  suffix=.so
  [[ $target == windows-i686 ]] && suffix=.dll
  [[ $target == wasm32 ]] && suffix=.wasm
  library=$build/$module$suffix
  [[ -f $library ]] || fail "the $target build made no $library"
  if [[ $target == windows-i686 ]]; then
    # The template's version resource: the identifier's first word as the
    # company, the project's version.
    strings -el "$library" > dll.strings
    [[ $(grep -A1 -x CompanyName dll.strings | tail -n 1) == release &&
       $(grep -A1 -x FileVersion dll.strings | tail -n 1) == 1.0.0 &&
       $(grep -A1 -x ProductName dll.strings | tail -n 1) == "Sample and Hold" ]] ||
      fail "$library's version resource is not the template's (company release, 1.0.0)"
    echo "$library: version resource 1.0.0 of release's Sample and Hold"
  fi

  # The other targets' libraries run in the archive's companion of their kind.
  # One more run when the first fails: its cost-of-denormals check times the
  # library, which a busy machine can push over its limit; a fault of the
  # library fails both runs.
  if [[ $target == wasm32 ]]; then
    # Its own test is the library under node, through the archive's module host.
    ctest --test-dir "$build" --output-on-failure --no-tests=error > "$target.test" 2>&1 ||
      { cat "$target.test"; fail "the wasm32 library fails its test under node"; }
    echo "$library: $(grep -E 'tests passed' "$target.test")"
  fi
  if ! "$SDK/bin/ovhost" validate "$library" > "$target.validate" 2>&1; then
    grep FAIL "$target.validate" >&2 || true
    echo "check-release-sdk: ovhost validate failed on $library; once more" >&2
    "$SDK/bin/ovhost" validate "$library" > "$target.validate" 2>&1 ||
      { cat "$target.validate"; fail "ovhost validate failed on $library"; }
  fi
  echo "ovhost validate $library: $(tail -n 1 "$target.validate")"
  # One session, the same samples on every target (the native build first).
  "$SDK/bin/ovhost" render "$library" --in "Signal In=sine:220" --length 0.05s \
    --out "Signal Out=$target.wav" > "$target.render" 2>&1 ||
    { cat "$target.render"; fail "ovhost render failed on $library"; }
  cmp -s "$target.wav" linux-x86_64.wav ||
    fail "$library renders other samples than the linux-x86_64 build"
  echo "ovhost render $library: the linux-x86_64 build's file, byte for byte"

  if [[ $target != windows-i686 && $target != wasm32 ]]; then
    manifest=$(find "$build" -path "*/$module.lv2/manifest.ttl" | head -n 1)
    [[ -n $manifest ]] || fail "the $target build made no $module.lv2 bundle"
    lv2_validate "$(dirname "$manifest")"/*.ttl > "$target.lv2" 2>&1 ||
      { cat "$target.lv2"; fail "lv2_validate rejects the $target bundle"; }
    grep -q '^Found 0 errors' "$target.lv2" || { cat "$target.lv2"; fail "lv2_validate: $target bundle"; }
    echo "lv2_validate $module.lv2 ($target): $(grep '^Found' "$target.lv2" | tr '\n' ' ')"
  fi
done
step "from the archive alone: $module built for every target and validated"
AUTHOR

cd "$work"
env -i PATH="$PATH" HOME="$work/home" LANG=C.UTF-8 WORK="$work" SDK="$sdk" \
  bash "$work/author.sh"
