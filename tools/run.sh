#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
bash tools/build.sh build
if [ -x build/app/lumiquill ]; then
  exec build/app/lumiquill
fi
# The program window is not there yet: show what the project has so far. First the program's own
# socket and POP3 components check the mailbox of the project's test server...
bash tools/probe/check-demo.sh
# ...then, on a desktop, the presentation controls in their gallery.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/tools/gallery/lumiquill-gallery
fi
echo "No display: run build/tools/gallery/lumiquill-gallery on a desktop to see the controls."
