#!/usr/bin/env bash
# lumiquill-demoserver whose output nobody reads any more (the terminal's pipe reader gone, a
# pager quit): it must keep running, keep answering, and still end cleanly when stopped.
#   demoserver-test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
check=$(mktemp -d /tmp/lumiquill-demoserver-test.XXXXXX)
server=
finish() {
  [ -n "$server" ] && kill -KILL "$server" 2>/dev/null || true
  rm -rf "$check"
}
trap finish EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkfifo "$check/out"
"$build/tools/demo/lumiquill-demoserver" --data-folder "$check/data" --interval 1 >"$check/out" &
server=$!
exec 4<"$check/out"
read -r -t 30 ready <&4 || fail "no ready line"
case "$ready" in ready\ *) ;; *) fail "unexpected first line: $ready" ;; esac
port=$(sed -n 's/.* port=\([0-9]*\) .*/\1/p' <<<"$ready")
# The reader goes away; the next deliveries write into a pipe nobody reads.
exec 4<&-
sleep 3
kill -0 "$server" 2>/dev/null || fail "the server died when its output was no longer read"
exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "the server no longer listens"
read -r -t 5 greeting <&3 || true
exec 3<&-
case "$greeting" in "+OK"*) ;; *) fail "no POP3 greeting: $greeting" ;; esac
kill -TERM "$server"
set +e
wait "$server"
status=$?
set -e
server=
[ "$status" = 0 ] || fail "the server ended with status $status"
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then fail "the server still listens"; fi
echo "demoserver: ok"
