#!/usr/bin/env bash
# Builds every fuzz target with clang and runs each for a short while (FUZZ_SECONDS, default 20);
# a crash fails the run. Seed inputs, when a target has them, are in fuzz/<area>/corpus/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
CC=clang CXX=clang++ BUILD_TYPE=Debug BUILD_TARGET=fuzz_all bash tools/build.sh build-fuzz -DLUMIQUILL_FUZZ=ON -DLUMIQUILL_TESTS=OFF -DLUMIQUILL_BENCH=OFF
shopt -s nullglob
mapfile -t targets < <(find build-fuzz/fuzz -type f -executable -name 'fuzz_*' | sort)
for target in "${targets[@]}"; do
  name=$(basename "$target")
  work="build-fuzz/corpus/$name"
  mkdir -p "$work"
  seeds=()
  for seed in fuzz/*/corpus/"${name#fuzz_}"; do seeds+=("$seed"); done
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=0 "$work" "${seeds[@]}" 2>&1 | tail -n 3
done
