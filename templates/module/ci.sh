#!/usr/bin/env bash
# Builds, tests and validates @MODULE_TITLE@ for every target, or for the
# presets named, as a CI job would: each preset's workflow (configure, build,
# its tests), then the library checked as a host would take it, with ovhost
# validate: another target's library in ovhost's companion of its kind (the
# Windows one under wine, the aarch64 one under qemu-user, the wasm32 one
# under node); and, on the Linux targets, its LV2 bundle with lv2_validate. Needs the SDK's
# prefix in $OV_SDK and each target's packages (the SDK's guide lists them).
#
# usage: ./ci.sh [PRESET...]   (default: all five)
set -euo pipefail
cd "$(dirname "$0")"

[[ -n ${OV_SDK-} ]] || { echo "ci: set OV_SDK to the SDK's prefix (/usr for the Debian package)" >&2; exit 2; }
module=@MODULE_NAME@
presets=("$@")
((${#presets[@]})) || presets=(linux-x86_64 linux-i686 windows-i686 linux-aarch64 wasm32)

fail() { echo "ci: $*" >&2; exit 1; }

for preset in "${presets[@]}"; do
  echo "== $module for $preset"
  case $preset in
    windows-i686) library=build/$preset/$module.dll ;;
    wasm32) library=build/$preset/$module.wasm ;;
    linux-x86_64 | linux-i686 | linux-aarch64) library=build/$preset/$module.so ;;
    *) fail "no preset $preset (linux-x86_64, linux-i686, windows-i686, linux-aarch64, wasm32)" ;;
  esac
  cmake --workflow --preset "$preset" --fresh
  [[ -f $library ]] || fail "the $preset build made no $library"

  # One more run when the first fails: its cost-of-denormals check times the
  # library, which a busy machine can push over its limit; a fault of the
  # library fails both runs.
  "$OV_SDK/bin/ovhost" validate "$library" > "build/$preset/validate.log" ||
    "$OV_SDK/bin/ovhost" validate "$library" > "build/$preset/validate.log" ||
    { cat "build/$preset/validate.log"; fail "ovhost validate failed on $library"; }
  echo "ovhost validate $library: $(tail -n 1 "build/$preset/validate.log")"

  bundle=build/$preset/lv2/$module.lv2
  if [[ -d $bundle ]]; then
    lv2_validate "$bundle"/*.ttl > "build/$preset/lv2_validate.log" 2>&1 &&
      grep -q '^Found 0 errors' "build/$preset/lv2_validate.log" ||
      { cat "build/$preset/lv2_validate.log"; fail "lv2_validate rejects $bundle"; }
    echo "lv2_validate $bundle: no error"
  fi
done
echo "ci: $module built, tested and validated for ${presets[*]}"
