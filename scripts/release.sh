#!/usr/bin/env bash
# Makes the release archives in dist/, named after the project's version:
#
#   ov-modules-<version>-windows-i686.zip    sampler.dll, pulse_train.dll and the documents
#   ov-modules-<version>-linux-i686.tar.gz   sampler.so, pulse_train.so (32-bit) and the documents
#   ov-modules-<version>-linux-aarch64.tar.gz  sampler.so, pulse_train.so (64-bit ARM), their LV2
#                                            bundles in lv2/, and the documents
#   ov-sdk-<version>-linux-x86_64.tar.gz     `cmake --install` of the native build: the SDK,
#                                            ovhost, the manual, the native module libraries
#   ov-sdk_<version>_amd64.deb               the same as a Debian package (CPack)
#   SHA256SUMS                               over the five
#
# The documents are the manual (docs/modules: a page per module and its
# figures), LICENSE, CHANGELOG.md and THIRD-PARTY-NOTICES.txt.
#
# By default every preset is built from a clean state with its workflow
# (configure, build, every test suite), so the libraries packed are the ones
# the tests just passed on. With --reuse-builds (CI, right after
# scripts/test.sh's workflows) the build trees are taken as they are. Either
# way each library in an archive is compared byte for byte with the tested
# build's; a difference stops the release. Prints each archive's files and the
# checksums. scripts/check-release.sh checks the archives afterwards.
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

version=$(sed -n 's/^project(ov_modules VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "release: no version in CMakeLists.txt's project()" >&2; exit 1; }
dist=dist
modules=(sampler pulse_train)
documents=(LICENSE CHANGELOG.md THIRD-PARTY-NOTICES.txt)

fail() { echo "release: $*" >&2; exit 1; }

if ((reuse)); then
  for preset in linux-x86_64 linux-i686 windows-i686 linux-aarch64; do
    [[ -f build/$preset/CMakeCache.txt ]] ||
      fail "build/$preset is missing: run 'cmake --workflow --preset $preset' first"
  done
else
  scripts/install-dependencies.sh
  for preset in linux-x86_64 sanitize linux-i686 windows-i686 linux-aarch64; do
    rm -rf "build/$preset"
    cmake --workflow --preset "$preset"
  done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ov-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$dist"
mkdir -p "$dist"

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
(cd "$work" && find "$windows" | LC_ALL=C sort | zip -q -X -D -@ "$OLDPWD/$dist/$windows.zip")

linux32=ov-modules-$version-linux-i686
stage_modules "$linux32" linux-i686 .so
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner -czf "$dist/$linux32.tar.gz" "$linux32"

# For 64-bit ARM boards and effects units: the libraries and their LV2 bundles.
linuxarm=ov-modules-$version-linux-aarch64
stage_modules "$linuxarm" linux-aarch64 .so
cp -R build/linux-aarch64/lv2 "$work/$linuxarm/lv2"
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner -czf "$dist/$linuxarm.tar.gz" "$linuxarm"

# The SDK: the native build's install, as an archive and as a Debian package.
sdk=ov-sdk-$version-linux-x86_64
cmake --install build/linux-x86_64 --prefix "$work/$sdk" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install build/linux-x86_64 failed"; }
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner -czf "$dist/$sdk.tar.gz" "$sdk"
(cd build/linux-x86_64 && cpack -G DEB -B "$work/cpack" >"$work/cpack.log") ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=ov-sdk_${version}_amd64.deb
mv "$work/cpack/$deb" "$dist/$deb" || fail "cpack made no $deb"

# Every library packed is the tested one, read back from the archive.
check_same() {  # packed file, tested file
  cmp -s "$1" "$2" || fail "${1#"$work"/} differs from the tested $2"
}
unpacked=$work/unpacked
mkdir -p "$unpacked/zip" "$unpacked/linux32" "$unpacked/linuxarm" "$unpacked/sdk" "$unpacked/deb"
unzip -q "$dist/$windows.zip" -d "$unpacked/zip"
tar -xzf "$dist/$linux32.tar.gz" -C "$unpacked/linux32"
tar -xzf "$dist/$linuxarm.tar.gz" -C "$unpacked/linuxarm"
tar -xzf "$dist/$sdk.tar.gz" -C "$unpacked/sdk"
dpkg-deb -x "$dist/$deb" "$unpacked/deb"
for module in "${modules[@]}"; do
  check_same "$unpacked/zip/$windows/$module.dll" "build/windows-i686/modules/$module.dll"
  check_same "$unpacked/linux32/$linux32/$module.so" "build/linux-i686/modules/$module.so"
  check_same "$unpacked/linuxarm/$linuxarm/$module.so" "build/linux-aarch64/modules/$module.so"
  check_same "$unpacked/linuxarm/$linuxarm/lv2/$module.lv2/$module.so" \
    "build/linux-aarch64/modules/$module.so"
  check_same "$unpacked/sdk/$sdk/lib/ov_modules/$module.so" "build/linux-x86_64/modules/$module.so"
  check_same "$unpacked/deb/usr/lib/ov_modules/$module.so" "build/linux-x86_64/modules/$module.so"
done

(cd "$dist" && sha256sum "$windows.zip" "$linux32.tar.gz" "$linuxarm.tar.gz" "$sdk.tar.gz" "$deb" \
  >SHA256SUMS)

echo "== $dist/$windows.zip"
unzip -Z1 "$dist/$windows.zip"
echo "== $dist/$linux32.tar.gz"
tar -tzf "$dist/$linux32.tar.gz"
echo "== $dist/$linuxarm.tar.gz"
tar -tzf "$dist/$linuxarm.tar.gz"
echo "== $dist/$sdk.tar.gz"
tar -tzf "$dist/$sdk.tar.gz"
echo "== $dist/$deb"
dpkg-deb -f "$dist/$deb" Package Version Architecture Depends Recommends
dpkg-deb -c "$dist/$deb" | awk '{print $NF}'
echo "== $dist/SHA256SUMS"
cat "$dist/SHA256SUMS"
echo "release $version: the libraries in every archive are the tested builds', byte for byte"
