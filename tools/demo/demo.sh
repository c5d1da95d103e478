#!/usr/bin/env bash
# The demo: a private POP3 server on loopback (the project's own, in memory: user "demo") whose
# mailbox gets a new message every minute, and a program run with a private data folder in which
# it has one account on that server. Ctrl-C, SIGTERM or the program's end stops both and removes
# everything the demo made.
#
#   tools/demo/demo.sh [--build-dir DIR] [--interval SECONDS] [--] [PROGRAM [ARGS...]]
#
# The program runs with XDG_DATA_HOME and XDG_CONFIG_HOME in a temporary folder, so the user's own
# settings, accounts and window position are never touched; its "bell.wav" is looked for beside
# it. The folders are the program's alone: it is told which variables are private and what the
# user's own values were (LUMIQUILL_PRIVATE_ENV, LUMIQUILL_OUTER_<NAME>), so the mail program and
# the browser it starts get the user's folders. Without a program the server runs until Ctrl-C.
# Expects a build (tools/build.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build
interval=60
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --interval) interval=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
server_program=$build/tools/demo/lumiquill-demoserver
[ -x "$server_program" ] || { echo "demo: $server_program is missing; build first (bash tools/build.sh)" >&2; exit 1; }

work=$(mktemp -d /tmp/lumiquill-demo.XXXXXX)
chmod 700 "$work"
server=
program=
cleanup() {
  trap - EXIT INT TERM HUP
  [ -n "$program" ] && kill -TERM "$program" 2>/dev/null || true
  [ -n "$program" ] && wait "$program" 2>/dev/null || true
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null || true
  [ -n "$server" ] && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap 'cleanup; exit 129' HUP

program_environment=(LUMIQUILL_PRIVATE_ENV=XDG_DATA_HOME:XDG_CONFIG_HOME)
for name in XDG_DATA_HOME XDG_CONFIG_HOME; do
  if [ -n "${!name+set}" ]; then program_environment+=("LUMIQUILL_OUTER_$name=${!name}"); fi
done
program_environment+=(XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config")
mkdir -p "$work/config"
server_options=(--data-folder "$work/data/Korvane/Lumiquill" --interval "$interval")
if [ $# -gt 0 ] && [ -x "$1" ]; then
  server_options+=(--program-folder "$(cd "$(dirname "$1")" && pwd)")
fi
"$server_program" "${server_options[@]}" > >(tee "$work/server.out") &
server=$!
for _ in $(seq 1 300); do
  grep -q '^ready ' "$work/server.out" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
grep -q '^ready ' "$work/server.out" 2>/dev/null || { echo "demo: the test server did not start" >&2; exit 1; }

if [ $# -eq 0 ]; then
  echo "demo: the server runs; a new message every $interval s. Ctrl-C ends it."
  wait "$server"
  exit 0
fi
# In the background and waited for, so that Ctrl-C reaches the traps at once.
env "${program_environment[@]}" "$@" &
program=$!
set +e
wait "$program"
status=$?
set -e
program=
exit $status
