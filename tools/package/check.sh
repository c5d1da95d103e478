#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it without installing it on this
# machine: the control fields and conffiles (dpkg-deb), an install simulation (apt-get), the
# unpacked tree (dpkg-deb -x: files, links, the key, the desktop entry, the icons) and, once the
# program is in it, a start of the unpacked program under Xvfb. Also installs the build with
# `cmake --install` into a private prefix and checks that tree.
#   tools/package/check.sh [BUILD_DIR]        (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
source=$PWD
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d /tmp/lumiquill-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

# Whether $1 is a PNG image of $2 x $2 pixels.
png_is() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
head = open(sys.argv[1], "rb").read(24)
size = int(sys.argv[2])
sys.exit(0 if head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (size, size) else 1)
PY
}
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
icon_svg=$(cache_value LUMIQUILL_APP_ICON_SVG)
icon_sizes="16 22 24 32 48 64 128 256"

# ---- Build the package --------------------------------------------------------------------------
cmake --build "$build" >/dev/null
# Under a umask that would take every permission from group and others: the package's modes must
# not depend on it.
(cd "$build" && umask 077 && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/*.deb)
echo "package: $(basename "$deb")"

# ---- Control fields ------------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "Package is lumiquill" test "$(field Package)" = lumiquill
check "Architecture is this machine's" test "$(field Architecture)" = "$(dpkg --print-architecture)"
check "Section is mail" test "$(field Section)" = mail
check "Version is set" test -n "$(field Version)"
check "Maintainer is set" test -n "$(field Maintainer)"
check "Description is set" test -n "$(field Description)"
# A continuation line with two leading spaces is shown verbatim, outside the wrapped paragraph.
check "the long description is one wrapped paragraph" \
  bash -c '! dpkg-deb -f "$1" Description | tail -n +2 | grep -q "^  "' _ "$deb"
depends=$(field Depends)
for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 libqt6dbus6 libqt6network6 libqt6multimedia6 \
               gstreamer1.0-plugins-base gstreamer1.0-plugins-good fonts-ipafont-gothic xdg-utils; do
  check "Depends on $package" grep -Eq "(^|, )$package( |,|$)" <<<"$depends"
done
recommends=$(field Recommends)
for package in fonts-noto-color-emoji fonts-nanum; do
  check "Recommends $package" grep -Eq "(^|, )$package( |,|$)" <<<"$recommends"
done

# ---- Conffiles -----------------------------------------------------------------------------------
mkdir "$work/control"
dpkg-deb -e "$deb" "$work/control"
check "the key is the one conffile" test "$(cat "$work/control/conffiles" 2>/dev/null)" = /etc/lumiquill/scramble.key

# ---- Install simulation --------------------------------------------------------------------------
if apt-get install --simulate -o Debug::NoLocking=1 "$deb" >"$work/apt.log" 2>&1 &&
   grep -q "^Inst lumiquill " "$work/apt.log"; then
  pass "apt-get install --simulate"
else
  cat "$work/apt.log"
  fail "apt-get install --simulate"
fi

# ---- The unpacked tree ---------------------------------------------------------------------------
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -c "$deb" >"$work/contents"
check "every file belongs to root" bash -c "! awk '{print \$2}' '$work/contents' | grep -v '^root/root$'"
# Each folder 0755, each file 0644 or 0755 (links aside).
modes_of_package() {
  awk '{ type = substr($1, 1, 1)
         if ((type == "d" && $1 != "drwxr-xr-x") || (type == "-" && $1 != "-rw-r--r--" && $1 != "-rwxr-xr-x"))
           print $1, $NF }' "$work/contents"
}
check "every folder in the package is 0755 and every file 0644 or 0755" test -z "$(modes_of_package)"
modes_of_package
check "the key is /etc/lumiquill/scramble.key, the build's key" cmp -s "$root/etc/lumiquill/scramble.key" "$source/store/scramble.key"
check "the key is readable by every user" grep -Eq '^-rw-r--r-- .* \./etc/lumiquill/scramble\.key$' "$work/contents"
check "the program folder's key refers to it" \
  test "$(readlink "$root/usr/lib/lumiquill/scramble.key")" = /etc/lumiquill/scramble.key
check "the desktop entry is valid" desktop-file-validate "$root/usr/share/applications/lumiquill.desktop"
if [ -f "$icon_svg" ]; then
  check "the scalable icon" cmp -s "$root/usr/share/icons/hicolor/scalable/apps/lumiquill.svg" "$icon_svg"
  for size in $icon_sizes; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/lumiquill.png
    check "the ${size}x${size} icon" png_is "$png" "$size"
  done
else
  echo "note: no program icon drawing yet ($icon_svg): icons not checked"
fi
# What the build makes for the program folder must be in it: the default character set, the
# default sound once it is built, and the help the program opens from its own folder.
folder_files=(char.so)
[ -n "$(cache_value LUMIQUILL_BELL_WAV)" ] && folder_files+=(bell.wav) || echo "note: no bell.wav yet"
[ -n "$(cache_value LUMIQUILL_HELP_SOURCE)" ] && folder_files+=(lumiq.html) || echo "note: no help yet"
for name in "${folder_files[@]}"; do
  check "program folder has $name" test -f "$root/usr/lib/lumiquill/$name"
done

program=$root/usr/lib/lumiquill/$(cache_value LUMIQUILL_PROGRAM_TARGET)
if [ -x "$program" ]; then
  check "bin/lumiquill links to the program" \
    test "$(readlink -f "$root/usr/bin/lumiquill")" = "$(readlink -f "$program")"
  # The unpacked program starts in a private home and display, runs, and ends on SIGTERM. The
  # key link points into /etc, which is not installed here: the program must still come up.
  # Its own runtime folder too: there the single-instance guard would otherwise find another copy
  # (a test running beside this one, or the user's own) and hand over to it instead of starting.
  home=$work/home
  mkdir -p "$home"
  mkdir -m 700 "$work/runtime"
  cat >"$work/start.sh" <<SCRIPT
set -u
HOME='$home' XDG_CONFIG_HOME='$home/.config' XDG_DATA_HOME='$home/.local/share' \\
  XDG_RUNTIME_DIR='$work/runtime' '$program' &
pid=\$!
sleep 5
kill -0 \$pid || exit 1
kill -TERM \$pid
wait \$pid
SCRIPT
  check "the unpacked program starts under Xvfb and ends on SIGTERM" \
    timeout 60 "$source/tests/support/xvfb/run-with-display.sh" -- bash "$work/start.sh"
else
  echo "note: no program yet: the unpacked program is not started"
fi

# ---- cmake --install into a private prefix -------------------------------------------------------
prefix=$work/prefix
(umask 077 && cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1) || { cat "$work/install.log"; exit 1; }
modes_of_install() {
  find "$prefix" -mindepth 1 \( \( -type d ! -perm 0755 \) -o \( -type f ! -perm 0644 ! -perm 0755 \) \) -printf '%m %p\n'
}
check "install: every folder is 0755 and every file 0644 or 0755, whatever the umask" test -z "$(modes_of_install)"
modes_of_install
check "install: the key under the prefix's etc" cmp -s "$prefix/etc/lumiquill/scramble.key" "$source/store/scramble.key"
check "install: the program folder's key refers to it" \
  test "$(readlink "$prefix/lib/lumiquill/scramble.key")" = "$prefix/etc/lumiquill/scramble.key"
check "install: the desktop entry" test -f "$prefix/share/applications/lumiquill.desktop"
for name in "${folder_files[@]}"; do
  check "install: program folder has $name" test -f "$prefix/lib/lumiquill/$name"
done
# A key that is there already (changed by the administrator) survives the next install.
echo "changed key" >"$prefix/etc/lumiquill/scramble.key"
cmake --install "$build" --prefix "$prefix" >"$work/install-again.log" 2>&1 || { cat "$work/install-again.log"; exit 1; }
check "install: an existing key is never replaced" test "$(cat "$prefix/etc/lumiquill/scramble.key")" = "changed key"

if [ "$failures" -gt 0 ]; then
  echo "package check: $failures failed"
  exit 1
fi
echo "package check: all passed"
