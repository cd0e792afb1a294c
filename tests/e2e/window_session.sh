# Sourced by the window tests: a scratch folder ($work), an Xvfb display of
# their own ($DISPLAY), fail() with the program's last trace lines,
# find_window, end_program (which also fails on a sanitizer's report), the
# places of components from the program's own layout, and the clean-up of the
# program ($app_pid) and the display when the test ends.
title="Velmora - ModBus GUI (v1.3)"
work=$(mktemp -d)
app_pid=0
x_pid=0
# Only processes this test started: "kill 0" would end every process of the
# group the test runs in (ctest and the tests beside it).
end_session() {
  local pid
  for pid in "$app_pid" "$x_pid"; do
    [ "$pid" -gt 0 ] && kill "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$work"
}
trap end_session EXIT

# An Xvfb on a display number it picks itself among the free ones: it writes
# the number once it accepts clients (-displayfd). -noreset keeps it from
# resetting when its last client leaves, so a program never connects to a
# server that is starting over. The file is made first: the server's shell
# opens it only when it gets to run, maybe after the loop below reads it.
: >"$work/display"
# A test may ask for another screen ($screen, set before sourcing this).
Xvfb -displayfd 3 -screen 0 "${screen:-1280x900x24}" -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
x_pid=$!

fail() {
  echo "FAILED: $*"
  echo "--- qm4200 standard error (last lines)"
  tail -20 "$work/err" 2>/dev/null
  echo "--- Xvfb :$display ($(xdpyinfo >/dev/null 2>&1 && echo answering || echo not answering))"
  tail -5 "$work/xvfb.log"
  exit 1
}

# A loaded machine may take seconds to bring the server up; the program must
# not start before it answers.
display=""
for _ in $(seq 1200); do
  display=$(tr -dc 0-9 <"$work/display")
  [ -n "$display" ] && break
  kill -0 "$x_pid" 2>/dev/null || break
  sleep 0.05
done
[ -n "$display" ] || fail "Xvfb did not come up within 60 s"
export DISPLAY=":$display"
# No session bus here. Without an address, the D-Bus library in Qt would start
# one itself (dbus-launch), forking the program while its other threads run; a
# sanitizer build's child can then hang for good on a lock one of them held,
# and the window never shows.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"

# Waits up to 60 s for the window with the exact title and sets $window to it:
# a sanitizer build beside other tests may take long to start.
find_window() {
  window=""
  for _ in $(seq 600); do
    window=$(xdotool search --name "^${title//[()]/.}\$" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "no window titled \"$title\""
}

# Closes the program and fails when a sanitizer reported anything meanwhile.
end_program() {
  kill -TERM "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  # Its number may be given to another process now.
  app_pid=0
  if grep -q "ThreadSanitizer\|AddressSanitizer\|LeakSanitizer\|runtime error:" "$work/err"; then
    echo "FAILED: a sanitizer reported while the program ran"
    grep -m1 -A30 "Sanitizer\|runtime error:" "$work/err"
    exit 1
  fi
}

# The program's layout report (qm4200 --layout-file "$layout"), rewritten after
# every layout pass: one line per component, "handle parent kind column row x y
# width height name", the rectangle in window coordinates. Tests take every
# place they click or read from here, so they pass whatever fonts the machine has.
layout="$work/layout"

# component KIND NAME [ROW]: the report's line of the first component of that
# kind created with that name (in that grid row).
component() {
  local line
  line=$(awk -v kind="$1" -v name="$2" -v row="${3:-}" '
    { rest = $0; for (i = 1; i <= 9; i++) sub(/^[^ ]* /, "", rest) }
    $3 == kind && rest == name && (row == "" || $5 == row) { print; exit }' "$layout" 2>/dev/null)
  [ -n "$line" ] || { echo "FAILED: no $1 \"$2\" in the layout report" >&2; return 1; }
  echo "$line"
}
# child_of KIND PARENT_NAME: the line of the first component of that kind
# whose parent was created with that name.
child_of() {
  local parent line
  parent=$(awk -v name="$2" '{ rest = $0; for (i = 1; i <= 9; i++) sub(/^[^ ]* /, "", rest) }
    rest == name { print $1; exit }' "$layout" 2>/dev/null)
  line=$(awk -v kind="$1" -v parent="$parent" '$3 == kind && $2 == parent { print; exit }' "$layout" 2>/dev/null)
  [ -n "$parent" ] && [ -n "$line" ] || { echo "FAILED: no $1 in \"$2\" in the layout report" >&2; return 1; }
  echo "$line"
}
# grid_cell PARENT_NAME COLUMN ROW: the line of the component in that grid
# cell of the component created with that name.
grid_cell() {
  local parent line
  parent=$(awk -v name="$1" '{ rest = $0; for (i = 1; i <= 9; i++) sub(/^[^ ]* /, "", rest) }
    rest == name { print $1; exit }' "$layout" 2>/dev/null)
  line=$(awk -v parent="$parent" -v column="$2" -v row="$3" \
    '$2 == parent && $4 == column && $5 == row { print; exit }' "$layout" 2>/dev/null)
  [ -n "$parent" ] && [ -n "$line" ] || { echo "FAILED: no cell $2,$3 in \"$1\" in the layout report" >&2; return 1; }
  echo "$line"
}
# centre KIND NAME [ROW]: "x y", the middle of the component.
centre() { component "$@" | awk '{ print $6 + int($8 / 2), $7 + int($9 / 2) }'; }
# area LINE LEFT TOP WIDTH HEIGHT: a part of the component on that report line
# as an ImageMagick crop; LEFT and TOP from its corner, a WIDTH or HEIGHT of 0
# up to the component's far edge less LEFT or TOP.
area() {
  echo "$1" | awk -v l="$2" -v t="$3" -v w="$4" -v h="$5" '{
    if (w == 0) w = $8 - 2 * l; if (h == 0) h = $9 - 2 * t
    printf "%dx%d+%d+%d\n", w, h, $6 + l, $7 + t }'
}
# click_on KIND NAME [ROW]: a left click in the middle of the component.
click_on() {
  local at
  at=$(centre "$@")
  # shellcheck disable=SC2086
  xdotool mousemove --window "$window" $at click 1
  sleep 0.5
}
# choose_in_menu N: waits up to 30 s for the popup menu the last click opened
# (a second window of the program on screen), picks its Nth entry (from 1)
# with the keyboard, and waits up to 30 s for the menu to close. Keys sent
# before the menu is up would be lost on a loaded machine.
program_windows() { xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l; }
choose_in_menu() {
  local _
  for _ in $(seq 300); do [ "$(program_windows)" -gt 1 ] && break; sleep 0.1; done
  [ "$(program_windows)" -gt 1 ] || fail "no menu opened"
  # shellcheck disable=SC2046
  xdotool key $(printf 'Down %.0s' $(seq "$1")) Return
  for _ in $(seq 300); do [ "$(program_windows)" -le 1 ] && return 0; sleep 0.1; done
  fail "the menu did not close after entry $1"
}
# Waits up to 60 s for the first layout report.
# wait_until SECONDS COMMAND...: true once the command succeeds, polled every
# tenth of a second; the command's own answer after the last try.
wait_until() {
  local tenths=$(($1 * 10))
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

wait_for_layout() {
  for _ in $(seq 600); do [ -s "$layout" ] && return 0; sleep 0.1; done
  fail "the program wrote no layout report"
}
