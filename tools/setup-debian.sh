#!/usr/bin/env bash
# Installs the Debian 12 packages Lumiquill needs (with sudo when not root). Safe to run again:
# apt skips what is already there, and it never removes a package (--no-remove: where an install
# would need that, apt stops and says so).
#
#   bash tools/setup-debian.sh           building, packaging, running and the demo; no server
#   bash tools/setup-debian.sh --tests   also what the tests need (Dovecot among them) and the
#                                        system user that serves the test mailboxes
#
# The tests start their own Dovecot on loopback high ports; the packaged service is never wanted.
# When this setup installs Dovecot it keeps the service from starting during the install (a
# policy-rc.d of its own, only where none exists, removed again however the setup ends), then
# disables dovecot.service and dovecot.socket and stops them where systemd runs. A Dovecot that
# was there before is left as it was, except the one an earlier version of this setup left
# enabled: the test user exists and Dovecot's configuration is still Debian's default. Where the
# user's own Dovecot lacks POP3 or IMAP, the setup stops rather than add them to that server.
#
# Stand-ins for the tests of this script (the defaults are the real ones):
#   LUMIQUILL_POLICY_RC_D       the policy file            (/usr/sbin/policy-rc.d)
#   LUMIQUILL_SERVICE_MANAGER   the service manager        (systemctl)
#   LUMIQUILL_SETUP_STATE       where the marker is kept   (/var/lib/lumiquill-setup)
#   LUMIQUILL_DOVECOT_ETC       Dovecot's configuration    (/etc/dovecot)
#   LUMIQUILL_DOVECOT_SHIPPED   the configuration as Debian ships it (/usr/share/dovecot)
set -euo pipefail

tests=0
case "${1:-}" in
  --tests) tests=1 ;;
  "") ;;
  *) echo "usage: bash tools/setup-debian.sh [--tests]" >&2; exit 2 ;;
esac

policy_file=${LUMIQUILL_POLICY_RC_D:-/usr/sbin/policy-rc.d}
service_manager=${LUMIQUILL_SERVICE_MANAGER:-systemctl}
state_folder=${LUMIQUILL_SETUP_STATE:-/var/lib/lumiquill-setup}
marker=$state_folder/dovecot-installed-by-setup
dovecot_etc=${LUMIQUILL_DOVECOT_ETC:-/etc/dovecot}
dovecot_shipped=${LUMIQUILL_DOVECOT_SHIPPED:-/usr/share/dovecot}
test_user=lumiquill-mail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache qt6-base-dev qt6-multimedia-dev qt6-svg-dev libssl-dev libxcb1-dev
  # passwords in the desktop's keyring: QtKeychain, which loads libsecret when the program runs
  qtkeychain-qt6-dev libsecret-1-0
  # mail headers are decoded with GMime 3 (the program links it, so the run needs it too)
  libgmime-3.0-dev
  # packaging (CPack's Debian generator finds the binaries with file and reads their library
  # dependencies with dpkg-shlibdeps; without file it stops)
  dpkg-dev file
  # run
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good fonts-ipafont-gothic xdg-utils
  # a new mail's sender and subject may hold emoji and Hangul, which the Japanese font lacks
  fonts-noto-color-emoji fonts-nanum
)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# On the machine in any state but gone (half-configured, unpacked, ... after an install that failed).
present() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) || true
  case "$status" in "" | *not-installed | *config-files) return 1 ;; esac
}
if [ "$tests" = 1 ]; then
  packages+=(
    # tests, benchmarks, the sanitizer and fuzz builds
    libgtest-dev libgmock-dev libbenchmark-dev librapidcheck-dev clang libclang-rt-14-dev
    xvfb xauth pulseaudio-utils trayer dovecot-core dovecot-pop3d dovecot-imapd openssl python3
    # the end-to-end test works the menu and the dialogs as a user would
    xdotool
    # the route watch is tested in a network namespace of its own, changed with ip
    iproute2
    # desktop integration: private D-Bus daemons, the desktop entry's validator, gio to launch it
    dbus dbus-daemon desktop-file-utils libglib2.0-bin
  )
  # The sound tests start a private PulseAudio. On a PipeWire desktop its packages conflict with
  # PulseAudio's (pipewire-pulse, pipewire-alsa and pipewire-audio each do): there only its tools
  # are installed and the sound tests say they were skipped.
  if ! present pipewire-pulse && ! present pipewire-alsa && ! present pipewire-audio; then packages+=(pulseaudio); fi
fi

sudo=()
if [ "$(id -u)" != 0 ]; then sudo=(sudo); fi

# One query for all: what is installed already is left out.
declare -A present=()
while read -r package status; do
  [ "$status" = "install ok installed" ] && present[$package]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [ -n "${present[$package]:-}" ] || missing+=("$package")
done

# ---- Dovecot's service ---------------------------------------------------------------------------
guard_dovecot=0   # this setup installs (or installed) Dovecot: its service must end up off
placed_policy=0   # the policy file is this setup's own: removed at the end, whatever the end

# Whether Dovecot is configured exactly as Debian ships it: every conffile of its packages
# unchanged, and the configuration proper (dovecot.conf and conf.d, which are not conffiles but
# copies of /usr/share/dovecot kept by ucf) the same as the shipped copies, with nothing of the
# administrator's own beside them (local.conf, a conf.d file of their own).
dovecot_config_is_default() {
  local path sum state checked=0 file
  while read -r path sum state; do
    [ -n "$path" ] || continue
    [ "$state" = obsolete ] && continue
    [ -e "$path" ] || return 1
    [ "$(md5sum <"$path" | cut -d' ' -f1)" = "$sum" ] || return 1
    checked=$((checked + 1))
  done < <(dpkg-query -W -f='${Conffiles}\n' dovecot-core dovecot-pop3d dovecot-imapd 2>/dev/null)
  [ "$checked" -gt 0 ] && [ -f "$dovecot_etc/dovecot.conf" ] || return 1
  for file in "$dovecot_etc"/*.conf "$dovecot_etc"/*.ext "$dovecot_etc"/conf.d/*; do
    [ -e "$file" ] || continue
    cmp -s "$file" "$dovecot_shipped/${file#"$dovecot_etc"/}" || return 1
  done
}

disable_dovecot() {
  local units=(dovecot.service dovecot.socket)
  if command -v "$service_manager" >/dev/null; then
    # Works offline too: it only removes the links that start the units.
    "${sudo[@]}" "$service_manager" disable --quiet "${units[@]}" || return 1
    # "offline": systemd is installed but is not what runs this machine (a container, CI); then
    # nothing was started and there is nothing to stop.
    if [ "$("$service_manager" is-system-running 2>/dev/null || true)" != offline ]; then
      "${sudo[@]}" "$service_manager" stop "${units[@]}" || return 1
    fi
  else
    if command -v deb-systemd-helper >/dev/null; then "${sudo[@]}" deb-systemd-helper disable "${units[@]}"; fi
    if command -v update-rc.d >/dev/null; then "${sudo[@]}" update-rc.d dovecot disable >/dev/null 2>&1 || true; fi
  fi
  echo "setup: Dovecot's system service is disabled and not running (the tests start their own)"
}

# Every way out passes here: an install that failed or was interrupted half-way may already have
# enabled the service, and a policy file left behind would keep the machine's services blocked.
finish() {
  local status=$?
  trap - EXIT
  if [ "$guard_dovecot" = 1 ] && present dovecot-core; then
    disable_dovecot || { echo "setup: could not disable Dovecot's system service" >&2; status=1; }
  fi
  if [ "$placed_policy" = 1 ]; then "${sudo[@]}" rm -f "$policy_file"; fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [ "$tests" = 1 ]; then
  if ! installed dovecot-core; then
    # Written before the install, so that an interrupted one is still known as this setup's.
    "${sudo[@]}" mkdir -p "$state_folder"
    "${sudo[@]}" touch "$marker"
  elif [ ! -e "$marker" ] && getent passwd "$test_user" >/dev/null && dovecot_config_is_default; then
    # Left enabled by an earlier version of this setup: the same as a fresh install.
    "${sudo[@]}" mkdir -p "$state_folder"
    "${sudo[@]}" touch "$marker"
  fi
  [ -e "$marker" ] && guard_dovecot=1
  if [ "$guard_dovecot" = 0 ] && installed dovecot-core; then
    # Installing a protocol's package would restart the user's own server with that protocol
    # added, on every interface. That is the user's decision, not this setup's.
    refuse() {
      echo "setup: your Dovecot has no $1 ($2). Installing it would make your server answer $1" >&2
      echo "setup: on ports $3; the tests need it. Install $2 yourself if you want that." >&2
    }
    complete=1
    installed dovecot-pop3d || { refuse POP3 dovecot-pop3d "110 and 995"; complete=0; }
    installed dovecot-imapd || { refuse IMAP dovecot-imapd "143 and 993"; complete=0; }
    [ "$complete" = 1 ] || exit 1
  fi
  if [ "$guard_dovecot" = 1 ] &&
     ! { installed dovecot-core && installed dovecot-pop3d && installed dovecot-imapd; } &&
     [ ! -e "$policy_file" ] && [ ! -L "$policy_file" ]; then
    # Refuses Dovecot's units and lets everything else start as usual. noclobber: a policy file
    # that appeared meanwhile is someone else's and stays.
    policy='#!/bin/sh
# Placed by the Lumiquill test setup while it installs Dovecot; removed when the setup ends.
case "$1" in dovecot|dovecot.*) exit 101 ;; esac
exit 0'
    if "${sudo[@]}" bash -c 'set -C; printf "%s\n" "$2" >"$1" && chmod 0755 "$1"' _ "$policy_file" "$policy"; then
      placed_policy=1
    fi
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-remove \
    "${missing[@]}"
fi

# The keyring daemon for the tests (they run it on a private session bus), without its recommended
# packages: those change the login's PAM stack.
lean_missing=()
if [ "$tests" = 1 ] && ! installed gnome-keyring; then lean_missing=(gnome-keyring); fi
if [ ${#lean_missing[@]} -gt 0 ]; then
  echo "Installing without recommended packages: ${lean_missing[*]}"
  [ ${#missing[@]} -gt 0 ] || "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-remove \
    --no-install-recommends "${lean_missing[@]}"
fi

# Dovecot's mail processes refuse to run as root, so a dedicated user serves the test mailboxes.
if [ "$tests" = 1 ] && ! getent passwd "$test_user" >/dev/null; then
  "${sudo[@]}" useradd --system --no-create-home --shell /usr/sbin/nologin "$test_user"
fi
