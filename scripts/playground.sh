#!/usr/bin/env bash
# Builds the playground page: the module libraries and the patch engine as
# WebAssembly (the wasm32 preset), with the page, the JavaScript module host
# and the example patches, into build/playground/ (static files; the page is
# build/playground/playground/index.html).
#
#   scripts/playground.sh                 build it
#   scripts/playground.sh --serve [PORT]  build it and serve it on http://127.0.0.1:PORT/playground/
#                                         (PORT 8000 by default; 0 picks a free one)
#     --bind ADDRESS                      serve on ADDRESS instead of this machine's loopback
#                                         (0.0.0.0: every interface, for a phone on the network)
#
# The server prints the address and port it has really bound. It serves
# only this machine unless --bind says otherwise: the page runs whatever
# module libraries it is given, and anyone who reaches the server reaches it.
set -euo pipefail
cd "$(dirname "$0")/.."
serve=0 bind=127.0.0.1 port=8000
while (($#)); do
  case $1 in
    --serve) serve=1; [[ ${2-} =~ ^[0-9]+$ ]] && { port=$2; shift; } ;;
    --bind) [[ -n ${2-} ]] || { echo "playground: --bind takes an address" >&2; exit 2; }; bind=$2; shift ;;
    *) echo "usage: scripts/playground.sh [--serve [PORT]] [--bind ADDRESS]" >&2; exit 2 ;;
  esac
  shift
done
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

((serve)) || exit 0
exec python3 - "$site" "$bind" "$port" <<'PY'
import functools, http.server, socket, sys
site, bind, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
class Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6 if ":" in bind else socket.AF_INET
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=site)
try:
    server = Server((bind, port), handler)
except OSError as error:
    sys.exit(f"playground: cannot serve on {bind} port {port}: {error.strerror}")
with server:
    host, bound = server.server_address[:2]
    shown = f"[{host}]" if ":" in host else host
    print(f"serving {site} on http://{shown}:{bound}/playground/ (Ctrl-C ends)", flush=True)
    if host in ("0.0.0.0", "::"):
        print("  on every interface: whoever reaches this machine reaches the page", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
PY
