#!/bin/sh
# Installs the Debian packages that building, running and testing need,
# only those that are missing. Uses sudo when not run as root.
# Knows Debian 12 (bookworm) and Debian 13 (trixie); on another release it
# says so and tries the newest names it knows.
#   tools/install-deps.sh run     what `make run` needs
#   tools/install-deps.sh test    what `make test` needs (a superset)
#   tools/install-deps.sh windows what the Windows cross build and its Wine
#                                 tests need (32-bit Wine: adds the i386 arch)
set -eu

# The names that differ between releases, chosen in one place; every list
# below uses these variables where a release renamed a package.
# shellcheck disable=SC1091  # the running system's own file
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
case "$codename" in
  bookworm) LIBPNG_RT=libpng16-16 LABWC= ;;
  trixie) LIBPNG_RT=libpng16-16t64 LABWC="labwc wlr-randr" ;;
  *)
    echo "install-deps.sh: this script knows Debian 12 (bookworm) and Debian 13 (trixie);" \
      "this is '${codename:-unknown}', trying Debian 13's package names" >&2
    LIBPNG_RT=libpng16-16t64 LABWC="labwc wlr-randr" ;;
esac

RUN_PKGS="cmake make g++ pkg-config libx11-dev libx11-xcb-dev libxext-dev libxfixes-dev libxi-dev libxft-dev libfontconfig-dev \
  libxrandr-dev libxcomposite-dev \
  libgl-dev libegl-dev libglu1-mesa-dev libgl1-mesa-dri libglx-mesa0 fonts-dejavu-core binutils-mingw-w64-i686 \
  libcrypt-dev libpam0g-dev libgif-dev libpng-dev libgif7 $LIBPNG_RT xvfb xauth x11-utils python3"
# The Wayland backend: libwayland-client, wayland-scanner and Debian's
# protocol descriptions, xkbcommon for the keyboard (EGL is above), cairo
# (with its FreeType backend) for the dialogs.
RUN_PKGS="$RUN_PKGS libwayland-dev wayland-protocols libxkbcommon-dev libcairo2-dev"
TEST_PKGS="$RUN_PKGS libgtest-dev libgmock-dev libbenchmark-dev xdotool imagemagick x11-apps mesa-utils \
  libpam-wrapper python3 procps psmisc clang libclang-rt-dev llvm valgrind \
  xscreensaver xscreensaver-gl dpkg-dev util-linux passwd twm xfonts-base xfonts-75dpi file x11-xserver-utils \
  lintian desktop-file-utils mate-screensaver dbus-daemon xserver-xephyr x11-xkb-utils mmdebstrap"
# The Wayland end-to-end tests and the Wayland comparison: a headless sway
# (with XWayland and xhost for the X11 cases inside it), grim for
# screenshots, wtype for keys (the pointer client and the Wayland floor
# build from the run packages); weston, kwin_wayland and mutter, the other
# compositors (headless or virtual backends; mutter's input through its
# remote-desktop D-Bus API, driven from python3-gi; kwin's through its
# fake-input protocol, whose description plasma-wayland-protocols has).
TEST_PKGS="$TEST_PKGS sway xwayland grim wtype weston kwin-wayland mutter python3-gi plasma-wayland-protocols"
# The Wayland lock tests: a desktop colour (swaybg) and, where the release
# has it (Debian 13), labwc as a second wlroots compositor, for the saver
# and the session lock, its headless outputs set with wlr-randr (by
# release: a fresh machine has no package lists to ask yet).
TEST_PKGS="$TEST_PKGS swaybg $LABWC"

# The .scr is a 32-bit program: it runs in a 32-bit Wine prefix, with 32-bit
# Mesa under Wine's opengl32 and the X libraries winex11 loads at run time.
WINDOWS_PKGS="cmake make python3 xvfb xauth xdotool x11-apps x11-utils \
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 \
  wine wine64 wine32:i386 fonts-wine libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386 \
  libxcomposite1:i386 libxcursor1:i386 libxfixes3:i386 libxi6:i386 libxinerama1:i386 libxrandr2:i386 \
  libxrender1:i386 libxxf86vm1:i386"

case "${1:-test}" in
  run) want="$RUN_PKGS" ;;
  test) want="$TEST_PKGS" ;;
  windows) want="$WINDOWS_PKGS" ;;
  *) echo "usage: $0 run|test|windows" >&2; exit 2 ;;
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
if [ "${1:-test}" = windows ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
