#!/usr/bin/env bash
# Builds every target and runs every test suite: native, sanitized.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
cmake --workflow --preset linux-x86_64
cmake --workflow --preset sanitize
