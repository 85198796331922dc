#!/bin/bash
# The main job: the saver full screen on $DISPLAY.
set -euo pipefail
build="$1"
if [ -z "${DISPLAY:-}" ]; then
  echo "keraunel: no \$DISPLAY is set; the saver needs an X display to run on." >&2
  echo "Start one (for example: Xvfb :1 & export DISPLAY=:1) and run 'make run' again." >&2
  exit 1
fi
exec "$build/keraunel" /s
