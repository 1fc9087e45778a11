#!/usr/bin/env bash
# The main job: builds the modules and shows what they are.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
cmake --preset linux-x86_64 >/dev/null
cmake --build --preset linux-x86_64
for library in build/linux-x86_64/modules/*.so; do
  build/linux-x86_64/host/ovhost info "$library"
done
