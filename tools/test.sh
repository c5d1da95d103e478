#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
source tools/test-env.sh
bash tools/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"
