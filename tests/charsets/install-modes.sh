#!/usr/bin/env bash
# The installed program folder under a umask that lets the group write: the folder and its files
# must still be writable by their owner alone, or the program would refuse its own char.so.
#
#   install-modes.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/lumiquill-install-modes.XXXXXX)
trap 'rm -rf "$work"' EXIT
(umask 002 && cmake --install "$build" --prefix "$work/prefix" >"$work/install.out" 2>&1) ||
  { cat "$work/install.out" >&2; echo "FAIL: the install failed" >&2; exit 1; }
folder=$work/prefix/lib/lumiquill
[ "$(stat -c %a "$folder")" = 755 ] || { echo "FAIL: $folder has mode $(stat -c %a "$folder")" >&2; exit 1; }
bad=$(find "$folder" -maxdepth 1 ! -type l -perm /022 -printf '%m %p\n')
[ -z "$bad" ] || { echo "FAIL: writable by group or others:" >&2; echo "$bad" >&2; exit 1; }
[ -f "$folder/char.so" ] || { echo "FAIL: no char.so installed" >&2; exit 1; }
echo "installed under umask 002: the program folder is 0755 and nothing in it is group- or world-writable"
