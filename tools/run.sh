#!/usr/bin/env bash
# Installs what building and running need (no server, nothing for the tests), builds the program
# and its demo server into build/ without the tests and benchmarks, and starts Lumiquill.
#
#   bash tools/run.sh          the demo: a private data folder with one account on the demo's own
#                              POP3 server (in memory, on loopback) whose mailbox gets a new message
#                              every minute; Ctrl-C ends it all and leaves nothing
#   bash tools/run.sh --own    the program on your own data folder (~/.local/share/Korvane/Lumiquill)
set -euo pipefail
cd "$(dirname "$0")/.."

own=0
case "${1:-}" in
  --own) own=1 ;;
  "") ;;
  *) echo "usage: bash tools/run.sh [--own]" >&2; exit 2 ;;
esac

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Lumiquill is a desktop program: run this from a desktop session, or inside a private X server:" >&2
  echo "  tests/support/xvfb/run-with-display.sh --tray -- bash tools/run.sh" >&2
  exit 1
fi

bash tools/setup-debian.sh
bash tools/build.sh build -DLUMIQUILL_TESTS=OFF -DLUMIQUILL_BENCH=OFF

if [ "$own" = 1 ]; then
  exec build/app/lumiquill
fi
exec bash tools/demo/demo.sh --build-dir build -- build/app/lumiquill
