#!/usr/bin/env bash
# tools/setup-debian.sh against stand-ins for apt, dpkg, the user database and the service manager
# (the test machine has no running systemd and must not get packages): after the setup nothing of
# Dovecot is enabled or running, whichever way the install went, and everything the user had
# (their own Dovecot, their own policy-rc.d, their packages) is as it was.
#   setup-test.sh
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/lumiquill-setup-test.XXXXXX)
cleanup() {
  # Stand-in services that a failing case left running.
  for pidfile in "$work"/*/world/running/*; do
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL [$case_name]: $*"; failures=$((failures + 1)); }

# ---- The stand-ins ---------------------------------------------------------------------------------
# One "world" per case: installed/<package>, conffiles/<package> (dpkg's "${Conffiles}" lines),
# passwd/<user>, enabled/<unit>, running/<unit> (the pid of a process standing in for the
# service), booted (systemd runs the machine), calls (every stand-in call, one a line).
bin=$work/bin
mkdir -p "$bin"
cat >"$bin/sudo" <<'EOF'
#!/usr/bin/env bash
exec "$@"
EOF
cat >"$bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
format=
packages=()
for argument in "$@"; do
  case "$argument" in -W) ;; -f=*) format=${argument#-f=} ;; *) packages+=("$argument") ;; esac
done
status=0
for package in "${packages[@]}"; do
  if [ -e "$WORLD/halfconfigured/$package" ]; then
    case "$format" in
      '${Status}') printf 'install ok half-configured' ;;
      '${Package} ${Status}\n') echo "$package install ok half-configured" ;;
    esac
    continue
  fi
  [ -e "$WORLD/installed/$package" ] || { status=1; continue; }
  case "$format" in
    '${Status}') printf 'install ok installed' ;;
    '${Package} ${Status}\n') echo "$package install ok installed" ;;
    '${Conffiles}\n') cat "$WORLD/conffiles/$package" 2>/dev/null || true; echo ;;
  esac
done
exit $status
EOF
cat >"$bin/getent" <<'EOF'
#!/usr/bin/env bash
[ "$1" = passwd ] && [ -e "$WORLD/passwd/$2" ] && echo "$2:x:999:999::/nonexistent:/usr/sbin/nologin"
EOF
cat >"$bin/useradd" <<'EOF'
#!/usr/bin/env bash
echo "useradd $*" >>"$WORLD/calls"
touch "$WORLD/passwd/${!#}"
EOF
# apt-get: "installs" by marking packages; Dovecot's maintainer scripts enable both units and start
# the service unless the policy file refuses (exit 101), as invoke-rc.d does.
cat >"$bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$WORLD/calls"
operation=
packages=()
no_remove=0
skip=0
for argument in "$@"; do
  if [ "$skip" = 1 ]; then skip=0; continue; fi
  case "$argument" in
    -o) skip=1 ;;
    --no-remove) no_remove=1 ;;
    -*) ;;
    update|install) operation=$argument ;;
    *) packages+=("$argument") ;;
  esac
done
[ "$operation" = install ] || exit 0
[ "$no_remove" = 1 ] || { echo "apt-get: stand-in refuses an install that may remove packages" >&2; exit 100; }
policy() {
  local status=0
  if [ -e "$LUMIQUILL_POLICY_RC_D" ]; then "$LUMIQUILL_POLICY_RC_D" "$@" || status=$?; fi
  echo "policy $* -> $status" >>"$WORLD/calls"
  return $status
}
for package in "${packages[@]}"; do
  touch "$WORLD/installed/$package"
  if [ "$package" = dovecot-core ]; then
    # Its conffiles (an init script, say), and the configuration proper: a copy of the shipped one.
    mkdir -p "$WORLD/etc/conf.d" "$WORLD/shipped/conf.d" "$WORLD/etc-default"
    echo "protocols = imap pop3" >"$WORLD/shipped/dovecot.conf"
    echo "auth_mechanisms = plain" >"$WORLD/shipped/conf.d/10-auth.conf"
    cp "$WORLD/shipped/dovecot.conf" "$WORLD/etc/dovecot.conf"
    cp "$WORLD/shipped/conf.d/10-auth.conf" "$WORLD/etc/conf.d/10-auth.conf"
    echo "DAEMON_OPTS=" >"$WORLD/etc-default/dovecot"
    echo "$WORLD/etc-default/dovecot $(md5sum <"$WORLD/etc-default/dovecot" | cut -d' ' -f1)" >"$WORLD/conffiles/dovecot-core"
    touch "$WORLD/enabled/dovecot.service" "$WORLD/enabled/dovecot.socket"
    if policy dovecot.service start; then
      sleep 600 </dev/null >/dev/null 2>&1 &
      echo $! >"$WORLD/running/dovecot.service"
    fi
    # Another package's service is not held back.
    policy dbus.service start || true
    case "${INTERRUPT:-}" in
      after-dovecot) kill -INT "$PPID"; exit 130 ;;
      fail-after-dovecot) exit 100 ;;
      # Its maintainer script failed after enabling the units: dpkg leaves it half-configured.
      dovecot-half-configured)
        rm "$WORLD/installed/$package"
        mkdir -p "$WORLD/halfconfigured"
        touch "$WORLD/halfconfigured/$package"
        exit 100 ;;
    esac
  fi
  if [ "$package" = dovecot-pop3d ] || [ "$package" = dovecot-imapd ]; then
    # A protocol's package: dovecot-core's trigger restarts the server with the protocol added.
    if [ "$package" = dovecot-imapd ]; then
      echo "protocols = \$protocols imap" >"$WORLD/shipped/conf.d/20-imap.conf"
      cp "$WORLD/shipped/conf.d/20-imap.conf" "$WORLD/etc/conf.d/20-imap.conf"
      echo "[Dovecot IMAP]" >"$WORLD/etc-default/ufw-imapd"
      echo "$WORLD/etc-default/ufw-imapd $(md5sum <"$WORLD/etc-default/ufw-imapd" | cut -d' ' -f1)" >"$WORLD/conffiles/$package"
    fi
    if policy dovecot.service restart && [ ! -f "$WORLD/running/dovecot.service" ]; then
      sleep 600 </dev/null >/dev/null 2>&1 &
      echo $! >"$WORLD/running/dovecot.service"
    fi
  fi
done
EOF
cat >"$bin/systemctl" <<'EOF'
#!/usr/bin/env bash
echo "systemctl $*" >>"$WORLD/calls"
command=$1
shift
units=()
for argument in "$@"; do case "$argument" in -*) ;; *) units+=("$argument") ;; esac; done
case "$command" in
  is-system-running)
    if [ -e "$WORLD/booted" ]; then echo running; else echo offline; exit 1; fi ;;
  disable)
    for unit in "${units[@]}"; do rm -f "$WORLD/enabled/$unit"; done ;;
  stop)
    [ -e "$WORLD/booted" ] || { echo "System has not been booted with systemd as init system (PID 1). Can't operate." >&2; exit 1; }
    for unit in "${units[@]}"; do
      [ -f "$WORLD/running/$unit" ] && kill "$(cat "$WORLD/running/$unit")" 2>/dev/null
      rm -f "$WORLD/running/$unit"
    done ;;
  *) exit 1 ;;
esac
EOF
chmod +x "$bin"/*

# ---- Helpers ---------------------------------------------------------------------------------------
# new_case NAME: a fresh world with every package of the setup installed except Dovecot's.
new_case() {
  case_name=$1
  case_count=$((${case_count:-0} + 1))
  case_dir=$work/case$case_count
  WORLD=$case_dir/world
  mkdir -p "$WORLD"/{installed,conffiles,passwd,enabled,running} "$case_dir/sbin"
  policy_file=$case_dir/sbin/policy-rc.d
  state=$case_dir/state
  : >"$WORLD/calls"
  for package in cmake ninja-build g++ pkg-config ccache qt6-base-dev qt6-multimedia-dev qt6-svg-dev libssl-dev \
                 libxcb1-dev dpkg-dev file gstreamer1.0-plugins-base gstreamer1.0-plugins-good fonts-ipafont-gothic \
                 xdg-utils libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev xvfb xauth \
                 pulseaudio-utils trayer openssl python3 xdotool iproute2 dbus dbus-daemon desktop-file-utils \
                 libglib2.0-bin pulseaudio fonts-noto-color-emoji fonts-nanum; do
    touch "$WORLD/installed/$package"
  done
}
# A Dovecot installed before the setup runs: enabled and running, with Debian's configuration.
# Its packages: dovecot-core and those named (default: both protocols).
preinstalled_dovecot() {
  local protocols=("$@")
  [ ${#protocols[@]} -gt 0 ] || protocols=(dovecot-pop3d dovecot-imapd)
  WORLD=$WORLD LUMIQUILL_POLICY_RC_D=$policy_file "$bin/apt-get" install --no-remove dovecot-core "${protocols[@]}" >/dev/null
  : >"$WORLD/calls"
}
run_setup() {
  set +e
  env PATH="$bin:$PATH" WORLD="$WORLD" LUMIQUILL_POLICY_RC_D="$policy_file" LUMIQUILL_SERVICE_MANAGER=systemctl \
    LUMIQUILL_SETUP_STATE="$state" LUMIQUILL_DOVECOT_ETC="$WORLD/etc" LUMIQUILL_DOVECOT_SHIPPED="$WORLD/shipped" "$@" bash "$source_dir/tools/setup-debian.sh" "${setup_options[@]}" \
    >"$case_dir/out" 2>&1
  status=$?
  set -e
}
running() { [ -f "$WORLD/running/$1" ] && kill -0 "$(cat "$WORLD/running/$1")" 2>/dev/null; }
expect_dovecot_off() {
  for unit in dovecot.service dovecot.socket; do
    [ -e "$WORLD/enabled/$unit" ] && fail "$unit is still enabled"
    running "$unit" && fail "$unit is still running"
  done
  return 0
}
expect_dovecot_as_the_user_had_it() {
  for unit in dovecot.service dovecot.socket; do
    [ -e "$WORLD/enabled/$unit" ] || fail "the user's $unit was disabled"
  done
  running dovecot.service || fail "the user's dovecot.service was stopped"
  grep -q "^systemctl \(disable\|stop\)" "$WORLD/calls" && fail "the user's Dovecot was touched"
  return 0
}
expect_no_policy_file() { [ -e "$policy_file" ] && fail "the policy file was left behind"; return 0; }
expect() { [ "$status" = "$1" ] || { fail "the setup ended with $status, not $1"; cat "$case_dir/out"; }; }

setup_options=(--tests)

# ---- Cases -----------------------------------------------------------------------------------------
# A fresh install, with and without a running systemd: the policy file holds Dovecot back (and
# only Dovecot), the units end up disabled, the file is gone.
for booted in yes no; do
  new_case "fresh install, systemd running: $booted"
  [ "$booted" = yes ] && touch "$WORLD/booted"
  run_setup
  expect 0
  [ -e "$WORLD/installed/dovecot-core" ] || fail "Dovecot was not installed"
  grep -q "^policy dovecot.service start -> 101" "$WORLD/calls" || fail "the install was not kept from starting Dovecot"
  grep -q "^policy dbus.service start -> 0" "$WORLD/calls" || fail "the policy file held back another service"
  expect_dovecot_off
  expect_no_policy_file
  [ -e "$WORLD/passwd/lumiquill-mail" ] || fail "the test user was not made"
  grep "^apt-get .* install " "$WORLD/calls" | grep -qv -- "--no-remove" && fail "apt-get install ran without --no-remove"
  # The keyring daemon's recommended packages would change the login's PAM stack.
  grep "^apt-get .* install .*gnome-keyring" "$WORLD/calls" | grep -q -- "--no-install-recommends" ||
    fail "gnome-keyring was not installed, or with its recommended packages"
  grep "^apt-get .* install .*--no-install-recommends" "$WORLD/calls" | grep -qw dovecot-core &&
    fail "the other packages were installed without their recommended packages"
  if [ "$booted" = no ] && grep -q "^systemctl stop" "$WORLD/calls"; then fail "stop was called without a running systemd"; fi
  # A second run finds Dovecot installed by the setup and keeps it off.
  touch "$WORLD/enabled/dovecot.service"
  run_setup
  expect 0
  expect_dovecot_off
done

# An existing policy-rc.d is the administrator's: never replaced or removed. It lets Dovecot start
# during the install; the setup stops it afterwards.
new_case "the administrator's policy-rc.d"
touch "$WORLD/booted"
printf '#!/bin/sh\n# the administrator'\''s\nexit 0\n' >"$policy_file"
chmod 0755 "$policy_file"
cp "$policy_file" "$case_dir/policy.before"
run_setup
expect 0
cmp -s "$policy_file" "$case_dir/policy.before" || fail "the administrator's policy file was changed or removed"
expect_dovecot_off

# The install fails, or is interrupted, after Dovecot's packages were set up: the policy file goes
# and the service is disabled all the same.
for interruption in fail-after-dovecot after-dovecot dovecot-half-configured; do
  new_case "install ends early: $interruption"
  run_setup INTERRUPT=$interruption
  [ "$status" != 0 ] || fail "the setup did not report the failed install"
  expect_no_policy_file
  expect_dovecot_off
done

# A Dovecot the user had is left alone; the one the old setup left behind (its test user, Debian's
# configuration) is disabled.
new_case "the user's own Dovecot"
touch "$WORLD/booted"
preinstalled_dovecot
run_setup
expect 0
expect_dovecot_as_the_user_had_it
expect_no_policy_file

new_case "the user's own Dovecot, configured, beside the test user"
touch "$WORLD/booted" "$WORLD/passwd/lumiquill-mail"
preinstalled_dovecot
echo "protocols = pop3" >"$WORLD/etc/dovecot.conf"
run_setup
expect 0
expect_dovecot_as_the_user_had_it

new_case "the user's own Dovecot, with a local.conf, beside the test user"
touch "$WORLD/booted" "$WORLD/passwd/lumiquill-mail"
preinstalled_dovecot
echo "listen = *" >"$WORLD/etc/local.conf"
run_setup
expect 0
expect_dovecot_as_the_user_had_it

# The old setup installed Dovecot without IMAP; and once the marker was written, a later run
# installed it without IMAP as well. Adding IMAP restarts the server unless the policy file holds
# it back, where no systemd would stop it again afterwards.
for marker in no yes; do
  for booted in yes no; do
    new_case "a machine set up by an older setup, without IMAP (marker: $marker, systemd running: $booted)"
    touch "$WORLD/passwd/lumiquill-mail"
    [ "$booted" = yes ] && touch "$WORLD/booted"
    preinstalled_dovecot dovecot-pop3d
    if [ "$booted" = no ]; then
      # Without systemd nothing started it at boot: only a restart can bring it up.
      kill "$(cat "$WORLD/running/dovecot.service")"
      rm "$WORLD/running/dovecot.service"
    fi
    if [ "$marker" = yes ]; then
      mkdir -p "$state"
      touch "$state/dovecot-installed-by-setup"
      echo "protocols = pop3" >"$WORLD/etc/dovecot.conf"  # the marker counts, not the configuration
    fi
    run_setup
    expect 0
    [ -e "$WORLD/installed/dovecot-imapd" ] || fail "dovecot-imapd was not installed"
    grep -q "^policy dovecot.service restart -> 101" "$WORLD/calls" || fail "adding IMAP was not kept from restarting Dovecot"
    expect_dovecot_off
    expect_no_policy_file
  done
done

# The user's Dovecot beside the test user, with a file of dovecot-imapd's changed: their own.
new_case "the user's own Dovecot, IMAP's files changed, beside the test user"
touch "$WORLD/booted" "$WORLD/passwd/lumiquill-mail"
preinstalled_dovecot
echo "[Dovecot IMAP] ports=143" >"$WORLD/etc-default/ufw-imapd"
run_setup
expect 0
expect_dovecot_as_the_user_had_it

# The user's Dovecot without POP3 or IMAP: installing the missing package would add that protocol
# to their server, so the setup stops, says why, and installs nothing of Dovecot.
for has in "dovecot-imapd" "dovecot-pop3d" ""; do
  new_case "the user's own Dovecot with only: ${has:-no protocol}"
  touch "$WORLD/booted"
  preinstalled_dovecot $has
  for package in dovecot-pop3d dovecot-imapd; do [ "$package" = "$has" ] || rm -f "$WORLD/installed/$package"; done
  run_setup
  expect 1
  for package in dovecot-pop3d dovecot-imapd; do
    [ "$package" = "$has" ] && continue
    grep -q "no .* ($package)" "$case_dir/out" || fail "the setup did not say that $package is missing"
    grep "^apt-get .* install " "$WORLD/calls" | grep -qw $package && fail "$package was installed into the user's Dovecot"
  done
  expect_dovecot_as_the_user_had_it
done

# The run's setup: nothing for the tests, no server, no user, no policy file.
setup_options=()
new_case "the run's setup"
for package in xvfb pulseaudio pulseaudio-utils trayer libgtest-dev qt6-base-dev; do rm "$WORLD/installed/$package"; done
run_setup
expect 0
wanted=$(grep "^apt-get .* install " "$WORLD/calls" || true)
grep -q qt6-base-dev <<<"$wanted" || fail "the build's packages were not installed"
grep -qw qtkeychain-qt6-dev <<<"$wanted" || fail "the run's setup does not install QtKeychain"
for package in dovecot-core dovecot-pop3d dovecot-imapd xvfb pulseaudio pulseaudio-utils trayer libgtest-dev gnome-keyring; do
  grep -qw -- "$package" <<<"$wanted" && fail "the run's setup installs $package"
done
[ -e "$WORLD/passwd/lumiquill-mail" ] && fail "the run's setup made the test user"
grep -q "^policy" "$WORLD/calls" && fail "the run's setup touched the policy file"
setup_options=(--tests)

# On a PipeWire desktop PulseAudio would conflict: only its tools are installed.
for pipewire in pipewire-pulse pipewire-alsa pipewire-audio; do
  new_case "a PipeWire desktop ($pipewire)"
  rm "$WORLD/installed/pulseaudio" "$WORLD/installed/pulseaudio-utils"
  touch "$WORLD/installed/$pipewire" "$WORLD/installed/dovecot-core" "$WORLD/installed/dovecot-pop3d" \
    "$WORLD/installed/dovecot-imapd"
  run_setup
  expect 0
  wanted=$(grep "^apt-get .* install " "$WORLD/calls" || true)
  grep -qw -- pulseaudio-utils <<<"$wanted" || fail "pactl's package was not installed"
  grep -Eq -- "(^| )pulseaudio( |$)" <<<"$wanted" && fail "PulseAudio was installed beside PipeWire"
done

if [ "$failures" -gt 0 ]; then
  echo "setup: $failures failed"
  exit 1
fi
echo "setup: ok"
