#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need (with sudo when not
# root). Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache qt6-base-dev qt6-multimedia-dev qt6-svg-dev libssl-dev libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev librapidcheck-dev clang libclang-rt-14-dev
  # packaging (CPack's Debian generator finds the binaries with file and reads their library
  # dependencies with dpkg-shlibdeps; without file it stops)
  dpkg-dev file
  # run
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good fonts-ipafont-gothic xdg-utils
  # tests
  xvfb xauth pulseaudio pulseaudio-utils trayer dovecot-core dovecot-pop3d openssl python3
  # the end-to-end test works the menu and the dialogs as a user would
  xdotool
  # the route watch is tested in a network namespace of its own, changed with ip
  iproute2
  # desktop integration: private D-Bus daemons, the desktop entry's validator, gio to launch it
  dbus dbus-daemon desktop-file-utils libglib2.0-bin
)

sudo=()
if [ "$(id -u)" != 0 ]; then sudo=(sudo); fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    "${missing[@]}"
fi

# The packaged Dovecot service is not used: tests start their own Dovecot on loopback high ports.
# Its mail processes refuse to run as root, so a dedicated user serves the test mailboxes.
if ! id lumiquill-mail >/dev/null 2>&1; then
  "${sudo[@]}" useradd --system --no-create-home --shell /usr/sbin/nologin lumiquill-mail || true
fi
