#!/usr/bin/env bash
# Generates the API reference of the module framework (ov_sdk/) and the host
# layer (host/*.h) with Doxygen, from their header comments, into
# build/api-docs/html (or DIR/html), with the page of the SDK's CMake
# functions and the author's guide. Any Doxygen warning fails it: an
# undocumented public name, or a comment that does not fit its declaration.
# So does a reference that documents a header the SDK does not install, a
# summary cut short inside its first sentence, or a record whose enum-valued
# fields do not link their enum.
#   scripts/api-docs.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

output=${1:-build/api-docs}
# Doxygen leaves the pages of a former run that it no longer makes.
rm -rf "$output/html"
mkdir -p "$output"
source scripts/release-version.sh
version=$(release_version) || exit 1
OV_SDK_VERSION=$version OV_API_DOCS_OUTPUT=$output doxygen docs/Doxyfile

fail() { echo "api-docs: $*" >&2; exit 1; }
html=$output/html
# The headers documented are the installed ones: the framework's and the
# host layer's that cmake/OvSdkInstall.cmake installs.
installed=$( (cd ov_sdk && ls ./*.h | sed 's|^\./||')
  sed -n 's|^ *${PROJECT_SOURCE_DIR}/host/\([A-Za-z]*\.h\)$|\1|p' cmake/OvSdkInstall.cmake)
documented=$(cd "$html" && ls ./*_8h.html | sed 's|^\./||; s|_8h\.html$|.h|; s|__|_|g')
[[ $(sort <<<"$installed") == $(sort <<<"$documented") ]] ||
  fail "the headers documented are not the installed ones:"$'\n'"$(diff <(sort <<<"$installed") <(sort <<<"$documented"))"
# A summary is the first sentence; one that ends in " ." was cut at a ". ".
cut=$(grep -ho 'mdescRight">[^<]* \.  <a' "$html"/*.html || true)
[[ -z $cut ]] || fail "summaries cut short:"$'\n'"$cut"
for field in direction:PinDirection datatype:PinDatatype; do
  grep -q "title=\"[^\"]*\">${field#*:}</a>" "$html/structPinProperties.html" ||
    fail "PinProperties::${field%%:*} does not link ${field#*:}"
done
grep -q "title=\"[^\"]*\">EventType</a>" "$html/structOvEvent.html" || fail "OvEvent does not link EventType"
[[ -f $html/cmake_functions.html && -f $html/md_docs_writing_a_module.html ]] ||
  fail "no page of the CMake functions, or of the guide"
echo "API reference: $output/html/index.html"
