#!/usr/bin/env bash
# Checks the archives scripts/release.sh left in dist/, as a user would meet
# them:
#   - every file the release checklist (docs/releasing.md) names says this
#     release's version;
#   - SHA256SUMS matches every archive;
#   - each archive holds exactly the files it should, and the manual's pages
#     that apply to it (the Windows one no LV2 page);
#   - the DLLs in the zip export `main` and nothing else, carry the version
#     resource of this release, and are byte for byte the tested build's
#     (build/windows-i686), as the 32-bit .so files and LV2 bundles are
#     build/linux-i686's;
#   - the aarch64 archive holds build/linux-aarch64's libraries, 64-bit ARM ELF
#     files, also inside their LV2 bundles, which lv2_validate accepts;
#   - the oldest glibc and C++ runtime each Linux library loads with, read
#     off its versioned symbols, and the packages of the other libraries it
#     loads (of its own architecture), are what README.md and the manual state;
#   - the SDK archive holds the part of every target and ovhost's companions;
#     the Debian packages hold the same install;
#   - from the SDK archive alone, a new module builds for every target and
#     passes the archive's ovhost validate (scripts/check-release-sdk.sh);
#   - lintian finds no error and no warning in any Debian package, and
#     ovhost and the LV2 bridge are hardened as far as it can tell;
#   - the author's guide runs as written from the SDK archive
#     (scripts/check-guide.sh --archive) and from the Debian packages;
#   - the Debian packages install with apt-get, `man ovhost` shows its page, the
#     packaged ovhost names the release, `ovhost validate` passes on the
#     packaged module libraries, the packaged ovhost describes the other
#     archives' libraries (through its companions) as it describes those,
#     and lv2ls lists the packaged LV2 bundles' two
#     plug-ins; they are then purged again (dpkg --purge), leaving the
#     machine as it was.
# The guide's way of the Debian packages runs on a new Debian system that
# holds only what apt brings with them: scripts/check-fresh-machine.sh, the
# CI step after this one.
# dpkg needs root (CI runs as root; elsewhere sudo is used).
#
# usage: scripts/check-release.sh
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/release-version.sh
version=$(release_version) || exit 1
revision=$(release_version package_version) || exit 1
dist=dist
modules=(sampler pulse_train)
documents=(LICENSE CHANGELOG.md THIRD-PARTY-NOTICES.txt)
windows=ov-modules-$version-windows-i686
linux32=ov-modules-$version-linux-i686
linuxarm=ov-modules-$version-linux-aarch64
sdk=ov-sdk-$version-linux-x86_64
packages=(ov-modules ovhost ov-sdk)
debug_packages=(ov-modules ovhost)
# Every package of the release, in an order dpkg may remove them in.
all_packages=(ov-sdk ovhost-dbgsym ovhost ov-modules-dbgsym ov-modules)
debs=()
for package in "${all_packages[@]}"; do
  debs+=("${package}_${revision}_amd64.deb")
done
objdump=i686-w64-mingw32-objdump

fail() { echo "check-release: $*" >&2; exit 1; }
step() { echo "== $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ov-check-release.XXXXXX")
installed=0
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
cleanup() {
  if ((installed)); then
    "${sudo_cmd[@]}" dpkg --purge "${all_packages[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The release checklist (docs/releasing.md): every file its table names says
# what it must for this version, and the table names every file checked here.
step "the release checklist: every file names $version"
checklist=docs/releasing.md
sed -n '/^<!-- release-files -->$/,/^<!-- \/release-files -->$/p' "$checklist" |
  awk -F'|' 'NR > 3 && NF > 3 {print $3}' | grep -o '`[^`]*`' | tr -d '`' | sort >"$work/listed"
printf '%s\n' CMakeLists.txt CHANGELOG.md cmake/debian/changelog.Debian 'docs/man/*.1' README.md \
  docs/writing-a-module.md | sort >"$work/checked"
diff -u "$work/checked" "$work/listed" >&2 ||
  fail "$checklist's table names other files than this check reads (- checked, + listed)"
grep -qE "^project\(ov_modules VERSION ${version//./\\.}[ )]" CMakeLists.txt ||
  fail "CMakeLists.txt's project() is not at $version: configure build/linux-x86_64 again"
grep -qE "^## ${version//./\\.} \([0-9]{4}-[0-9]{2}-[0-9]{2}\)$" CHANGELOG.md ||
  fail "CHANGELOG.md has no section '## $version (YYYY-MM-DD)'"
[[ $(head -n 1 cmake/debian/changelog.Debian) == "ov-modules ($revision) "* ]] ||
  fail "cmake/debian/changelog.Debian does not start with the entry of $revision"
for page in docs/man/*.1; do
  grep -q "^\.TH .* \"ov-modules $version\" " "$page" ||
    fail "$page names another version than $version: run scripts/man-pages.sh"
done
for page in README.md docs/writing-a-module.md; do
  named=$(grep -ohE '(ov-modules|ov-sdk|ovhost)(-dbgsym)?[-_][0-9]+\.[0-9]+\.[0-9]+' "$page" |
    sed -E 's/^.*[-_]//' | sort -u)
  [[ -n $named ]] || fail "$page names no archive of the release"
  [[ $named == "$version" ]] || fail "$page names archives of ${named//$'\n'/, }, not of $version alone"
done
echo "$checklist: CMakeLists.txt, CHANGELOG.md, changelog.Debian, the manual pages, README.md and the guide name $version"

step "checksums"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the archives"
[[ $(wc -l <"$dist/SHA256SUMS") -eq $((4 + ${#debs[@]})) ]] ||
  fail "SHA256SUMS should list the four archives and the ${#debs[@]} Debian packages"

same_list() {  # what, expected list file, actual list file
  if ! diff -u "$2" "$3" >"$work/list.diff"; then
    cat "$work/list.diff" >&2
    fail "$1 does not hold the files it should (- expected, + found)"
  fi
}

# The modules' archives: a folder named like the archive with the two
# libraries, the documents and the manual, nothing else.
# The Windows archive leaves out the LV2 page and its screenshots; the Linux one carries the LV2
# bundles as the 32-bit build made them.
expected_modules() {  # folder, library suffix
  {
    for module in "${modules[@]}"; do echo "$1/$module$2"; done
    for document in "${documents[@]}"; do echo "$1/$document"; done
    (cd docs/modules && find . -type f | sed "s|^\./|$1/manual/|")
    if [[ $2 == .so ]]; then
      for module in "${modules[@]}"; do
        (cd build/linux-i686/lv2 && find "$module.lv2" -type f | sed "s|^|$1/lv2/|")
      done
    fi
  } | { if [[ $2 == .dll ]]; then grep -vxF "$1/manual/lv2.md" | grep -vF "$1/manual/screenshots/"; else cat; fi; } | sort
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
  diff -r "$work/linux32/$linux32/lv2/$module.lv2" "build/linux-i686/lv2/$module.lv2" >&2 ||
    fail "the bundle $module.lv2 in $linux32.tar.gz is not the tested build/linux-i686/lv2/$module.lv2"
  bridge=$work/linux32/$linux32/lv2/$module.lv2/ov_lv2_bridge.so
  [[ $(od -An -tx1 -j4 -N1 "$bridge" | tr -d ' ') == 01 ]] || fail "$module.lv2's bridge is not 32-bit"
done
# An LV2 host finds the two plug-ins in the archive's lv2 folder.
[[ $(LV2_PATH=$work/linux32/$linux32/lv2 lv2ls | wc -l) -eq 2 ]] ||
  fail "lv2ls does not list two plug-ins in $linux32.tar.gz's lv2 folder"
echo "$linux32.tar.gz: the tested 32-bit libraries and LV2 bundles; lv2ls lists both plug-ins"

step "$linuxarm.tar.gz"
# The same files as the 32-bit archive's; the bundles are the aarch64 build's.
expected_modules "$linuxarm" .so >"$work/expected"
tar -tzf "$dist/$linuxarm.tar.gz" | grep -v '/$' | sort >"$work/found"
same_list "$linuxarm.tar.gz" "$work/expected" "$work/found"
mkdir -p "$work/linuxarm"
tar -xzf "$dist/$linuxarm.tar.gz" -C "$work/linuxarm"
check_links "$work/linuxarm/$linuxarm/manual"
for module in "${modules[@]}"; do
  for so in "$work/linuxarm/$linuxarm/$module.so" "$work/linuxarm/$linuxarm/lv2/$module.lv2/$module.so"; do
    cmp -s "$so" "build/linux-aarch64/modules/$module.so" ||
      fail "${so#"$work"/linuxarm/} is not the tested build/linux-aarch64/modules/$module.so"
    # ELF class 2 (64-bit) at byte 4, machine 0xB7 (AArch64) at byte 18.
    [[ $(od -An -tx1 -j4 -N1 "$so" | tr -d ' ')$(od -An -tx1 -j18 -N1 "$so" | tr -d ' ') == 02b7 ]] ||
      fail "${so#"$work"/linuxarm/} is not a 64-bit ARM ELF file"
  done
  diff -r "$work/linuxarm/$linuxarm/lv2/$module.lv2" "build/linux-aarch64/lv2/$module.lv2" >&2 ||
    fail "the bundle $module.lv2 in $linuxarm.tar.gz is not the tested build/linux-aarch64/lv2/$module.lv2"
done
lv2_validate "$work/linuxarm/$linuxarm"/lv2/*.lv2/*.ttl >"$work/lv2-validate.log" 2>&1 ||
  { cat "$work/lv2-validate.log"; fail "the aarch64 LV2 bundles do not validate"; }
echo "$linuxarm.tar.gz: the tested aarch64 libraries, also in their LV2 bundles, which validate"

step "requirements: the oldest C and C++ runtimes the Linux libraries load with, and what else"
# Read off each library's version references: the newest glibc symbol
# version it needs (libc, libm), and those of the C++ runtime (libstdc++,
# and libgcc_s where it needs it); and the Debian packages of the other
# libraries it loads, of its own architecture (the LV2 bridge's libsndfile
# and libsamplerate). The table of README.md and of the manual's index,
# between the "requirements" markers, must say the same.
requirement_row() {  # file, library name, target, multiarch folder
  local references glibc cxx gcc others soname owner
  references=$(objdump -p "$1" | sed -n '/^Version References:/,/^$/p' |
    awk '/required from/ {library = $3; next} NF == 4 {print library, $4}')
  newest() { { grep -E "$1" <<<"$references" || true; } | awk '{print $2}' | sed "s/^$2//" | sort -V | tail -n 1; }
  glibc=$(newest '^lib[cm]\.so\.6: GLIBC_' GLIBC_)
  cxx=$(newest '^libstdc\+\+\.so\.6: GLIBCXX_' '')
  [[ -n $cxx ]] && cxx="libstdc++ $cxx, $(newest '^libstdc\+\+\.so\.6: CXXABI_' '')"
  gcc=$(newest '^libgcc_s\.so\.1: GCC_' '')
  [[ -n $gcc ]] && cxx="${cxx:+$cxx; }libgcc_s $gcc"
  others=()
  for soname in $(objdump -p "$1" | awk '$1 == "NEEDED" {print $2}'); do
    [[ $soname =~ ^(libc|libm|libstdc\+\+|libgcc_s|ld-linux.*)\.so ]] && continue
    owner=$(dpkg -S "/usr/lib/$4/$soname" 2>/dev/null | cut -d: -f1-2) ||
      fail "$2 ($3) loads $soname, which no installed package holds in /usr/lib/$4"
    others+=("${owner%:amd64}")
  done
  local IFS=,
  echo "| \`$2\` | $3 | ${glibc:-none} | ${cxx:-none} | ${others[*]:-none} |" | sed 's/,\([^ ]\)/, \1/g'
}
mkdir -p "$work/deb"
dpkg-deb -x "$dist/ov-modules_${revision}_amd64.deb" "$work/deb"
{
  echo "| library | target | glibc | C++ runtime | other libraries (Debian packages) |"
  echo "|---|---|---|---|---|"
  for module in "${modules[@]}"; do
    requirement_row "$work/linux32/$linux32/$module.so" "$module.so" "32-bit x86" i386-linux-gnu
    requirement_row "$work/deb/usr/lib/ov_modules/$module.so" "$module.so" "x86_64" x86_64-linux-gnu
    requirement_row "$work/linuxarm/$linuxarm/$module.so" "$module.so" "64-bit ARM" aarch64-linux-gnu
  done
  requirement_row "$work/linux32/$linux32/lv2/sampler.lv2/ov_lv2_bridge.so" \
    "ov_lv2_bridge.so" "32-bit x86" i386-linux-gnu
  requirement_row "$work/deb/usr/lib/lv2/sampler.lv2/ov_lv2_bridge.so" "ov_lv2_bridge.so" "x86_64" \
    x86_64-linux-gnu
  requirement_row "$work/linuxarm/$linuxarm/lv2/sampler.lv2/ov_lv2_bridge.so" \
    "ov_lv2_bridge.so" "64-bit ARM" aarch64-linux-gnu
} >"$work/requirements"
for page in README.md docs/modules/README.md "$work/linux32/$linux32/manual/README.md"; do
  sed -n '/^<!-- requirements -->$/,/^<!-- \/requirements -->$/p' "$page" | sed '1d;$d' >"$work/stated"
  if ! diff -u "$work/stated" "$work/requirements" >"$work/requirements.diff"; then
    cat "$work/requirements.diff" >&2
    fail "${page#"$work"/} states other requirements than the libraries have (- stated, + read off them)"
  fi
done
cat "$work/requirements"
echo "README.md and the manual state these"

step "no path of the building machine in any file"
mkdir -p "$work/sdk"
tar -xzf "$dist/$sdk.tar.gz" -C "$work/sdk"
for deb in "${debs[@]}"; do dpkg-deb -x "$dist/$deb" "$work/deb"; done
if grep -rlaF "$PWD/" "$work/zip" "$work/linux32" "$work/linuxarm" "$work/sdk" "$work/deb" >&2; then
  fail "the files above name $PWD/, where they were built"
fi
echo "no file of the archives names $PWD/"

step "$sdk.tar.gz and the Debian packages: the same install"
tar -tzf "$dist/$sdk.tar.gz" | grep -v '/$' | sed "s|^$sdk/||" | sort >"$work/sdk-files"
# What only a Debian package holds: each package's copyright and Debian
# changelog, and its lintian overrides.
debian_only='^share/doc/[^/]+/(copyright|changelog\.Debian\.gz)$|^share/lintian/'
if grep -E "$debian_only" "$work/sdk-files" >&2; then
  fail "$sdk.tar.gz holds the Debian packages' own files above"
fi
# The packages' files, but for the -dbgsym packages' debug files and links
# and the Debian-only files.
for deb in "${debs[@]}"; do
  dpkg-deb -c "$dist/$deb" | awk '$1 ~ /^-/ && $6 !~ /^\.\/usr\/lib\/debug\// {print $6}' | sed 's|^\./usr/||'
done | sort >"$work/deb-all-files"
[[ -z $(uniq -d "$work/deb-all-files") ]] || fail "two Debian packages hold the same file"
grep -vE "$debian_only" "$work/deb-all-files" >"$work/deb-files" || true
same_list "the Debian packages (against $sdk.tar.gz)" "$work/sdk-files" "$work/deb-files"
# The musicians' package holds the bundles, the module libraries and the
# manual, nothing of the SDK's.
others=$(dpkg-deb -c "$dist/ov-modules_${revision}_amd64.deb" | awk '$1 ~ /^-/ {print $6}' |
  grep -vE '^\./usr/(lib/lv2/[a-z_]+\.lv2|lib/ov_modules|share/doc/ov-modules|share/lintian/overrides)/' || true)
[[ -z $others ]] || fail "ov-modules holds more than the bundles, the libraries and the manual:"$'\n'"$others"
# Debug information is read, never run.
for package in "${debug_packages[@]}"; do
  modes=$(dpkg-deb -c "$dist/${package}-dbgsym_${revision}_amd64.deb" |
    awk '$6 ~ /\.debug$/ && $1 != "-rw-r--r--" {print $1, $6}')
  [[ -z $modes ]] || fail "${package}-dbgsym's debug files are not 0644:"$'\n'"$modes"
done
manual=share/doc/ov-modules
for file in bin/ovhost bin/ov-new-module lib/cmake/OvSdk/OvSdkConfig.cmake \
  lib/cmake/OvSdk/OvSdkConfigVersion.cmake include/ov_sdk/OVModule_base.h \
  lib/ov_modules/sampler.so lib/ov_modules/pulse_train.so \
  $manual/sampler.md $manual/pulse-train.md $manual/LICENSE $manual/changelog.gz \
  $manual/THIRD-PARTY-NOTICES.txt \
  lib/lv2/sampler.lv2/manifest.ttl lib/lv2/sampler.lv2/sampler.so \
  lib/lv2/pulse_train.lv2/manifest.ttl lib/lv2/pulse_train.lv2/pulse_train.so \
  share/man/man1/ovhost.1.gz share/man/man1/ovhost-render.1.gz share/man/man1/ov-new-module.1.gz \
  lib/cmake/OvSdk/OvSdkPlatforms.cmake \
  lib/cmake/OvSdk/toolchains/{linux-i686,windows-i686,linux-aarch64,wasm32}.cmake \
  lib/cmake/OvSdk/{linux-x86_64,linux-i686,windows-i686,linux-aarch64,wasm32}/OvSdkTargets.cmake \
  lib/ov_sdk/wasm32/check_wasm_module.mjs lib/ov_sdk/wasm32/module-host/ModuleHost.mjs \
  lib/ov_sdk/{linux-x86_64,linux-i686,linux-aarch64}/lv2/ov_lv2_bridge.so \
  lib/ov_sdk/{linux-x86_64,linux-i686,windows-i686,linux-aarch64}/libov_host.a \
  lib/ovhost/{linux-x86_64,linux-i686,linux-aarch64}/ovhost-companion \
  lib/ovhost/windows-i686/ovhost-companion.exe; do
  grep -qx "$file" "$work/sdk-files" || fail "$sdk.tar.gz holds no $file"
done
for package in "${packages[@]}"; do
  listing=$(dpkg-deb -c "$dist/${package}_${revision}_amd64.deb")
  for file in doc/$package/copyright doc/$package/changelog.Debian.gz lintian/overrides/$package; do
    grep -q " \./usr/share/$file\$" <<<"$listing" || fail "$package has no /usr/share/$file"
  done
done
(cd docs/modules && find . -type f | sed "s|^\./|$manual/|") | sort >"$work/manual"
comm -23 "$work/manual" "$work/sdk-files" | grep . && fail "$sdk.tar.gz lacks the manual's files above"
depends=$(dpkg-deb -f "$dist/ovhost_${revision}_amd64.deb" Depends)
for library in libsndfile1 libcairo2; do
  [[ $depends == *"$library"* ]] || fail "ovhost does not declare $library (Depends: $depends)"
done
# The bundles' bridge reads sound files.
depends=$(dpkg-deb -f "$dist/ov-modules_${revision}_amd64.deb" Depends)
for library in libsndfile1 libsamplerate0; do
  [[ $depends == *"$library"* ]] || fail "ov-modules does not declare $library (Depends: $depends)"
done
for deb in "${debs[@]}"; do
  [[ -z $(dpkg-deb -I "$dist/$deb" | grep -E '^ +[0-9]+ bytes, +[0-9]+ lines +\* ') ]] ||
    fail "$deb has a maintainer script"
done

step "$sdk.tar.gz alone: a new module for every target"
scripts/check-release-sdk.sh "$dist/$sdk.tar.gz"
step "$sdk.tar.gz: the author's guide, its way of the archive"
scripts/check-guide.sh --archive "$dist/$sdk.tar.gz" >"$work/guide-archive.log" 2>&1 ||
  { tail -n 60 "$work/guide-archive.log"; fail "the guide's commands fail from $sdk.tar.gz"; }
tail -n 1 "$work/guide-archive.log"

step "the Debian packages: lintian, pedantic"
# Every tag lintian has, down to the pedantic and experimental ones: none may
# be given. Each one accepted is overridden, with its reason, in the
# package's cmake/debian/<package>.lintian-overrides, and an override no
# longer needed is a note of its own (unused-override), so a new note of any
# level, or an override left behind, fails.
lintian_output=$(cd "$dist" && lintian --pedantic --display-info --display-experimental \
  --tag-display-limit 0 "${debs[@]}" 2>&1) || { echo "$lintian_output" >&2; fail "lintian failed"; }
if grep -E '^[EWIPX]: ' <<<"$lintian_output" >&2; then fail "lintian: the notes above"; fi
overridden=$(cd "$dist" && lintian --pedantic --display-info --display-experimental --show-overrides \
  --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -c '^O: ' || true)
echo "lintian --pedantic: no note in ${#debs[@]} packages; $overridden overridden, each with its reason"

# The code and data a host loads from a packaged (stripped) library are the
# tested build's: every section the loader maps, the build ID's note among
# them, byte for byte.
same_loaded() {  # packaged file, tested file
  local section
  while read -r section; do
    objcopy -O binary --only-section="$section" "$1" "$work/packaged.section"
    objcopy -O binary --only-section="$section" "$2" "$work/tested.section"
    cmp -s "$work/packaged.section" "$work/tested.section" || return 1
  done < <(readelf -SW "$2" | sed -n 's/^ *\[ *[0-9]*\] //p' | awk 'NF == 10 && $7 ~ /A/ {print $1}')
}
build_id() { readelf -n "$1" | sed -n 's/^ *Build ID: //p'; }

step "the Debian packages: apt-get install, man, ovhost validate, lv2ls, dpkg --purge"
for package in "${all_packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    fail "$package is installed already: remove it first (dpkg --purge $package)"
  fi
done
# From here on the packages are purged at exit, also when apt-get fails
# half-way and leaves some of them installed.
installed=1
# As a user installs them: apt-get resolves what they depend on (on this
# machine, set up by scripts/install-dependencies.sh, nothing is missing, so
# nothing is fetched).
install_paths=()
for deb in "${debs[@]}"; do install_paths+=("./$deb"); done
(cd "$dist" && DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q \
  --no-install-recommends "${install_paths[@]}") >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "apt-get install of the packages failed"; }
[[ $(/usr/bin/ovhost --version) == "ovhost $version" ]] || fail "the installed ovhost is not $version"
for page in ovhost:"command-line host for module libraries" ovhost-render:"--out PIN=FILE" \
  ov-new-module:"ov-new-module NAME IDENTIFIER"; do
  grep -qF -- "${page#*:}" <<<"$(man "${page%%:*}" 2>/dev/null)" ||
    fail "man ${page%%:*} does not show its page"
done
echo "man: ovhost, ovhost-render and ov-new-module show their pages"
for module in "${modules[@]}"; do
  library=/usr/lib/ov_modules/$module.so
  tested=build/linux-x86_64/modules/$module.so
  same_loaded "$library" "$tested" ||
    fail "the installed $library does not load what the tested $tested loads"
  id=$(build_id "$tested")
  [[ -f /usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug ]] ||
    fail "ov-modules-dbgsym installed no debug information for $library (build ID $id)"
  # One more run when the first fails: its cost-of-denormals check times the
  # library, which a machine busy with other work can push over its limit; a
  # fault of the library fails both runs.
  if ! /usr/bin/ovhost validate "$library" >"$work/validate-$module.log"; then
    grep FAIL "$work/validate-$module.log" >&2
    echo "check-release: ovhost validate failed on $library; once more" >&2
    /usr/bin/ovhost validate "$library" >"$work/validate-$module.log" ||
      { cat "$work/validate-$module.log"; fail "ovhost validate failed on the installed $library"; }
  fi
  echo "$library: the tested code and data, stripped; $(tail -n 1 "$work/validate-$module.log")"
  cmp -s "/usr/lib/lv2/$module.lv2/$module.so" "$library" ||
    fail "the installed LV2 bundle $module.lv2 does not hold the packaged $module.so"
done
# The packaged ovhost runs the other Linux targets' libraries, as their
# archives hold them, through the packaged companions (the Windows one runs
# in the guide's steps below): each is described as the packaged native one
# is, but for the file's name.
for module in "${modules[@]}"; do
  /usr/bin/ovhost info "/usr/lib/ov_modules/$module.so" | sed 1d >"$work/info-native"
  for library in "$work/linux32/$linux32/$module.so" "$work/linuxarm/$linuxarm/$module.so"; do
    /usr/bin/ovhost info "$library" >"$work/info" 2>&1 ||
      { cat "$work/info"; fail "the installed ovhost cannot run ${library#"$work"/}"; }
    sed 1d "$work/info" | diff -u "$work/info-native" - >&2 ||
      fail "the installed ovhost describes ${library#"$work"/} otherwise than the packaged $module.so"
  done
done
echo "the installed ovhost describes the linux-i686 and linux-aarch64 archives' libraries alike"
# An LV2 host finds the two plug-ins where the package put them.
for uri in 'urn:orvane:module:wexlor-sampler-module' \
  'urn:orvane:module:wexlor-signal-to-pulse-train'; do
  grep -qxF "$uri" <<<"$(LV2_PATH=/usr/lib/lv2 lv2ls)" || fail "lv2ls does not list the installed $uri"
done
echo "/usr/lib/lv2: lv2ls lists both plug-ins"
"${sudo_cmd[@]}" dpkg --purge "${all_packages[@]}" >/dev/null
installed=0
for path in /usr/bin/ovhost /usr/bin/ov-new-module /usr/lib/ov_modules /usr/lib/lv2/sampler.lv2 \
  /usr/share/doc/ov-modules /usr/share/doc/ov-sdk /usr/share/man/man1/ovhost.1.gz /usr/include/ov_sdk; do
  [[ ! -e $path ]] || fail "dpkg --purge left $path behind"
done
for package in "${all_packages[@]}"; do
  if dpkg-query -W "$package" >/dev/null 2>&1; then fail "dpkg still knows $package after --purge"; fi
done
echo "release $version: every archive checked"
