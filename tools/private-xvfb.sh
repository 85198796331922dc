# Sourced by the tools that record the saver without a display:
# start_private_xvfb starts an Xvfb on a free display number (it tells the
# number through -displayfd), exports DISPLAY for it and stops it on exit.
start_private_xvfb() {
  command -v Xvfb >/dev/null || { echo "keraunel: Xvfb is missing (tools/install-deps.sh run)" >&2; exit 1; }
  local fifo display=""
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  read -r -t 20 display <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$display" ]; then
    echo "keraunel: the private Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$display"
}
