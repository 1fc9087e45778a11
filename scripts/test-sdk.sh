#!/usr/bin/env bash
# Builds module projects the way an author outside this tree does: installs
# the SDK of every target into one prefix from the build trees (left by the
# workflow presets, which scripts/test.sh runs first), copies every project
# under examples/, a project freshly made by ov-new-module and the SDK's own
# smoke project to a folder outside the tree, configures each with the prefix
# alone (and the prefix's toolchain file for the 32-bit targets), builds it,
# runs its tests (under wine for Windows), checks its module libraries'
# exports, marker and imports and its LV2 bundles with lv2_validate, and runs
# `ovhost validate` on them (another target's through the prefix's
# companion for it). Also checks that
# no installed file holds a path of this machine's source or build tree, or of
# the prefix itself, and that a wrong or mixed toolchain is refused
# (scripts/test-sdk-toolchains.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$(pwd -P)

presets=(linux-x86_64 linux-i686 windows-i686 linux-aarch64 wasm32)
work=$(mktemp -d "${TMPDIR:-/tmp}/ov-sdk-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "test-sdk: $*" >&2; exit 1; }
step() { echo "== $*"; }

for preset in "${presets[@]}"; do
  [[ -f build/$preset/CMakeCache.txt ]] ||
    fail "build/$preset is missing: run 'cmake --workflow --preset $preset' first"
done

# The presets installed into one prefix, as the release's SDK is: each
# first on its own, to show that a file two of them install is the same file
# (so none overwrites another's), then one after the other into the prefix,
# in one place, used from another, so a path of the install left in a file
# would show as well.
staging=$work/staging
prefix=$work/sdk
for preset in "${presets[@]}"; do
  step "install $preset"
  cmake --install "build/$preset" --prefix "$work/alone/$preset" > "$work/$preset-install.log" ||
    { cat "$work/$preset-install.log"; fail "install of $preset failed"; }
  cmake --install "build/$preset" --prefix "$staging" >> "$work/$preset-install.log" ||
    { cat "$work/$preset-install.log"; fail "install of $preset failed"; }
done
step "the parts side by side: every file installed twice is the same"
(cd "$work/alone" && find . -type f | cut -d/ -f3- | sort | uniq -d) > "$work/shared-files"
while IFS= read -r file; do
  first=
  for preset in "${presets[@]}"; do
    [[ -f $work/alone/$preset/$file ]] || continue
    if [[ -z $first ]]; then first=$preset; continue; fi
    cmp -s "$work/alone/$first/$file" "$work/alone/$preset/$file" ||
      fail "$first and $preset install different files as $file"
  done
done < "$work/shared-files"
echo "$(wc -l < "$work/shared-files") files the presets share are the same; each part in its own folder:"
ls "$staging/lib/cmake/OvSdk/"
for path in "$tree" "$staging"; do
  status=0
  found=$(grep -rlF -- "$path" "$staging") || status=$?
  ((status != 0)) || fail "installed files hold the absolute path $path:"$'\n'"$found"
  ((status == 1)) || fail "cannot search $staging"
done
mv "$staging" "$prefix"

# A build is given the part of its toolchain, and a wrong or mixed one is
# refused at configure time with the toolchain file to pass.
scripts/test-sdk-toolchains.sh "$prefix"

ovhost=$prefix/bin/ovhost
[[ -x $ovhost ]] || fail "the native SDK has no bin/ovhost"

# The projects, copied out of the tree.
projects=$work/projects
mkdir -p "$projects"
for dir in examples/*/ tests/sdk/smoke/; do
  [[ -f $dir/CMakeLists.txt ]] || continue
  cp -R "$dir" "$projects/$(basename "$dir")"
done
new_module=$prefix/bin/ov-new-module
if [[ -x $new_module ]]; then
  "$new_module" "Ci Template" "ci template" "$projects/ci_template" > "$work/template.log" ||
    { cat "$work/template.log"; fail "ov-new-module failed"; }
else
  echo "(no ov-new-module installed: no template project)"
fi

# What the host needs of every module library, on every target: `main` its
# only export, "OV_MODULE" and its zero byte the last bytes of .text, and for
# a DLL imports from the system's own DLLs only.
check_library() {
  local library=$1 tools= objdump exports tail dll
  [[ $library == *.dll ]] && tools=i686-w64-mingw32-
  [[ $library == */linux-aarch64/* ]] && tools=aarch64-linux-gnu-  # the build machine's read x86 only
  objdump=${tools}objdump
  tail=$("$objdump" -s -j .text "$library" | awk '/^ [0-9a-f]+ /{
      sub(/^ [0-9a-f]+ /, ""); h = substr($0, 1, 35); gsub(/ /, "", h); hex = hex h }
    END { print substr(hex, length(hex) - 19) }')
  [[ $tail == 4f565f4d4f44554c4500 ]] ||
    fail "$library: .text ends in $tail, not in \"OV_MODULE\" and its zero byte"
  if [[ $library == *.dll ]]; then
    exports=$("$objdump" -p "$library" | awk '/^\[Ordinal\/Name Pointer\] Table/ { t = 1; next }
      t && /^\t\[/ { print $NF; next } t && !/^\t/ { t = 0 }')
    while read -r dll; do
      case ${dll,,} in
        kernel32.dll | msvcrt.dll | ntdll.dll | ucrtbase.dll | user32.dll | advapi32.dll) ;;
        *) fail "$library imports from $dll, which is no system DLL" ;;
      esac
    done < <("$objdump" -p "$library" | sed -n 's/^\tDLL Name: //p')
  else
    exports=$("${tools}nm" -D --defined-only "$library" | awk '{ print $NF }')
  fi
  [[ $exports == main ]] || fail "$library exports $(echo $exports), not just main"
  echo "$(basename "$library"): exports main only, .text ends with the marker"
}

# One project for one target: configure, build, test; check its libraries,
# and validate them on the native build. Runs in a subshell of its own, so
# `fail` ends only this run.
test_project() {
  local preset=$1 project=$2 name library
  name=$(basename "$project")
  local build=$work/build/$preset/$name log=$work/$preset-$name.log
  local args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$prefix")
  [[ $preset == linux-x86_64 ]] ||
    args+=(-DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/OvSdk/toolchains/$preset.cmake")
  step "$name for $preset"
  { cmake -S "$project" -B "$build" "${args[@]}" && cmake --build "$build" &&
      ctest --test-dir "$build" --output-on-failure --no-tests=error -j 4; } > "$log" 2>&1 ||
    { cat "$log"; fail "$name for $preset failed"; }
  grep -E '^[0-9]+% tests passed' "$log"
  local libraries=()
  while IFS= read -r library; do libraries+=("$library"); done < <(
    find "$build" \( -path "$build/wine" -o -path "$build/lv2" -o -name CMakeFiles \) -prune -o \
      \( -name '*.so' -o -name '*.dll' -o -name '*.wasm' \) -print | sort)
  ((${#libraries[@]})) || fail "$name built no module library"
  # A wasm32 library's test (ctest, above) holds it to its exports, imports
  # and marker: the SDK's module host under node.
  if [[ $preset != wasm32 ]]; then
    for library in "${libraries[@]}"; do check_library "$library"; done
  fi
  # The LV2 bundles the SDK's ov_add_lv2_bundle made (Linux targets): LV2's validator
  # finds no error, and each holds the module library as built.
  local bundle
  for bundle in "$build"/lv2/*.lv2; do
    [[ -d $bundle ]] || continue
    lv2_validate "$bundle"/*.ttl > "$log.lv2" 2>&1 && grep -q '^Found 0 errors' "$log.lv2" ||
      { cat "$log.lv2"; fail "lv2_validate rejects $(basename "$bundle")"; }
    local module=$(basename "$bundle" .lv2) built
    built=$(printf '%s\n' "${libraries[@]}" | grep "/$module.so\$" | head -n 1)
    cmp "$bundle/$module.so" "$built" || fail "$module.lv2 does not hold $built as built"
    echo "$(basename "$bundle"): lv2_validate finds no error"
  done
  # The other targets' libraries too, through the prefix's companion of their
  # kind (the Windows one under wine, the aarch64 one under qemu-user, the
  # wasm32 one under node).
  for library in "${libraries[@]}"; do
    "$ovhost" validate "$library" > "$log.validate" 2>&1 ||
      { cat "$log.validate"; fail "ovhost validate failed on $library"; }
    echo "ovhost validate $(basename "$library"): $(tail -n 1 "$log.validate")"
  done
}

# Every project on every target side by side (the Windows tests wait on wine
# more than on the processor); the reports one after the other.
runs=() pids=()
for preset in "${presets[@]}"; do
  for project in "$projects"/*/; do
    report=$work/$preset-$(basename "$project").report
    (test_project "$preset" "$project") > "$report" 2>&1 &
    runs+=("$report") pids+=($!)
  done
done
failed=0
for i in "${!runs[@]}"; do
  wait "${pids[$i]}" || failed=1
  cat "${runs[$i]}"
done
((failed == 0)) || fail "a project failed (its log is above)"
step "every SDK project built, tested and validated"
