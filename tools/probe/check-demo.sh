#!/usr/bin/env bash
# Builds the program's tools, starts the project's own POP3 test server (a private Dovecot with
# the user "demo" and three messages), checks its mailbox with lumiquill-probe, and stops it.
# Extra arguments go to the probe (for example --list, --apop hex, --retr 1).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -eq 0 ] || ! command -v dovecot >/dev/null; then bash tools/setup-debian.sh --tests >/dev/null; fi
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target lumiquill-probe lumiquill-testserver >/dev/null
out=$(mktemp)
build/tools/testserver/lumiquill-testserver >"$out" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 1 100); do grep -q 'port=' "$out" && break; sleep 0.1; done
line=$(cat "$out")
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$line"; }
[ -n "$(field port)" ] || { echo "the test server did not start" >&2; exit 1; }
probe=(build/tools/probe/lumiquill-probe --host "$(field host)" --port "$(field port)" --user "$(field user)"
       --password-file "$(field password_file)" "$@")
echo "\$ ${probe[*]}"
"${probe[@]}"
