# Sourced by the window tests: a scratch folder ($work), an Xvfb display of
# their own ($DISPLAY), fail() with the program's last trace lines,
# find_window, end_program (which also fails on a sanitizer's report), and the
# clean-up of the program ($app_pid) and the display when the test ends.
title="Velmora - ModBus GUI (v1.3)"
work=$(mktemp -d)
app_pid=0
trap 'kill "$app_pid" "$x_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# A display number nobody uses.
display=$((100 + RANDOM % 400))
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
x_pid=$!
export DISPLAY=":$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

fail() { echo "FAILED: $*"; echo "--- qm4200 standard error (last lines)"; tail -5 "$work/err"; exit 1; }

# Waits up to 10 s for the window with the exact title and sets $window to it.
find_window() {
  window=""
  for _ in $(seq 100); do
    window=$(xdotool search --name "^${title//[()]/.}\$" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "no window titled \"$title\""
}

# Closes the program and fails when a sanitizer reported anything meanwhile.
end_program() {
  kill -TERM "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  if grep -q "ThreadSanitizer\|AddressSanitizer\|LeakSanitizer\|runtime error:" "$work/err"; then
    echo "FAILED: a sanitizer reported while the program ran"
    grep -m1 -A30 "Sanitizer\|runtime error:" "$work/err"
    exit 1
  fi
}
