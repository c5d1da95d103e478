#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for the tests (tools/setup-debian.sh --tests), builds
# everything with the tests and benchmarks, and runs the whole test suite. The build folder is
# configured with both on whatever configured it before (tools/run.sh leaves them off), and a run
# that finds no test at all fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh --tests
source tools/test-env.sh
bash tools/build.sh build -DLUMIQUILL_TESTS=ON -DLUMIQUILL_BENCH=ON
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)"
