#!/usr/bin/env bash
# Patches beyond the native test suites (which render every example and hold
# ovhost patch to ovhost render): the example patches against the patch file
# schema, then the playground built for WebAssembly and driven in Debian's
# chromium, headless, through puppeteer-core: no console error on load, each
# example rendered offline in the page bit for bit what ovhost patch writes,
# a live run that makes sound, and the page's screenshot taken during it;
# libraries that spin or end in main or Process refused or stopped by name.
#
# usage: scripts/test-patches.sh [--update-screenshot] [BUILD_DIR]
#   BUILD_DIR: the native build (default build/linux-x86_64); the screenshot
#   goes to BUILD_DIR/playground.png and is checked to be one (a PNG of the
#   page's size, not blank), the phone-sized one to BUILD_DIR/playground-phone.png;
#   --update-screenshot also puts them into docs/playground.png and docs/playground-phone.png.
#   A plain run leaves the tree as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
update=0
[[ ${1-} == --update-screenshot ]] && { update=1; shift; }
build=${1:-build/linux-x86_64}
[[ -x $build/bin/ovhost ]] || { echo "no $build/bin/ovhost: build the native preset first" >&2; exit 2; }

# The schema is a schema, every example follows it, and it refuses what is
# plainly not a patch.
python3 - <<'PY'
import glob, json, sys
import jsonschema
schema = json.load(open("docs/patch.schema.json"))
validator = jsonschema.Draft202012Validator
validator.check_schema(schema)
for path in sorted(glob.glob("examples/patches/*.json")):
    validator(schema).validate(json.load(open(path)))
for bad in ({}, {"instances": {"a.b": {"module": "sampler"}}},
            {"instances": {"s": {"module": "sampler"}}, "cables": [{"from": "s.Output"}]},
            {"instances": {"s": {"module": "sampler", "inputs": {"Input": {"fil": "x.wav"}}}}},
            {"instances": {"s": {"module": "./evil.so"}}},
            {"instances": {"s": {"module": "sampler"}}, "outputs": {"s.Output": "../victim.wav"}},
            {"instances": {"s": {"module": "sampler", "inputs": {"Input": {"file": "/dev/zero"}}}}}):
    if validator(schema).is_valid(bad):
        sys.exit(f"the schema takes {bad}")
print("patch schema: every example follows it")
PY

scripts/playground.sh

# The server binds the loopback unless told otherwise, says where it has
# really bound, and serves the page there; it is ended within 30 s whatever
# happens.
python3 - <<'PY'
import re, subprocess, sys, time, urllib.request
server = subprocess.Popen(["scripts/playground.sh", "--serve", "0"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
try:
    deadline = time.monotonic() + 30
    line = ""
    while not line.startswith("serving") and time.monotonic() < deadline:
        line = server.stdout.readline()
        if not line and server.poll() is not None:
            sys.exit("playground server: ended before it served")
    found = re.search(r"http://([^/]+):(\d+)/playground/", line)
    if not found or found.group(1) != "127.0.0.1":
        sys.exit(f"playground server: not on 127.0.0.1: {line!r}")
    page = urllib.request.urlopen(found.group(0) + "index.html", timeout=10).read()
    if b"<html" not in page.lower():
        sys.exit("playground server: no page at " + found.group(0))
    print(f"playground server: serves the page on {found.group(0)} only")
finally:
    server.terminate()
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
PY
(cd tests/web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
shot=$build/playground.png
phone_shot=$build/playground-phone.png
rm -f "$shot" "$phone_shot"
OV_HOSTILE_LIBRARIES=build/wasm32/tests/hostile_module \
  node tests/web/playground_test.mjs build/playground "$build/bin/ovhost" examples/patches "$shot" "$phone_shot"

# The screenshot was taken: a PNG of the page's size (the test's viewport),
# showing the drawn page.
scripts/check-screenshot.sh "$shot" "the playground screenshot" 1280 900
scripts/check-screenshot.sh "$phone_shot" "the playground's phone screenshot" 390 844
if ((update)); then
  cp "$shot" docs/playground.png
  cp "$phone_shot" docs/playground-phone.png
  echo "docs/playground.png, docs/playground-phone.png: replaced"
fi
