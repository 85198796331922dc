#!/bin/bash
# The main job of `make run`.
#   With $DISPLAY: the saver full screen there (keraunel /s).
#   Without: a private Xvfb, the saver in a preview window hosted by
#   keraunel-capture for at least 10 s, and what it showed written to
#   <build>/capture/storm.gif (animated) and <build>/capture/strike.png.
set -euo pipefail
build="$(cd "$1" && pwd)"

if [ -n "${DISPLAY:-}" ]; then
  exec "$build/keraunel" /s
fi

echo "keraunel: no \$DISPLAY; recording the saver on a private X server instead." >&2
. "$(dirname "$0")/private-xvfb.sh"
start_private_xvfb

out="$build/capture"
"$build/host/capture/keraunel-capture" \
  --program "$build/keraunel" --size 800x600 --seconds 10 --output "$out"
echo
echo "Animated storm: $out/storm.gif"
echo "A strike:       $out/strike.png"
