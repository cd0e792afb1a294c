#!/usr/bin/env bash
# qm4200 --demo in a real X server (Xvfb), driven from the keyboard where a
# user can: Tab from "COM Port" to "Single" and Space ticks it, F5 searches;
# a number typed into the Vset field after Ctrl+A stays in view after Enter;
# then an upload of target 's' through the upgrade panel, slowed to a serial
# line's pace, during which Ctrl+Q asks first (the question box's text is the
# upload's risk) and Escape keeps the window; once every block is in, Ctrl+Q
# closes the window at once, with no question.
# SCREENSHOTS, a folder, when given, receives setpoint-after-enter.png and
# close-question.png.
#   window_keyboard_test.sh QM4200 [SCREENSHOTS]
set -euo pipefail
program=$(realpath "$1")
shots=${2:+$(realpath -m "$2")}
source "$(dirname "$0")/window_session.sh"

# A serial line's pace with some processing per reply: the 64 blocks of the
# sample image take seconds, not milliseconds.
mkdir "$work/run"
(cd "$work/run" && QM4200_UPGRADE_PASSWORD=KWLM exec "$program" \
  --demo-sim "--wire-baud 19200 --proc-ms 40" --trace --layout-file "$layout" \
  -platform xcb >"$work/out" 2>"$work/err") &
app_pid=$!

find_window
wait_for_layout

traced() { grep -q "$1" "$work/err"; }
data_lines() { grep -c "| Data" "$work/err" || true; }
blocks_sent() { [ "$(data_lines)" -ge "$1" ]; }
question_up() { [ "$(program_windows)" -gt 1 ]; }
question_gone() { [ "$(program_windows)" -le 1 ]; }
running() { kill -0 "$app_pid" 2>/dev/null; }
# The darkest shade in a part of the window: 1 when it is all white.
darkest() { import -window "$window" -crop "$1" +repage -format '%[fx:minima]' info:; }
has_ink() { local shade; shade=$(darkest "$1") && [ -n "$shade" ] && [ "$shade" != 1 ]; }
ended() { ! running; }
# Keys go to the window with the input focus: the program's main window.
keys() {
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  xdotool key --delay 100 "$@"
  sleep 0.3
}

# The port menu with the mouse: "not connected", then "demo bus". The click
# leaves the focus on "COM Port".
click_on Button "COM Port"
choose_in_menu 2
wait_until 30 grep -q "^Successful opening comport" "$work/out" || fail "the demo bus was not opened"

# Tab: "Search", then "Single", which Space ticks; F5 searches for one module.
keys Tab Tab space F5
wait_until 120 traced "mb_read_reg: 03 03 02 0B 00 01 .* (okay)" || fail "F5 did not search (module 3 is not polled)"
echo "Tab, Space and F5 searched for one module"

# The search wrote 53.500 into the Vset field; Ctrl+A, 52 and Enter leave 52
# in view (a field that took the line break would show an empty line). The
# field's ground is pale yellow: any dark pixel is its text.
vset_field=$(area "$(grid_cell Settings 6 0)" 3 3 0 0)
wait_until 30 has_ink "$vset_field" || fail "the search's fill does not show in the Vset field"
# shellcheck disable=SC2046
xdotool mousemove --window "$window" $(grid_cell Settings 6 0 | awk '{ print $6 + 10, $7 + int($9 / 2) }') click 1
# Tab then takes the focus on, so no caret is taken for text.
keys ctrl+a 5 2 Return Tab
has_ink "$vset_field" || fail "the Vset field looks empty after Enter"
[ -z "$shots" ] || { mkdir -p "$shots" && import -window "$window" "$shots/setpoint-after-enter.png"; }
echo "the Vset field shows 52 after Enter"

# Manager mode for module 3, the sample package, target 's' (the second entry).
click_on Button Actions 1
choose_in_menu 3
wait_until 60 traced "send request: 03 06 05 E4 73 01 " || fail "no upgrade-mode request to module 3"
click_on Button file
choose_in_menu 1
wait_until 60 test -s "$work/run/manifest.txt" || fail "the package's manifest was not read"
click_on Button target
choose_in_menu 2
# "program": a 10 s erase wait, then the blocks.
click_on Button upgrade
choose_in_menu 3
wait_until 120 blocks_sent 1 || fail "the upload did not start"

# Ctrl+Q mid-upload: the question, whose text names the upload; Escape is no.
# The simulator's pace is slept, so the 63 blocks left take at least about 7 s
# however loaded the machine is; the key is sent at once. A box that shows at
# all proves the upload was under way: nothing else is at risk here.
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key ctrl+q
wait_until 30 question_up || fail "Ctrl+Q during the upload asked nothing"
box=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -v "^$window\$" | head -1)
[ -n "$box" ] || fail "no question box"
[ -z "$shots" ] || { mkdir -p "$shots" && import -window root "$shots/close-question.png"; }
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Escape
wait_until 30 question_gone || fail "the question box did not close on Escape"
running || fail "the window closed although the answer was no"
echo "Ctrl+Q during the upload asked, and no kept the window"

# Once the image is in, nothing is at risk: Ctrl+Q closes at once.
wait_until 120 traced "cmdData: status=0xC0 seq=64" || fail "$(data_lines) blocks acknowledged of 64"
keys ctrl+q
wait_until 30 ended || fail "Ctrl+Q with nothing at risk did not close the window"
if grep -q "ThreadSanitizer\|AddressSanitizer\|LeakSanitizer\|runtime error:" "$work/err"; then
  echo "FAILED: a sanitizer reported while the program ran"
  grep -m1 -A30 "Sanitizer\|runtime error:" "$work/err"
  exit 1
fi
app_pid=0
echo "Ctrl+Q after the upload closed the window at once"
echo "PASSED"
