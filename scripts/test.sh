#!/usr/bin/env bash
# Builds every target and runs every test suite: native, sanitized, the
# host's two 32-bit targets, 64-bit ARM and WebAssembly.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step's time is printed after it, so a slow step shows in the log.
step() {
  local started=$SECONDS
  "$@"
  echo "== $* took $((SECONDS - started)) s"
}

step scripts/install-dependencies.sh          # the Debian packages the build, the tests and the tools need
step scripts/ci_steps.py --check              # the README's table of these steps is this list
step cmake --workflow --preset linux-x86_64   # native: configure, build, every CTest test (labels unit, module, host, lv2)
step scripts/lv2-module-identity.sh           # the module libraries the same, byte for byte, with the LV2 bridge off
step scripts/test-lv2-hosts.sh                # the LV2 bundles in Ardour and jalv under a JACK server on the dummy backend
step scripts/lv2-ardour-screenshot.sh --check # the LV2 page's screenshot of the Sampler in Ardour, taken again under Xvfb
step scripts/figures.sh --check               # the manual's figures and tables, from the native build
step scripts/test-patches.sh                  # patch schema; the playground in headless chromium, bit for bit ovhost patch
step scripts/man-pages.sh --check             # the manual pages say what ovhost's and ov-new-module's --help say
step cmake --workflow --preset sanitize       # the same under AddressSanitizer and UndefinedBehaviorSanitizer
step cmake --workflow --preset linux-i686     # the host's targets: 32-bit x86 Linux
step cmake --workflow --preset windows-i686   # and 32-bit Windows, tests under wine
step scripts/hardening-identity.sh            # the module libraries the same unhardened; ovhost, the bridge hardened
step scripts/test-companions.sh               # the native ovhost on all three builds through their companions: renders byte for byte alike
step scripts/test-cross-target.sh             # linux-aarch64 (under qemu) and wasm32 (under node); the same sessions on all five targets, bit for bit
step scripts/test-hostile-libraries.sh        # libraries that attack their host, of the other targets: each fails by name, nothing left running
step scripts/test-sdk.sh                      # the installed SDK of each target, used from outside the tree
step scripts/check-guide.sh                   # the author's guide run as written; its code is the example's
step scripts/release.sh --reuse-builds        # the release archives in dist/, from the builds just tested
step scripts/check-release.sh                 # their files, the DLLs' exports and version, the requirements; lintian; the .debs installed and validated
step scripts/check-fresh-machine.sh           # a new Debian system by debootstrap: apt installs the SDK's .debs with what they need, the guide runs there
step scripts/check-doc-commands.sh            # every shell block of the README and the manual, run where its page says (a fresh clone after the demo, the SDK archive)
step scripts/check-reproducible.sh            # the release made again from a clone elsewhere, later: the same bytes (diffoscope shows any difference)
step scripts/fuzz.sh 60                       # every fuzz target for a minute; any finding fails
step scripts/valgrind.sh                      # memcheck over every test program of the native build
step scripts/api-docs.sh                      # the API reference; a Doxygen warning fails
