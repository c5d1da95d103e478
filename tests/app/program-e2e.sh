#!/usr/bin/env bash
# The real program end to end, inside the private X server of run-with-display.sh (with a tray and
# a sound sink): a temporary home, a Dovecot mailbox with one message and the program's settings
# and account files, written by the demo server through the program's own stores. It must start,
# check, find the mail (the log says so, the bubble is on screen and grows for the message's sender
# and subject), let a second copy hand over and end with 0, and on SIGTERM save every file so that
# each still loads; later, with the character in the tray, a desktop notification (to a stand-in
# service on a private session bus) names a new message's sender and subject.
#
#   program-e2e.sh BUILD_DIR [SCREENSHOT.png]
# The screenshot shows the top right corner of the screen, where the character and its bubble
# stand by default.
set -euo pipefail
build=$(cd "$1" && pwd)
shot=${2:-}
program=$build/app/lumiquill
files=$build/tests/app/lumiquill-program-files
server_program=$build/tests/app/lumiquill-e2e-server

work=$(mktemp -d /tmp/lumiquill-e2e.XXXXXX)
chmod 700 "$work"
server=
first=
stand_ins=()
cleanup() {
  [ -n "$first" ] && kill -KILL "$first" 2>/dev/null || true
  for pid in "${stand_ins[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null || true
  [ -n "$server" ] && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- event log" >&2; "$files" log "$data" >&2 || true
  echo "--- program output" >&2; cat "$work/first.out" >&2 || true
  [ -f "$work/notifications.out" ] && { echo "--- notifications" >&2; cat "$work/notifications.out" >&2; }
  exit 1
}
# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND every 0.2 s.
wait_for() {
  local limit=$1 what=$2; shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || fail "$what within $limit s"
    sleep 0.2
  done
}

# wait_for_end WHAT: the first copy ends within 20 s, with 0.
wait_for_end() {
  local end=$((SECONDS + 20)) status
  while kill -0 "$first" 2>/dev/null; do
    [ $SECONDS -lt $end ] || fail "the program did not end within 20 s ($1)"
    sleep 0.2
  done
  set +e
  wait "$first"
  status=$?
  set -e
  first=
  [ $status = 0 ] || fail "the program ended with $status ($1)"
}

export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
data=$XDG_DATA_HOME/Korvane/Lumiquill

"$server_program" --data-folder "$data" --program-folder "$build/app" --interval 3600 >"$work/server.out" 2>&1 &
server=$!
wait_for 30 "the test server is ready" grep -q '^ready ' "$work/server.out"
"$files" log-everything "$data"

"$program" >"$work/first.out" 2>&1 &
first=$!
logged() { "$files" log "$data" 2>/dev/null | grep -q "$1"; }
wait_for 20 "the start is logged" logged "アプリケーション起動"
wait_for 40 "the mail is found and logged" logged "新着メールを確認 / 1"

# The bubble (468 × 105) and the character stand on the screen.
window_shown() {
  local id
  for id in $(xwininfo -root -tree | awk -v size="$1" '$0 ~ size {print $1}'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}
wait_for 10 "the bubble is on screen" window_shown ' 468x105\+'
window_shown '"Korvane Lumiquill"' || fail "the character window is not on screen"
# Who wrote and about what: once the summary is typed, the bubble grows below it for the line
# the message's header gave (read from Dovecot with TOP in the same session).
wait_for 10 "the bubble grows for the sender and subject" window_shown ' 468x(1[1-9][0-9]|[2-9][0-9][0-9])\+' 
if [ -n "$shot" ]; then
  sleep 3  # the announcement has finished typing
  "$build/tests/app/lumiquill-screenshot" "$shot" 640 0 640 132
fi

# A second copy hands over to the first and ends with 0; the first stays and is not started again.
set +e
timeout 20 "$program" >"$work/second.out" 2>&1
second=$?
set -e
[ $second = 0 ] || fail "the second copy ended with $second"
[ "$("$files" log "$data" | grep -c 'アプリケーション起動')" = 1 ] || fail "a second copy started"
kill -0 "$first" 2>/dev/null || fail "the first copy ended"
window_shown '"Korvane Lumiquill"' || fail "the first copy's character is not shown after the second start"

# SIGTERM: the exit sequence runs without a question, and every file is saved and loads again.
kill -TERM "$first"
wait_for_end "SIGTERM"
logged "アプリケーション終了" || fail "the exit is not logged"
"$files" check "$data" "$build/app" || fail "the saved files do not load"
grep -q '^Left=' "$XDG_CONFIG_HOME/Korvane/Lumiquill/registry.ini" || fail "the window position is not saved"

# By hand, as a user: the character's menu opens the settings dialog; SIGTERM while it stands
# cancels it and still saves everything once. Then the menu's exit, answered "yes" in its question.
count() { "$files" log "$data" 2>/dev/null | grep -c "$1" || true; }
titled() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
character_id() { titled '^Korvane Lumiquill$'; }
window_titled() { test -n "$(titled "$1")"; }
more_than() { test "$(count "$1")" -gt "$2"; }
open_menu_and_press() {
  local id
  id=$(character_id)
  [ -n "$id" ] || fail "no character window to click"
  xdotool mousemove --window "$id" 48 48 click 3
  sleep 0.7
  xdotool key "$1"
}
for way in "SIGTERM while the settings dialog is open" "the menu's exit"; do
  starts=$(count 'アプリケーション起動')
  ends=$(count 'アプリケーション終了')
  "$program" >"$work/first.out" 2>&1 &
  first=$!
  wait_for 20 "the start is logged ($way)" more_than 'アプリケーション起動' "$starts"
  wait_for 10 "the character is on screen ($way)" window_titled '^Korvane Lumiquill$'
  sleep 4  # the first check has begun and the splash is long gone
  if [ "$way" = "the menu's exit" ]; then
    open_menu_and_press x
    wait_for 10 "the exit question is asked" window_titled 'メッセージ'
    sleep 0.5
    xdotool key Return
  else
    open_menu_and_press c
    wait_for 10 "the settings dialog is on screen" window_titled '設定ダイアログ'
    kill -TERM "$first"
  fi
  wait_for_end "$way"
  [ "$(count 'アプリケーション終了')" = $((ends + 1)) ] || fail "the exit is not logged once ($way)"
  "$files" check "$data" "$build/app" || fail "the saved files do not load ($way)"
done

# What the announcement promises. Checks every 6 s; the account reaches Dovecot through a relay
# that can be stopped.
tcp=$(dirname "$0")/e2e-tcp.py
dovecot_port=$(sed -n 's/^ready .* port=\([0-9]*\) .*/\1/p' "$work/server.out")
# stand_in NAME MODE [PORT]: starts a loopback stand-in and sets port_NAME to its port.
stand_in() {
  local name=$1; shift
  python3 "$tcp" "$@" >"$work/$name.out" 2>&1 &
  stand_ins+=($!)
  eval "pid_$name=$!"
  wait_for 10 "the $name stand-in listens" grep -q '^port ' "$work/$name.out"
  eval "port_$name=$(sed -n 's/^port //p' "$work/$name.out")"
}
# keys_seen KEYS [POSITION]: the seen-mail list of the account at POSITION (0) holds KEYS keys.
keys_seen() { test "$("$files" list "$data" "${2:-0}" 2>/dev/null | wc -l)" = "$1"; }
bubble_id() {
  local id
  for id in $(xwininfo -root -tree | awk '/ 468x105\+/ {print $1}'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && { echo "$id"; return 0; }
  done
  return 1
}
# press_ok_until KEYS [POSITION]: presses the bubble's OK button (once the summary shows it) until
# the seen-mail list of the account at POSITION (0) holds KEYS keys.
press_ok_until() {
  local end=$((SECONDS + 20)) id
  until keys_seen "$1" "${2:-0}"; do
    [ $SECONDS -lt $end ] || fail "OK did not make the announced mail seen ($1 keys)"
    id=$(bubble_id) && xdotool mousemove --window "$id" 400 52 click 1
    sleep 1
  done
}
start_program() {
  "$program" >"$work/first.out" 2>&1 &
  first=$!
}
stand_in relay forward "$dovecot_port"
"$files" interval "$data" 6
"$files" accounts "$data" "$build/app" "デモ=127.0.0.1:$port_relay"

# Mail found and acknowledged; then the server stops: every check fails, is logged, and
# announces nothing. The three failed checks are the proof: an announcement waits for OK, so a
# failed check that announced the old mail again would have stopped the checks after the first.
found=$(count '新着メールを確認 / 1 :デモ')
failed=$(count 'サーバー接続に失敗 / デモ')
start_program
wait_for 30 "the mail is found again (never acknowledged)" more_than '新着メールを確認 / 1 :デモ' "$found"
press_ok_until 1
kill -TERM "$pid_relay"
wait_for 60 "three checks fail while the server is stopped" more_than 'サーバー接続に失敗 / デモ' $((failed + 2))
kill -TERM "$first"
wait_for_end "SIGTERM after three failed checks"
keys_seen 1 || fail "the acknowledged list was not kept"

# A new mail found by the first account of a check whose second account hangs, and the program
# stopped then: the mail was not acknowledged, so the next start announces it.
kill -USR1 "$server"
wait_for 10 "a second message is delivered" grep -q '^delivered 2' "$work/server.out"
stand_in silent hang
"$files" accounts "$data" "$build/app" "デモ=127.0.0.1:$dovecot_port" "遅=127.0.0.1:$port_silent"
start_program
wait_for 30 "the new mail is found" more_than '新着メールを確認 / 2 :デモ' 0
sleep 3  # the second account's check has begun and hangs
kill -TERM "$first"
wait_for_end "SIGTERM while the second account hangs"
keys_seen 1 || fail "mail that was never acknowledged was saved as seen"
kill -TERM "$pid_silent"
start_program
wait_for 30 "the unacknowledged mail is found after the restart" more_than '新着メールを確認 / 2 :デモ' 1
press_ok_until 2
kill -TERM "$first"
wait_for_end "SIGTERM after the announcement after the restart"

# Mail found while the character is in the tray: with desktop notifications on, the desktop's
# notification service (a stand-in on a private session bus) is asked to show the summary with
# the new message's sender and subject, as read from Dovecot's answer to TOP.
cat >"$work/bus.conf" <<BUS
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy>
</busconfig>
BUS
dbus-daemon --config-file="$work/bus.conf" --nofork >"$work/bus.out" 2>&1 &
stand_ins+=($!)
wait_for 10 "the private session bus listens" test -S "$work/bus"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
"$build/tests/app/lumiquill-e2e-notifications" >"$work/notifications.out" 2>&1 &
stand_ins+=($!)
wait_for 10 "the notification service is ready" grep -q '^ready' "$work/notifications.out"
"$files" desktop-notification "$data" 1
"$files" accounts "$data" "$build/app" "デモ=127.0.0.1:$dovecot_port"
start_program
wait_for 10 "the character is on screen (notifications)" window_titled '^Korvane Lumiquill$'
sleep 4  # the first check has begun; it finds nothing new
open_menu_and_press m
wait_for 10 "the character goes to the tray" test -z "$(character_id)"
kill -USR1 "$server"
wait_for 10 "a third message is delivered" grep -q '^delivered 3' "$work/server.out"
notified() { grep -q "^notify .*|.*$1" "$work/notifications.out"; }
wait_for 30 "the notification names the sender and the subject" notified 'Demo — Weather: sunny'
kill -TERM "$first"
wait_for_end "SIGTERM after the desktop notification"
unset DBUS_SESSION_BUS_ADDRESS

# An IMAP account beside the POP3 account, checked in the same cycle: the same mailbox over IMAP
# with STARTTLS (the test CA trusted as the system's would be). Its mail is unread and its list
# empty, so it is announced; the POP3 account's list holds every message already.
imap_port=$(sed -n 's/^ready .* imap=\([0-9]*\) .*/\1/p' "$work/server.out")
ca_file=$(sed -n 's/^ready .* ca=\([^ ]*\).*/\1/p' "$work/server.out")
[ -n "$imap_port" ] && [ -n "$ca_file" ] || fail "the test server names no IMAP port"
"$files" accounts "$data" "$build/app" "デモ=127.0.0.1:$dovecot_port" "IMAP=imap://127.0.0.1:$imap_port"
# Checks only every hour from here: the first check at the start, and then only a push can
# explain another.
"$files" interval "$data" 3600
listed=$(count 'メール一覧を確認 / デモ')
SSL_CERT_FILE=$ca_file start_program
wait_for 50 "the IMAP account's mail is found" more_than '新着メールを確認 / [0-9]* :IMAP' 0
more_than 'メール一覧を確認 / デモ' "$listed" || fail "the POP3 account was not checked in the same cycle"
more_than 'サーバー接続に失敗 / IMAP' 0 && fail "the IMAP account's check failed"
# The IMAP account's connection idles; a message delivered now is pushed and announced.
press_ok_until 3 1
found=$(count '新着メールを確認 / [0-9]* :IMAP')
kill -USR1 "$server"
wait_for 10 "a fourth message is delivered" grep -q '^delivered 4' "$work/server.out"
wait_for 60 "the pushed mail is announced with the interval at an hour" more_than '新着メールを確認 / [0-9]* :IMAP' "$found"
kill -TERM "$first"
wait_for_end "SIGTERM after the IMAP account's check"

# The passwords in the desktop's keyring: a keyring daemon on a private session bus, unlocked from
# a test password (headless). With the setting stored on, the start moves the account's password
# from "account.dat" into the keyring, and the check logs in with the keyring's password; then the
# settings dialog turns the setting off, which brings the password back into the file and deletes
# the entry. QtKeychain is to use the Secret Service whatever desktop the test runs on.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION GNOME_DESKTOP_SESSION_ID
sed "s|$work/bus|$work/keyring-bus|" "$work/bus.conf" >"$work/keyring-bus.conf"
dbus-daemon --config-file="$work/keyring-bus.conf" --nofork >"$work/keyring-bus.out" 2>&1 &
stand_ins+=($!)
wait_for 10 "the keyring's session bus listens" test -S "$work/keyring-bus"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/keyring-bus
mkdir -m 700 "$work/keyring"
printf 'lumiquill-test' | HOME=$work/keyring XDG_DATA_HOME=$work/keyring/data XDG_RUNTIME_DIR=$work/keyring \
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.out" 2>&1 &
stand_ins+=($!)
secrets_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
wait_for 10 "the keyring is on the bus" secrets_owned
in_keyring() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.SearchItems "dict:string:string:server,lumiquill:127.0.0.1:$dovecot_port,user,demo" \
    2>/dev/null | grep -q 'object path "/org/freedesktop/secrets/collection/'
}
password_length() { "$files" password-lengths "$data" "$build/app" | grep -qx "鍵 $1"; }
"$files" accounts "$data" "$build/app" "鍵=127.0.0.1:$dovecot_port"
"$files" keyring "$data" 1
listed=$(count 'メール一覧を確認 / 鍵')
start_program
wait_for 30 "the account logs in with the keyring's password" more_than 'メール一覧を確認 / 鍵' "$listed"
wait_for 10 "account.dat holds no password once the keyring has it" password_length 0
in_keyring || fail "the password is not in the keyring"
more_than 'サーバーの認証に失敗 / 鍵' 0 && fail "the login with the keyring's password failed"
more_than 'キーリングからパスワードを取得できません' 0 && fail "the keyring's password was not available"
# Off and on again through the dialog, as a user would: the last page's tab clicked, its first
# check box clicked twice (it ends as it was, and the keyboard is on it), the keyboard on to the
# fifth control (the keyring's check box), and OK.
toggle_keyring() {
  local dialog
  open_menu_and_press c
  wait_for 10 "the settings dialog is on screen (keyring $1)" window_titled '設定ダイアログ'
  sleep 0.5
  dialog=$(titled '設定ダイアログ')
  xdotool mousemove --window "$dialog" 355 19 click 1 sleep 0.3 mousemove --window "$dialog" 26 50 click 1 sleep 0.3 click 1
  sleep 0.3
  for control in 1 2 3 4; do xdotool key Tab; sleep 0.2; done
  xdotool key space
  sleep 0.3
  xdotool key Return
}
not_in_keyring() { ! in_keyring; }
toggle_keyring off
wait_for 20 "the password is back in account.dat" password_length 24
wait_for 10 "the keyring's entry is deleted" not_in_keyring
toggle_keyring on
wait_for 20 "the password leaves account.dat again" password_length 0
in_keyring || fail "the password is not in the keyring after turning it on in the dialog"
kill -TERM "$first"
wait_for_end "SIGTERM after the keyring was turned off and on"
password_length 0 || fail "the exit wrote the password into account.dat"
"$files" keyring "$data" 0
unset DBUS_SESSION_BUS_ADDRESS

# A home server with a certificate of its own making: refused as unverified until the user trusts
# its key (stored as the account editor stores it), then checked over IMAP with STARTTLS, no CA
# involved. A server of its own, in a data folder of its own.
export XDG_DATA_HOME=$work/data-trust
data=$XDG_DATA_HOME/Korvane/Lumiquill
"$server_program" --data-folder "$data" --program-folder "$build/app" --interval 3600 --certificate self-signed \
  >"$work/server-trust.out" 2>&1 &
stand_ins+=($!)
wait_for 30 "the self-signed server is ready" grep -q '^ready ' "$work/server-trust.out"
trust_imap=$(sed -n 's/^ready .* imap=\([0-9]*\) .*/\1/p' "$work/server-trust.out")
trust_key=$(sed -n 's/^ready .* key=\([0-9a-f]*\).*/\1/p' "$work/server-trust.out")
[ -n "$trust_imap" ] && [ ${#trust_key} = 64 ] || fail "the self-signed server names no IMAP port or key"
"$files" log-everything "$data"
"$files" accounts "$data" "$build/app" "自宅=imap://127.0.0.1:$trust_imap"
start_program
wait_for 40 "the self-signed server is refused" logged 'サーバー接続に失敗 / 自宅'
kill -TERM "$first"
wait_for_end "SIGTERM after the self-signed server was refused"
"$files" trust "$data" 127.0.0.1 "$trust_imap" "$trust_key"
start_program
wait_for 40 "the trusted self-signed server's mail is found" logged '新着メールを確認 / [0-9]* :自宅'
[ "$(count 'サーバー接続に失敗 / 自宅')" = 1 ] || fail "the trusted self-signed server was refused"
kill -TERM "$first"
wait_for_end "SIGTERM after the trusted self-signed server's check"
echo "end to end: refused a self-signed server, then checked it once its key was trusted"

# A stop during start-up: a damaged settings file makes start-up show a message after the splash;
# SIGTERM then ends the program without anyone answering it, and no check begins.
export XDG_DATA_HOME=$work/data2
data=$XDG_DATA_HOME/Korvane/Lumiquill
mkdir -p -m 700 "$data"
printf 'short' >"$data/config.cfg"
"$program" >"$work/first.out" 2>&1 &
first=$!
wait_for 20 "the second start is logged" logged "アプリケーション起動"
sleep 5  # the splash's three seconds, then the message
kill -TERM "$first"
wait_for_end "SIGTERM while a start-up message stands"
logged "設定ファイルを読み込めません" || fail "the damaged settings file is not reported"
logged "アプリケーション終了" || fail "the exit during start-up is not logged"
[ -f "$data/config.cfg.damaged" ] || fail "the damaged settings file was not kept"

# A stop while the first show's own message stands (a character set whose pictures cannot be
# loaded): the program still ends, saving, instead of going on once the message is closed.
export XDG_DATA_HOME=$work/data3
data=$XDG_DATA_HOME/Korvane/Lumiquill
mkdir -p "$work/program3"
cp "$program" "$build/app/bell.wav" "$build/app/scramble.key" "$work/program3/"
cp "$build/tests/charsets/badpicture.so" "$work/program3/char.so"
"$work/program3/lumiquill" >"$work/first.out" 2>&1 &
first=$!
wait_for 20 "the character set's load failure is shown" window_titled '予期しないエラー'
kill -TERM "$first"
wait_for_end "SIGTERM while the first show's message stands"
logged "アプリケーション終了" || fail "the exit during the first show is not logged"
echo "end to end: started, found mail, handed over, saved on SIGTERM, with the settings dialog open and from the menu, kept acknowledged mail through failed checks and announced unacknowledged mail after a stop, named sender and subject in a desktop notification, checked an IMAP and a POP3 account in one cycle, announced pushed IMAP mail with the interval at an hour, logged in with a password kept in the keyring and moved it back, ended on SIGTERM during start-up and during the first show"
