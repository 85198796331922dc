#!/bin/sh
# Installs the Debian 12 packages that building, running and testing need,
# only those that are missing. Uses sudo when not run as root.
#   tools/install-deps.sh run     what `make run` needs
#   tools/install-deps.sh test    what `make test` needs (a superset)
set -eu

RUN_PKGS="cmake make g++ pkg-config libx11-dev libxext-dev libxi-dev libxft-dev libfontconfig-dev \
  libgl-dev libglu1-mesa-dev libgl1-mesa-dri libglx-mesa0 fonts-dejavu-core binutils-mingw-w64-i686 \
  libcrypt-dev libpam0g-dev libgif-dev libpng-dev libgif7 libpng16-16 xvfb xauth x11-utils"
TEST_PKGS="$RUN_PKGS libgtest-dev libgmock-dev libbenchmark-dev xdotool imagemagick x11-apps mesa-utils \
  libpam-wrapper python3 procps psmisc clang \
  xscreensaver xscreensaver-gl dpkg-dev util-linux passwd twm"

case "${1:-test}" in
  run) want="$RUN_PKGS" ;;
  test) want="$TEST_PKGS" ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=""
for p in $want; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
echo "installing:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
