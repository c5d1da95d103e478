#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
bash tools/build.sh build
if [ -x build/app/lumiquill ]; then
  exec build/app/lumiquill
fi
# The program itself is not there yet: show what the project has so far.
source tools/test-env.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
