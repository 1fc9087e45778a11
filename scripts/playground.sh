#!/usr/bin/env bash
# Builds the playground page: the module libraries and the patch engine as
# WebAssembly (the wasm32 preset), with the page, the JavaScript module host
# and the example patches, into build/playground/ (static files; the page is
# build/playground/playground/index.html).
#
#   scripts/playground.sh            build it
#   scripts/playground.sh --serve    build it and serve it on http://localhost:8000/playground/
set -euo pipefail
cd "$(dirname "$0")/.."
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

[[ -f build/wasm32/build.ninja ]] || cmake --preset wasm32 > /dev/null
cmake --build --preset wasm32

site=build/playground
rm -rf "$site"
mkdir -p "$site/playground/wasm" "$site/playground/examples" "$site/module-host"
cp web/playground/*.html web/playground/*.mjs web/playground/*.js web/playground/*.css "$site/playground/"
cp web/module-host/*.mjs "$site/module-host/"
cp build/wasm32/web/patch_engine.wasm build/wasm32/modules/sampler.wasm \
   build/wasm32/modules/pulse_train.wasm "$site/playground/wasm/"
cp examples/patches/*.json examples/patches/*.wav "$site/playground/examples/"
# What the page offers: the modules, and each example patch with the title
# its "about" starts with.
python3 - "$site/playground" <<'PY'
import json, pathlib, sys
site = pathlib.Path(sys.argv[1])
examples = []
for path in sorted((site / "examples").glob("*.json")):
    about = json.loads(path.read_text()).get("about", path.stem)
    examples.append({"file": path.name, "title": about.split(":")[0]})
(site / "playground.json").write_text(json.dumps(
    {"modules": ["sampler", "pulse_train"], "examples": examples}, indent=2) + "\n")
PY
echo "playground: $site/playground/index.html"

if [[ ${1:-} == --serve ]]; then
  echo "serving on http://localhost:${2:-8000}/playground/ (Ctrl-C ends)"
  exec python3 -m http.server -d "$site" "${2:-8000}"
fi
