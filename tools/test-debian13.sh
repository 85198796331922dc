#!/bin/bash
# Runs the README's test command in a fresh Debian 13 (trixie) root made
# from the package mirror, as a new Debian 13 machine would run it: nothing
# installed beyond a minimal Debian with git, make and sudo; the project is
# copied in (its tracked and untracked-but-not-ignored files, as they are
# in the working tree). Needs root (debootstrap, chroot, mounts).
#   tools/test-debian13.sh [COMMAND]   default: make test
# Settings (environment):
#   KERAUNEL_ROOT_CACHE  where the minimal root's tarball and the downloaded
#                        packages are kept between runs
#                        (default /var/cache/keraunel-debian13)
#   KERAUNEL_MIRROR      the Debian mirror (default: the first URIs of
#                        /etc/apt/sources.list.d/debian.sources, else
#                        http://deb.debian.org/debian)
#   JOBS                 passed on to make
# Exit status: the command's. Whatever happens, the mounts are undone and
# the root removed; the log stays next to the cache (its path is printed).
set -euo pipefail

SUITE=trixie
SRC=$(cd "$(dirname "$0")/.." && pwd)
CMD=${*:-make test}
CACHE=${KERAUNEL_ROOT_CACHE:-/var/cache/keraunel-debian13}
BASE=$CACHE/$SUITE-base.tar

if [ "$(id -u)" -ne 0 ]; then
  echo "test-debian13: needs root (debootstrap, chroot and mounts); run it with sudo" >&2
  exit 2
fi
mkdir -p "$CACHE/archives/partial"

mirror=${KERAUNEL_MIRROR:-}
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
  mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
fi
mirror=${mirror:-http://deb.debian.org/debian}

if [ ! -f "$BASE" ]; then
  if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q debootstrap >/dev/null
  fi
  tmp=$CACHE/bootstrap.$$
  rm -rf "$tmp"
  echo "test-debian13: making a minimal $SUITE root from $mirror (kept in $BASE)"
  if ! debootstrap --variant=minbase --include=ca-certificates,git,make,sudo "$SUITE" "$tmp" "$mirror" \
    >"$CACHE/debootstrap.log" 2>&1; then
    echo "test-debian13: debootstrap failed; see $CACHE/debootstrap.log:" >&2
    tail -n 5 "$CACHE/debootstrap.log" >&2
    rm -rf --one-file-system "$tmp"
    exit 1
  fi
  security=$(printf '%s' "$mirror" | sed 's|/debian/*$|/debian-security|')
  rm -f "$tmp/etc/apt/sources.list"
  cat >"$tmp/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $SUITE $SUITE-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: $SUITE-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  tar -C "$tmp" -cf "$BASE.new" . && mv "$BASE.new" "$BASE"
  rm -rf --one-file-system "$tmp"
fi

ROOT=$CACHE/root.$$
LOG=$CACHE/run.$$.log
MOUNTS=(proc sys dev dev/pts dev/shm var/cache/apt/archives)

# shellcheck disable=SC2317  # called through the EXIT trap
cleanup() {
  local p m i busy=0
  set +e
  # Servers the tests left running inside the root end with it.
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$ROOT" ] && kill -9 "${p#/proc/}" 2>/dev/null
  done
  sleep 0.5
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
    mountpoint -q "$ROOT/${MOUNTS[i]}" 2>/dev/null && umount "$ROOT/${MOUNTS[i]}" 2>/dev/null
  done
  for m in "${MOUNTS[@]}"; do
    mountpoint -q "$ROOT/$m" 2>/dev/null && { umount -l "$ROOT/$m" 2>/dev/null || busy=1; }
  done
  if ((busy)); then
    echo "test-debian13: could not unmount everything under $ROOT; left it in place" >&2
  else
    rm -rf --one-file-system "$ROOT"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$ROOT"
tar -C "$ROOT" -xf "$BASE"
cp /etc/resolv.conf "$ROOT/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$ROOT/root/project"
if git -C "$SRC" rev-parse --git-dir >/dev/null 2>&1; then
  # (a tracked file deleted in the working tree is left out: --ignore-failed-read)
  (cd "$SRC" && git ls-files -z --cached --others --exclude-standard |
    tar --null --no-recursion --ignore-failed-read -T - -cf - 2>/dev/null) | tar -C "$ROOT/root/project" -xf -
else
  (cd "$SRC" && tar --exclude=./build -cf - .) | tar -C "$ROOT/root/project" -xf -
fi

mount --bind /proc "$ROOT/proc"
mount --bind /sys "$ROOT/sys"
mount --bind /dev "$ROOT/dev"
mount --bind /dev/pts "$ROOT/dev/pts"
# A machine has its own /dev/shm (POSIX shared memory: Wayland clients and
# compositors use it).
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$ROOT/dev/shm"
# Downloaded packages are kept for the next run.
mount --bind "$CACHE/archives" "$ROOT/var/cache/apt/archives"

echo "test-debian13: '$CMD' in a fresh $SUITE root; log $LOG"
SECONDS=0
set +e
# In the background, waited for: a signal to this script (CI cancelled)
# is handled at once, and the cleanup ends what runs in the root.
(chroot "$ROOT" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb CI="${CI:-true}" \
  ${JOBS:+JOBS="$JOBS"} bash -c "cd /root/project && $CMD </dev/null" 2>&1 | tee "$LOG") &
wait $!
rc=$?
set -e
echo "test-debian13: '$CMD' exit $rc after ${SECONDS}s (log $LOG)"
exit "$rc"
