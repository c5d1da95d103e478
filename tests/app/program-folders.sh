#!/usr/bin/env bash
# The real program with a data folder that other users may write, holding a settings file someone
# planted: it must end with a message before it reads or writes anything in that folder, and make
# no settings folder either.
#
#   program-folders.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
program=$build/app/lumiquill

work=$(mktemp -d /tmp/lumiquill-folders.XXXXXX)
chmod 700 "$work"
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- program output" >&2; cat "$work/out" >&2 || true
  exit 1
}

export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
export QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
data=$XDG_DATA_HOME/Korvane/Lumiquill
mkdir -p "$data"
chmod 777 "$data"
printf 'planted' >"$data/config.cfg"
before=$(cd "$data" && ls -la --time-style=full-iso && md5sum config.cfg)

"$program" >"$work/out" 2>&1 &
pid=$!
# The message goes to the standard error, then into a message box that stands until answered.
end=$((SECONDS + 20))
until grep -q "may be written by other users" "$work/out"; do
  kill -0 "$pid" 2>/dev/null || fail "the program ended without saying why"
  [ $SECONDS -lt $end ] || fail "no message about the data folder within 20 s"
  sleep 0.2
done
grep -q "$data" "$work/out" || fail "the message does not name the data folder"
[ "$(cd "$data" && ls -la --time-style=full-iso && md5sum config.cfg)" = "$before" ] ||
  fail "something in the data folder changed"
[ ! -e "$XDG_CONFIG_HOME" ] || fail "the settings folder was made"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=
echo "a data folder that others may write: refused before anything in it was read or written"
