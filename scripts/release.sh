#!/usr/bin/env bash
# Makes the release archives in dist/, named after the project's version:
#
#   ov-modules-<version>-windows-i686.zip    sampler.dll, pulse_train.dll and the documents
#   ov-modules-<version>-linux-i686.tar.gz   sampler.so, pulse_train.so (32-bit), their LV2
#                                            bundles in lv2/, and the documents
#   ov-modules-<version>-linux-aarch64.tar.gz  the same for 64-bit ARM Linux
#   ov-sdk-<version>-linux-x86_64.tar.gz     `cmake --install` of the five builds into one
#                                            prefix: the SDK with a part per target, ovhost
#                                            and its companions, the manual, the native
#                                            module libraries and their LV2 bundles
#   ov-modules_<version>-1_amd64.deb         the native build's Debian packages (CPack;
#   ovhost_<version>-1_amd64.deb             cmake/OvRelease.cmake says what goes where):
#   ov-sdk_<version>-1_amd64.deb             the LV2 bundles, native libraries and manual;
#                                            ovhost, its companions and its manual pages;
#                                            the SDK, the same as the archive's
#   ov-modules-dbgsym_..., ovhost-dbgsym_... the debug information of the binaries that the
#                                            first two hold stripped
#   SHA256SUMS                               over all of them
#
# The documents are the manual (docs/modules: a page per module and its
# figures; the Windows archive leaves out the LV2 page and what points to
# it), LICENSE, CHANGELOG.md and THIRD-PARTY-NOTICES.txt.
#
# By default every preset is built from a clean state with its workflow
# (configure, build, every test suite), so the libraries packed are the ones
# the tests just passed on. With --reuse-builds (CI, right after
# scripts/test.sh's workflows) the build trees are taken as they are. Either
# way each library in an archive is compared byte for byte with the tested
# build's (in the Debian packages: with the tested build's, stripped as the
# packages strip it); a difference stops the release. Prints each archive's
# files and the checksums. scripts/check-release.sh checks the archives
# afterwards.
#
# The archives are the same, byte for byte, wherever and whenever they are
# made from the same commit: every file's time is the last commit's
# (SOURCE_DATE_EPOCH), members are sorted, owned by root with fixed
# permissions, and compressed without names or times
# (scripts/check-reproducible.sh builds the release twice and compares).
#
# usage: scripts/release.sh [--reuse-builds]
set -euo pipefail
cd "$(dirname "$0")/.."

reuse=0
case ${1-} in
  --reuse-builds) reuse=1 ;;
  "") ;;
  *) echo "usage: scripts/release.sh [--reuse-builds]" >&2; exit 2 ;;
esac

source scripts/release-version.sh
dist=dist
modules=(sampler pulse_train)
documents=(LICENSE CHANGELOG.md THIRD-PARTY-NOTICES.txt)
packages=(ov-modules ovhost ov-sdk)
debug_packages=(ov-modules ovhost)

fail() { echo "release: $*" >&2; exit 1; }

export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export TZ=UTC LC_ALL=C
umask 022

if ((reuse)); then
  for preset in linux-x86_64 linux-i686 windows-i686 linux-aarch64 wasm32; do
    [[ -f build/$preset/CMakeCache.txt ]] ||
      fail "build/$preset is missing: run 'cmake --workflow --preset $preset' first"
  done
else
  scripts/install-dependencies.sh
  for preset in linux-x86_64 sanitize linux-i686 windows-i686 linux-aarch64 wasm32; do
    rm -rf "build/$preset"
    cmake --workflow --preset "$preset"
  done
fi
# The release's version and the Debian packages', as the native build took
# them (CMakeLists.txt's project() and cmake/debian/changelog.Debian).
version=$(release_version) || exit 1
revision=$(release_version package_version) || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/ov-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$dist"
mkdir -p "$dist"

# Every file and folder of a staged tree: the commit's time, read and write
# for the owner alone, read (and enter) for all.
settle() {  # folder
  chmod -R u+rwX,go+rX,go-w "$1"
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}
pack_tar() {  # archive, folder (inside $work)
  tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner --format=gnu \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$2" | gzip -9 -n >"$1"
}

# The modules' archives: the libraries and the documents in one folder named
# like the archive, the manual in its manual/ folder.
stage_modules() {  # folder, preset, library suffix
  local folder=$work/$1 preset=$2 suffix=$3
  mkdir -p "$folder/manual"
  for module in "${modules[@]}"; do
    cp "build/$preset/modules/$module$suffix" "$folder/"
  done
  cp "${documents[@]}" "$folder/"
  cp -R docs/modules/. "$folder/manual/"
}

windows=ov-modules-$version-windows-i686
stage_modules "$windows" windows-i686 .dll
# LV2 is for Linux hosts: the Windows manual has no LV2 page (nor its
# screenshots), and its index drops what lies between the "linux" markers: the
# paragraph pointing to that page and what the Linux libraries need.
rm -r "$work/$windows/manual/lv2.md" "$work/$windows/manual/screenshots"
sed -i '/^<!-- linux -->$/,/^<!-- \/linux -->$/d' "$work/$windows/manual/README.md"
settle "$work/$windows"
(cd "$work" && find "$windows" | sort | zip -q -X -D -@ "$OLDPWD/$dist/$windows.zip")

# A Linux archive: the libraries, their LV2 bundles in lv2/, the documents.
pack_linux() {  # archive name, preset
  stage_modules "$1" "$2" .so
  mkdir "$work/$1/lv2"
  for module in "${modules[@]}"; do
    cp -R "build/$2/lv2/$module.lv2" "$work/$1/lv2/"
  done
  settle "$work/$1"
  pack_tar "$dist/$1.tar.gz" "$1"
}
linux32=ov-modules-$version-linux-i686
pack_linux "$linux32" linux-i686
# For 64-bit ARM boards and effects units.
linuxarm=ov-modules-$version-linux-aarch64
pack_linux "$linuxarm" linux-aarch64

# The SDK: every target's build installed into one prefix, each adding its
# target's part, as an archive and as Debian packages. The packages are made
# from the native build with the other targets' builds installed into them as
# well: the same SDK as the archive's, and ovhost's companions.
sdk=ov-sdk-$version-linux-x86_64
sdk_presets=(linux-x86_64 linux-i686 windows-i686 linux-aarch64 wasm32)
cpack_projects=()
for preset in "${sdk_presets[@]}"; do
  cmake --install "build/$preset" --prefix "$work/$sdk" >>"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install build/$preset failed"; }
  cpack_projects+=("$PWD/build/$preset" ov_modules ALL /)
done
settle "$work/$sdk"
pack_tar "$dist/$sdk.tar.gz" "$sdk"
(IFS=';' && cd build/linux-x86_64 &&
  cpack -G DEB -B "$work/cpack" -D "CPACK_INSTALL_CMAKE_PROJECTS=${cpack_projects[*]}" >"$work/cpack.log") ||
  { cat "$work/cpack.log"; fail "cpack failed"; }

# Each package as CPack made it, packed again by dpkg-deb from a settled tree.
# On the way: CPack gives a package with libraries under /usr/lib scripts that
# run ldconfig; the module libraries are loaded by their paths, never through
# the linker's cache, so these scripts go (nothing else may be in them). Its
# -dbgsym packages list their files with the build folder's path in md5sums
# and lack the documents: as Debian's own, their folder in /usr/share/doc is
# a link to the package's own. Every package's md5sums is written afresh,
# with relative paths, over its files as they end up.
repack() {  # package name, CPack's file, output
  local name=$1 tree=$work/repack/$1 script
  rm -rf "$tree"
  mkdir -p "$work/repack"
  dpkg-deb -R "$2" "$tree"
  for script in postinst postrm; do
    [[ -e $tree/DEBIAN/$script ]] || continue
    grep -qvxE '#!/bin/sh|set -e|if \[ "\$1" = "(configure|remove)" \]; then|	ldconfig|fi|' \
      "$tree/DEBIAN/$script" && fail "$name: CPack's $script does more than call ldconfig"
    rm "$tree/DEBIAN/$script"
  done
  if [[ $name != *-dbgsym ]]; then
    # The compiler's version notes, which Debian's own stripping removes
    # too: CPack's strip leaves them. Nothing a program loads.
    local file
    while IFS= read -r file; do
      [[ $(od -An -c -N4 "$file" | tr -d ' ') == 177ELF ]] || continue
      [[ $(readelf -SW "$file") == *' .comment '* ]] || continue
      cmake/debian/objcopy-by-processor.sh --remove-section=.comment "$file"
    done < <(find "$tree/usr" -type f ! -path '*/usr/lib/ov_sdk/*')
  fi
  if [[ $name == *-dbgsym ]]; then
    mkdir -p "$tree/usr/share/doc"
    ln -s "${name%-dbgsym}" "$tree/usr/share/doc/$name"
    # One build ID per file; a library in two places is one file here.
    local ids
    ids=$(sed -n 's/^Build-Ids: //p' "$tree/DEBIAN/control" | tr ' ' '\n' | sort -u | paste -sd ' ')
    sed -i "s/^Build-Ids: .*/Build-Ids: $ids/" "$tree/DEBIAN/control"
    # Debug information is read, never run: no execute bit, which CPack
    # copies from the binary.
    find "$tree/usr/lib/debug" -type f -name '*.debug' -exec chmod 0644 {} +
  fi
  # The files' sums as they now are, with paths relative to the root.
  (cd "$tree" && find usr -type f | sort | xargs md5sum) >"$tree/DEBIAN/md5sums"
  settle "$tree"
  dpkg-deb --root-owner-group -Zxz -z9 --build "$tree" "$3" >/dev/null
}
debs=()
for package in "${packages[@]}"; do
  deb=${package}_${revision}_amd64.deb
  repack "$package" "$work/cpack/$deb" "$dist/$deb"
  debs+=("$deb")
done
for package in "${debug_packages[@]}"; do
  deb=${package}-dbgsym_${revision}_amd64.deb
  repack "$package-dbgsym" "$work/cpack/${deb%.deb}.ddeb" "$dist/$deb"
  debs+=("$deb")
done

# Every library packed is the tested one, read back from the archive.
check_same() {  # packed file, tested file
  cmp -s "$1" "$2" || fail "${1#"$work"/} differs from the tested $2"
}
# A tested binary stripped as CPack strips it for a Debian package: the
# debug information kept apart under the build ID's name, everything
# unneeded for loading removed, a link to the debug file by name and CRC.
stripped() {  # tested file; prints the stripped copy's path
  local id copy
  id=$(readelf -n "$1" | sed -n 's/^ *Build ID: //p')
  [[ -n $id ]] || fail "$1 has no build ID"
  copy=$work/stripped/$id/$(basename "$1")
  mkdir -p "$(dirname "$copy")"
  cp "$1" "$copy"
  objcopy --only-keep-debug "$1" "$work/stripped/$id/${id:2}.debug"
  objcopy --strip-unneeded --remove-section=.comment "$copy"
  objcopy --add-gnu-debuglink="$work/stripped/$id/${id:2}.debug" "$copy"
  echo "$copy"
}
unpacked=$work/unpacked
mkdir -p "$unpacked/zip" "$unpacked/linux32" "$unpacked/linuxarm" "$unpacked/sdk" "$unpacked/deb"
unzip -q "$dist/$windows.zip" -d "$unpacked/zip"
tar -xzf "$dist/$linux32.tar.gz" -C "$unpacked/linux32"
tar -xzf "$dist/$linuxarm.tar.gz" -C "$unpacked/linuxarm"
tar -xzf "$dist/$sdk.tar.gz" -C "$unpacked/sdk"
for deb in "${debs[@]}"; do dpkg-deb -x "$dist/$deb" "$unpacked/deb"; done
for module in "${modules[@]}"; do
  check_same "$unpacked/zip/$windows/$module.dll" "build/windows-i686/modules/$module.dll"
  check_same "$unpacked/linux32/$linux32/$module.so" "build/linux-i686/modules/$module.so"
  check_same "$unpacked/linux32/$linux32/lv2/$module.lv2/$module.so" "build/linux-i686/modules/$module.so"
  check_same "$unpacked/linuxarm/$linuxarm/$module.so" "build/linux-aarch64/modules/$module.so"
  check_same "$unpacked/linuxarm/$linuxarm/lv2/$module.lv2/$module.so" \
    "build/linux-aarch64/modules/$module.so"
  check_same "$unpacked/sdk/$sdk/lib/ov_modules/$module.so" "build/linux-x86_64/modules/$module.so"
  tested=$(stripped "build/linux-x86_64/modules/$module.so")
  check_same "$unpacked/deb/usr/lib/ov_modules/$module.so" "$tested"
  check_same "$unpacked/deb/usr/lib/lv2/$module.lv2/$module.so" "$tested"
  check_same "$unpacked/deb/usr/lib/lv2/$module.lv2/ov_lv2_bridge.so" \
    "$(stripped "build/linux-x86_64/lv2/$module.lv2/ov_lv2_bridge.so")"
  # The SDK's bridge, which ov_add_lv2_bundle copies into an author's bundle,
  # is the built one in the archive and in ov-sdk alike, on every Linux target.
  for target in linux-x86_64 linux-i686 linux-aarch64; do
    for bridge in "$unpacked/sdk/$sdk/lib/ov_sdk/$target/lv2/ov_lv2_bridge.so" \
      "$unpacked/deb/usr/lib/ov_sdk/$target/lv2/ov_lv2_bridge.so"; do
      check_same "$bridge" "build/$target/lv2/$module.lv2/ov_lv2_bridge.so"
    done
  done
  id=$(basename "$(dirname "$tested")")
  check_same "$unpacked/deb/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" \
    "$work/stripped/$id/${id:2}.debug"
done

(cd "$dist" && sha256sum "$windows.zip" "$linux32.tar.gz" "$linuxarm.tar.gz" "$sdk.tar.gz" "${debs[@]}" \
  >SHA256SUMS)

echo "== $dist/$windows.zip"
unzip -Z1 "$dist/$windows.zip"
echo "== $dist/$linux32.tar.gz"
tar -tzf "$dist/$linux32.tar.gz"
echo "== $dist/$linuxarm.tar.gz"
tar -tzf "$dist/$linuxarm.tar.gz"
echo "== $dist/$sdk.tar.gz"
tar -tzf "$dist/$sdk.tar.gz"
for deb in "${debs[@]}"; do
  echo "== $dist/$deb"
  dpkg-deb -f "$dist/$deb" Package Version Architecture Depends Recommends Suggests
  dpkg-deb -c "$dist/$deb" | awk '{print $6}'
done
echo "== $dist/SHA256SUMS"
cat "$dist/SHA256SUMS"
echo "release $version: the libraries in every archive are the tested builds', byte for byte"
