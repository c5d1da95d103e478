#!/usr/bin/env bash
# lumiquill-demoserver whose output nobody reads any more (the terminal's pipe reader gone, a
# pager quit): it must keep running and, when stopped, still end its Dovecot and remove its folder.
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
master=$(pgrep -P "$server" | head -n1)
[ -n "$master" ] || fail "no Dovecot under the server"
dovecot_folder=$(tr '\0' '\n' <"/proc/$master/cmdline" | sed -n 's|^\(/tmp/lumiquill-dovecot-[^/]*\)/.*|\1|p' | head -n1)
[ -d "$dovecot_folder" ] || fail "cannot find the server's Dovecot folder"
# The reader goes away; the next deliveries write into a pipe nobody reads.
exec 4<&-
sleep 3
kill -0 "$server" 2>/dev/null || fail "the server died when its output was no longer read"
kill -TERM "$server"
set +e
wait "$server"
status=$?
set -e
server=
[ "$status" = 0 ] || fail "the server ended with status $status"
[ -e "$dovecot_folder" ] && fail "the Dovecot folder was left behind: $dovecot_folder"
echo "demoserver: ok"
