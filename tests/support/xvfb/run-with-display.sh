#!/usr/bin/env bash
# Runs one command inside a private X server (Xvfb, 1280x1024x24) and, on request, with a tray
# (trayer) and a private PulseAudio with a null sink. Everything it starts is ended when the
# command ends; the command's exit status is returned.
#
#   run-with-display.sh [--tray] [--audio] [--] COMMAND [ARGS...]
#
# The command sees DISPLAY, QT_QPA_PLATFORM=xcb, and with --audio PULSE_SERVER.
#
# The sound never reaches the machine's speakers. Without PulseAudio's daemon (a PipeWire desktop,
# where its packages would conflict) --audio skips the command with exit status 77 and says so:
# a null sink on the running sound server would not do, since Qt plays to that server's default
# output by name, which is the speakers.
set -euo pipefail

tray=0
audio=0
while [ $# -gt 0 ]; do
  case "$1" in
    --tray) tray=1; shift ;;
    --audio) audio=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--tray] [--audio] [--] COMMAND [ARGS...]" >&2; exit 2; }
if [ "$audio" = 1 ] && ! command -v pulseaudio >/dev/null; then
  echo "SKIPPED: $*: the sound tests need PulseAudio's daemon (pulseaudio) for a private null sink;" \
    "this machine has none (a PipeWire desktop?), and on its running sound server Qt would play to" \
    "the default output, your speakers" >&2
  exit 77
fi

work=$(mktemp -d /tmp/lumiquill-display.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd picks a free display number and writes it when the server is ready to accept clients.
exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' < "$work/display")"
export QT_QPA_PLATFORM=xcb

if [ "$tray" = 1 ]; then
  trayer --edge top --align right --widthtype request --height 24 >"$work/trayer.log" 2>&1 &
  pids+=($!)
  # trayer takes the tray selection right after it starts; a client that looks earlier sees none.
  sleep 0.5
fi

if [ "$audio" = 1 ]; then
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=stderr \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse.sock" \
    --load="module-null-sink sink_name=nullsink" >"$work/pulse.log" 2>&1 &
  pids+=($!)
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse.sock"
  for _ in $(seq 1 100); do
    [ -S "$XDG_RUNTIME_DIR/pulse.sock" ] && break
    sleep 0.05
  done
  [ -S "$XDG_RUNTIME_DIR/pulse.sock" ] || { echo "PulseAudio did not start:" >&2; cat "$work/pulse.log" >&2; exit 1; }
fi

set +e
"$@"
status=$?
set -e
exit $status
