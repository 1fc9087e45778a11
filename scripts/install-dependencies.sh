#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, and
# only those that are missing. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libsamplerate0-dev libcairo2-dev libfontconfig-dev
  g++-multilib                         # linux-i686: the system compiler's -m32 mode
  linux-libc-dev:i386                  # linux-i686: the kernel's 32-bit headers, kept when a cross compiler replaces g++-multilib
  g++-mingw-w64-i686-posix wine wine32:i386  # windows-i686: cross compiler, tests under wine
  clang-14 libclang-rt-14-dev valgrind  # fuzz targets (libFuzzer, sanitizers) and memcheck
  doxygen                              # the API reference (scripts/api-docs.sh)
  python3 fonts-dejavu-core            # the manual's figures and tables (scripts/figures.sh)
  lv2-dev lilv-utils sordi             # the LV2 bridge: headers, and LV2's own tools to check it
  liblilv-dev                          # the LV2 bridge's state tests: a small host on lilv's state API
  jackd2 jalv ardour                   # the LV2 bundles in real hosts under JACK's dummy backend
                                       # (scripts/test-lv2-hosts.sh)
  xvfb x11-apps x11-utils netpbm xdotool  # the LV2 page's screenshot of Ardour: a virtual screen, xwd, xwininfo,
                                       # XWD to PNG, clicks (scripts/lv2-ardour-screenshot.sh)
  zip unzip dpkg-dev                   # the release archives and the Debian package (scripts/release.sh)
  # linux-aarch64: clang-14 (above) with the cross C and C++ libraries and linker, tests under qemu;
  # g++-aarch64-linux-gnu itself cannot be installed beside g++-multilib
  libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross libc6-dev-arm64-cross binutils-aarch64-linux-gnu qemu-user
  # the LV2 bridge's sound files on the 32-bit x86 and 64-bit ARM targets: Debian's
  # packages of those architectures, beside the build machine's own
  libsndfile1-dev:i386 libsamplerate0-dev:i386 libsndfile1-dev:arm64 libsamplerate0-dev:arm64
  emscripten nodejs chromium           # wasm32: the WebAssembly libraries, their JavaScript host and tests (AudioWorklet in Chromium)
  python3-jsonschema                   # the patch file schema (scripts/test-patches.sh)
  lintian man-db                       # Debian's checks of the packages; man, to read their pages
  help2man                             # the manual pages, from the programs' --help (scripts/man-pages.sh)
  diffoscope-minimal                   # what differs when a rebuilt release does (scripts/check-reproducible.sh)
  debootstrap                          # a new Debian system for the packages (scripts/check-fresh-machine.sh)
)
# npm installs puppeteer-core for the playground's browser tests; a nodejs
# that carries its own npm needs no Debian package for it.
command -v npm >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  # wine32 and the 32-bit libraries are packages of the i386 architecture,
  # the 64-bit ARM libraries of arm64.
  for architecture in i386 arm64; do
    dpkg --print-foreign-architectures | grep -qx "$architecture" ||
      "${sudo_cmd[@]}" dpkg --add-architecture "$architecture"
  done
  "${sudo_cmd[@]}" apt-get update -q
  # --no-remove: a package of another architecture that cannot be installed
  # beside the machine's own fails the install instead of replacing it.
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends \
    --no-remove "${missing[@]}"
fi
