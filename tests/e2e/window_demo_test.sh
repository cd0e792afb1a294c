#!/usr/bin/env bash
# qm4200 --demo in a real X server (Xvfb), driven like a user: the window with
# the exact title appears, "demo bus" is picked in the "COM Port" menu, "Search"
# is clicked, and the modules found are polled. Optionally saves a screenshot.
#   window_demo_test.sh QM4200 [SCREENSHOT.png]
set -euo pipefail
program=$(realpath "$1")
screenshot=${2:-}
source "$(dirname "$0")/window_session.sh"

(cd "$work" && exec "$program" --demo -platform xcb >"$work/out" 2>"$work/err") &
app_pid=$!

find_window
xwininfo -id "$window" | grep -qF "\"$title\"" || fail "the title is not exact"
echo "window \"$title\" shown"

# The settings row's first two buttons: "COM Port", then "Search" right of it.
com_x=37 com_y=61 search_x=142
xdotool mousemove --window "$window" "$com_x" "$com_y" click 1
sleep 0.5
# The menu: "not connected", then "demo bus".
xdotool key Down Down Return
sleep 0.5
grep -q "^Successful opening comport" "$work/out" || fail "the demo bus was not opened"
xdotool mousemove --window "$window" "$search_x" "$com_y" click 1

# The search probes 99 addresses (7 s on an idle machine, much longer in a
# sanitizer build beside other tests); then polling reads the found modules'
# output voltage (523).
for module in 03 06 11; do
  for _ in $(seq 1200); do
    grep -q "mb_read_reg: $module 03 02 0B 00 01 .* (okay)" "$work/err" && break
    sleep 0.1
  done
  grep -q "mb_read_reg: $module 03 02 0B 00 01 .* (okay)" "$work/err" || fail "module 0x$module is not polled"
done
echo "modules 3, 6 and 17 found and polled"
# Another polling cycle, so every row shows its readings.
[ -z "$screenshot" ] || { sleep 4; import -window "$window" "$screenshot"; }

end_program
echo "PASSED"
