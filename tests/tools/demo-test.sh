#!/usr/bin/env bash
# Runs tools/demo/demo.sh with a stand-in program and a two-second interval; checks the data
# folder the program gets, that the server answers and delivers, and that SIGINT ends the demo,
# its program and its server and removes every file.
#   demo-test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
check=$(mktemp -d /tmp/lumiquill-demo-test.XXXXXX)
demo=
finish() {
  if [ -n "$demo" ]; then
    kill -TERM "$demo" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$demo" 2>/dev/null || true
  fi
  rm -rf "$check"
}
trap finish EXIT
fail() { echo "FAIL: $*" >&2; cat "$check/demo.out" >&2 || true; exit 1; }

cat > "$check/program.sh" <<'PROGRAM'
#!/usr/bin/env bash
out=$1
echo "$$" > "$out/program.pid"
echo "$XDG_DATA_HOME" > "$out/data_home"
echo "${LUMIQUILL_PRIVATE_ENV-} ${LUMIQUILL_OUTER_XDG_DATA_HOME-} ${LUMIQUILL_OUTER_XDG_CONFIG_HOME-none}" > "$out/private"
stat -c %s "$XDG_DATA_HOME/Korvane/Lumiquill/config.cfg" > "$out/config_size"
stat -c %a "$XDG_DATA_HOME/Korvane/Lumiquill/account.dat" > "$out/account_mode"
exec sleep 100
PROGRAM
chmod +x "$check/program.sh"

# A process group of its own with SIGINT handled normally, as a terminal's job has (a background
# job of this script would start with SIGINT ignored, and bash cannot trap what it inherits ignored).
env -u XDG_CONFIG_HOME XDG_DATA_HOME=/home/someone/share \
python3 -c 'import os, signal, sys; os.setsid(); signal.signal(signal.SIGINT, signal.SIG_DFL); os.execvp(sys.argv[1], sys.argv[1:])' \
  bash "$source_dir/tools/demo/demo.sh" --build-dir "$build" --interval 2 -- "$check/program.sh" "$check" \
  >"$check/demo.out" 2>&1 &
demo=$!
for _ in $(seq 1 300); do
  [ -s "$check/account_mode" ] && grep -q '^delivered 2' "$check/demo.out" && break
  sleep 0.1
done
[ -s "$check/account_mode" ] || fail "the program did not start with a data folder"
grep -q '^delivered 2' "$check/demo.out" || fail "no second message was delivered"
[ "$(cat "$check/config_size")" = 1600 ] || fail "config.cfg is not a settings record"
[ "$(cat "$check/account_mode")" = 600 ] || fail "account.dat is not private"
data_home=$(cat "$check/data_home")
case "$data_home" in /tmp/lumiquill-demo.*) ;; *) fail "the data folder is not the demo's own: $data_home" ;; esac
# What the program needs to hand the user's own folders to the programs it starts.
[ "$(cat "$check/private")" = "XDG_DATA_HOME:XDG_CONFIG_HOME /home/someone/share none" ] ||
  fail "the program was not told which folders are its own: $(cat "$check/private")"
port=$(sed -n 's/^ready .*port=\([0-9]*\).*/\1/p' "$check/demo.out")
exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "the server does not listen"
read -r -t 5 greeting <&3 || true
exec 3<&-
case "$greeting" in "+OK"*) ;; *) fail "no POP3 greeting: $greeting" ;; esac

kill -INT -- "-$demo"
for _ in $(seq 1 150); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
kill -0 "$demo" 2>/dev/null && fail "the demo did not end on SIGINT"
demo=
program_pid=$(cat "$check/program.pid")
kill -0 "$program_pid" 2>/dev/null && fail "the program was left running"
[ -e "$data_home" ] && fail "the demo's folder was left behind: $data_home"
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then fail "the server was left running"; fi
echo "demo: ok"
