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
command -v Xvfb >/dev/null || { echo "keraunel: Xvfb is missing (tools/install-deps.sh run)" >&2; exit 1; }

# Xvfb picks a free display number and tells it through -displayfd.
fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$fifo"' EXIT
display=""
read -r -t 20 display <"$fifo" || true
if [ -z "$display" ]; then
  echo "keraunel: the private Xvfb did not start" >&2
  exit 1
fi

out="$build/capture"
DISPLAY=":$display" "$build/host/capture/keraunel-capture" \
  --program "$build/keraunel" --size 800x600 --seconds 10 --output "$out"
echo
echo "Animated storm: $out/storm.gif"
echo "A strike:       $out/strike.png"
