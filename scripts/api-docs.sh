#!/usr/bin/env bash
# Generates the API reference of the module framework (ov_sdk/) and the host
# layer (host/*.h) with Doxygen, from their header comments, into
# build/api-docs/html (or DIR/html). Any Doxygen warning fails it: an
# undocumented public name, or a comment that does not fit its declaration.
#   scripts/api-docs.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

output=${1:-build/api-docs}
mkdir -p "$output"
version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
OV_SDK_VERSION=$version OV_API_DOCS_OUTPUT=$output doxygen docs/Doxyfile
echo "API reference: $output/html/index.html"
