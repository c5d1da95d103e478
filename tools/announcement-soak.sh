#!/usr/bin/env bash
# The long run of the announcement model: the same random sequences as the test suite's bounded
# run, many more of them, longer ones. Prints the seed it used and, at the end, how many sequences,
# commands, summaries and restarts were checked against the model.
#
#   bash tools/announcement-soak.sh [SEQUENCES_PER_MODE [MAX_COMMANDS]]
#
# A failure prints the shortest sequence of commands that shows it; run it again with
#   RC_PARAMS="seed=N" build/tests/app/announcement_model_tests
set -euo pipefail
cd "$(dirname "$0")/.."
sequences=${1:-20000}
size=${2:-150}
source tools/test-env.sh
if [ ! -f build/build.ninja ]; then
  bash tools/build.sh build
fi
cmake --build build --target announcement_model_tests >/dev/null
seed=${SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
echo "announcement soak: $sequences sequences per notify mode, up to $size commands each, seed $seed"
start=$SECONDS
RC_PARAMS="seed=$seed max_success=$sequences max_size=$size" build/tests/app/announcement_model_tests --gtest_brief=1
echo "announcement soak: passed in $((SECONDS - start)) s"
