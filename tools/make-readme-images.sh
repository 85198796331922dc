#!/bin/bash
# Remakes the pictures at the top of README.md with keraunel-capture, on a
# private Xvfb: docs/storm.gif (a 320x240 preview, about eight seconds) and
# docs/config-dialog.png (the configuration dialog, keraunel /c).
#   tools/make-readme-images.sh <build dir> [<output dir, default docs>]
#   (make readme-images)
set -euo pipefail
build="$(cd "$1" && pwd)"
docs="$(cd "${2:-$(dirname "$0")/../docs}" && pwd)"
. "$(dirname "$0")/private-xvfb.sh"
start_private_xvfb

capture="$build/host/capture/keraunel-capture"
work="$(mktemp -d)"
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
"$capture" --program "$build/keraunel" --size 320x240 --seconds 8 --output "$work"
"$capture" --program "$build/keraunel" --dialog --output "$work"
cp "$work/storm.gif" "$docs/storm.gif"
cp "$work/config-dialog.png" "$docs/config-dialog.png"
ls -l "$docs/storm.gif" "$docs/config-dialog.png"
