#!/usr/bin/env bash
# Checks the archives scripts/release.sh left in dist/, as a user would meet
# them:
#   - SHA256SUMS matches every archive;
#   - each archive holds exactly the files it should;
#   - the DLLs in the zip export `main` and nothing else, carry the version
#     resource of this release, and are byte for byte the tested build's
#     (build/windows-i686), as the 32-bit .so files are build/linux-i686's;
#   - the SDK archive and the Debian package hold the same install;
#   - the Debian package installs with dpkg, its ovhost names the release,
#     `ovhost validate` passes on the packaged module libraries and lv2ls
#     lists the packaged LV2 bundles' two plug-ins; it is then
#     purged again (dpkg --purge), leaving the machine as it was.
# dpkg needs root (CI runs as root; elsewhere sudo is used).
#
# usage: scripts/check-release.sh
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(ov_modules VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
dist=dist
modules=(sampler pulse_train)
documents=(LICENSE CHANGELOG.md THIRD-PARTY-NOTICES.txt)
windows=ov-modules-$version-windows-i686
linux32=ov-modules-$version-linux-i686
sdk=ov-sdk-$version-linux-x86_64
deb=ov-sdk_${version}_amd64.deb
objdump=i686-w64-mingw32-objdump

fail() { echo "check-release: $*" >&2; exit 1; }
step() { echo "== $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ov-check-release.XXXXXX")
installed=0
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
cleanup() {
  if ((installed)); then "${sudo_cmd[@]}" dpkg --purge ov-sdk >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

step "checksums"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the archives"
[[ $(wc -l <"$dist/SHA256SUMS") -eq 4 ]] || fail "SHA256SUMS should list the four archives"

same_list() {  # what, expected list file, actual list file
  if ! diff -u "$2" "$3" >"$work/list.diff"; then
    cat "$work/list.diff" >&2
    fail "$1 does not hold the files it should (- expected, + found)"
  fi
}

# The modules' archives: a folder named like the archive with the two
# libraries, the documents and the manual, nothing else.
expected_modules() {  # folder, library suffix
  {
    for module in "${modules[@]}"; do echo "$1/$module$2"; done
    for document in "${documents[@]}"; do echo "$1/$document"; done
    (cd docs/modules && find . -type f | sed "s|^\./|$1/manual/|")
  } | sort
}

step "$windows.zip: files"
expected_modules "$windows" .dll >"$work/expected"
unzip -Z1 "$dist/$windows.zip" | grep -v '/$' | sort >"$work/found"
same_list "$windows.zip" "$work/expected" "$work/found"
unzip -q "$dist/$windows.zip" -d "$work/zip"

# Every link of the manual's pages leads to a file of the archive.
check_links() {  # manual folder
  local page target
  for page in "$1"/*.md; do
    while read -r target; do
      [[ $target == *://* || $target == '#'* ]] && continue
      [[ -e $(dirname "$page")/${target%%#*} ]] ||
        fail "${page#"$work"/} links to $target, which the archive does not hold"
    done < <(grep -o '](\([^)]*\))' "$page" | sed 's/^](\(.*\))$/\1/')
  done
}
check_links "$work/zip/$windows/manual"

step "$windows.zip: the DLLs"
for module in "${modules[@]}"; do
  dll=$work/zip/$windows/$module.dll
  cmp -s "$dll" "build/windows-i686/modules/$module.dll" ||
    fail "$module.dll in the zip is not the tested build/windows-i686/modules/$module.dll"
  "$objdump" -p "$dll" >"$work/$module.objdump"
  # The export table's name list: one line per exported name.
  exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$work/$module.objdump" |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
  [[ $exports == main ]] || fail "$module.dll exports '${exports//$'\n'/, }', not main alone"
  # A version resource: type 16 at the top of the resource tree, and its texts.
  sed -n '/Resource Directory section/,/Resources start/p' "$work/$module.objdump" |
    grep -q 'Entry: ID: 0x000010,' || fail "$module.dll has no version resource"
  strings -el "$dll" >"$work/$module.strings"
  for key in FileVersion ProductVersion; do
    [[ $(grep -A1 -x "$key" "$work/$module.strings" | tail -n 1) == "$version" ]] ||
      fail "$module.dll's version resource gives no $key $version"
  done
  grep -A1 -x OriginalFilename "$work/$module.strings" | tail -n 1 | grep -qx "$module.dll" ||
    fail "$module.dll's version resource names another file"
  echo "$module.dll: the tested build's; exports main only; version resource $version"
done

step "$linux32.tar.gz"
expected_modules "$linux32" .so >"$work/expected"
tar -tzf "$dist/$linux32.tar.gz" | grep -v '/$' | sort >"$work/found"
same_list "$linux32.tar.gz" "$work/expected" "$work/found"
mkdir -p "$work/linux32"
tar -xzf "$dist/$linux32.tar.gz" -C "$work/linux32"
check_links "$work/linux32/$linux32/manual"
for module in "${modules[@]}"; do
  so=$work/linux32/$linux32/$module.so
  cmp -s "$so" "build/linux-i686/modules/$module.so" ||
    fail "$module.so in $linux32.tar.gz is not the tested build/linux-i686/modules/$module.so"
  [[ $(od -An -tx1 -j4 -N1 "$so" | tr -d ' ') == 01 ]] || fail "$module.so is not a 32-bit ELF file"
done

step "$sdk.tar.gz and $deb: the same install"
tar -tzf "$dist/$sdk.tar.gz" | grep -v '/$' | sed "s|^$sdk/||" | sort >"$work/sdk-files"
dpkg-deb -c "$dist/$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./usr/||' | sort >"$work/deb-files"
same_list "$deb (against $sdk.tar.gz)" "$work/sdk-files" "$work/deb-files"
for file in bin/ovhost lib/cmake/OvSdk/OvSdkConfig.cmake lib/cmake/OvSdk/OvSdkConfigVersion.cmake \
  include/ov_sdk/OVModule_base.h lib/ov_modules/sampler.so lib/ov_modules/pulse_train.so \
  share/doc/ov_modules/sampler.md share/doc/ov_modules/pulse-train.md \
  share/doc/ov_modules/LICENSE share/doc/ov_modules/CHANGELOG.md \
  share/doc/ov_modules/THIRD-PARTY-NOTICES.txt \
  lib/lv2/sampler.lv2/manifest.ttl lib/lv2/sampler.lv2/sampler.so \
  lib/lv2/pulse_train.lv2/manifest.ttl lib/lv2/pulse_train.lv2/pulse_train.so; do
  grep -qx "$file" "$work/sdk-files" || fail "$sdk.tar.gz holds no $file"
done
(cd docs/modules && find . -type f | sed 's|^\./|share/doc/ov_modules/|') | sort >"$work/manual"
comm -23 "$work/manual" "$work/sdk-files" | grep . && fail "$sdk.tar.gz lacks the manual's files above"
depends=$(dpkg-deb -f "$dist/$deb" Depends)
for library in libsndfile1 libcairo2; do
  [[ $depends == *"$library"* ]] || fail "$deb does not declare $library (Depends: $depends)"
done

step "$deb: dpkg -i, ovhost validate on the packaged libraries, dpkg --purge"
if dpkg-query -W -f='${Status}' ov-sdk 2>/dev/null | grep -q 'install ok installed'; then
  fail "ov-sdk is installed already: remove it first (dpkg --purge ov-sdk)"
fi
"${sudo_cmd[@]}" dpkg -i "$dist/$deb" >"$work/dpkg.log" || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
installed=1
[[ $(/usr/bin/ovhost --version) == "ovhost $version" ]] || fail "the installed ovhost is not $version"
for module in "${modules[@]}"; do
  library=/usr/lib/ov_modules/$module.so
  cmp -s "$library" "build/linux-x86_64/modules/$module.so" ||
    fail "the installed $library is not the tested build/linux-x86_64/modules/$module.so"
  # One more run when the first fails: its cost-of-denormals check times the
  # library, which a machine busy with other work can push over its limit; a
  # fault of the library fails both runs.
  if ! /usr/bin/ovhost validate "$library" >"$work/validate-$module.log"; then
    grep FAIL "$work/validate-$module.log" >&2
    echo "check-release: ovhost validate failed on $library; once more" >&2
    /usr/bin/ovhost validate "$library" >"$work/validate-$module.log" ||
      { cat "$work/validate-$module.log"; fail "ovhost validate failed on the installed $library"; }
  fi
  echo "$library: $(tail -n 1 "$work/validate-$module.log")"
  cmp -s "/usr/lib/lv2/$module.lv2/$module.so" "build/linux-x86_64/modules/$module.so" ||
    fail "the installed LV2 bundle $module.lv2 does not hold the tested $module.so"
done
# An LV2 host finds the two plug-ins where the package put them.
for uri in 'urn:orvane:module:wexlor-sampler-module' \
  'urn:orvane:module:wexlor-signal-to-pulse-train'; do
  LV2_PATH=/usr/lib/lv2 lv2ls | grep -qxF "$uri" || fail "lv2ls does not list the installed $uri"
done
echo "/usr/lib/lv2: lv2ls lists both plug-ins"
"${sudo_cmd[@]}" dpkg --purge ov-sdk >/dev/null
installed=0
[[ ! -e /usr/bin/ovhost && ! -e /usr/lib/ov_modules && ! -e /usr/lib/lv2/sampler.lv2 ]] || fail "dpkg --purge left files of ov-sdk behind"
if dpkg-query -W ov-sdk >/dev/null 2>&1; then fail "dpkg still knows ov-sdk after --purge"; fi
echo "release $version: every archive checked"
