#!/usr/bin/env bash
# qm4200 --demo in a real X server (Xvfb), driven like a user: the window with
# the exact title appears, "demo bus" is picked in the "COM Port" menu, "Search"
# is clicked, and the modules found are polled; after "not connected" their
# readings turn grey. Optionally saves a screenshot.
#   window_demo_test.sh QM4200 [SCREENSHOT.png]
set -euo pipefail
program=$(realpath "$1")
screenshot=${2:-}
source "$(dirname "$0")/window_session.sh"

(cd "$work" && exec "$program" --demo --trace --layout-file "$layout" -platform xcb \
  >"$work/out" 2>"$work/err") &
app_pid=$!

find_window
wait_for_layout
# grep reads to the end (no -q): under pipefail, a writer cut off by an early
# match would count as a failure.
xwininfo -id "$window" | grep -F "\"$title\"" >/dev/null || fail "the title is not exact"
echo "window \"$title\" shown"

click_on Button "COM Port"
# The menu: "not connected", then "demo bus".
choose_in_menu 2
for _ in $(seq 300); do grep -q "^Successful opening comport" "$work/out" && break; sleep 0.1; done
grep -q "^Successful opening comport" "$work/out" || fail "the demo bus was not opened"
click_on Button Search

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

# "not connected": polling stops, and row 1's readings (here its Vout cell,
# beside its text) turn grey while they keep their numbers. The cell is looked
# up each time: the port button's new caption may widen the window.
cell_colour() {
  local vout
  vout=$(area "$(grid_cell Modules 6 1)" 2 2 1 1)
  import -window "$window" -crop "$vout" +repage -format '%[pixel:p{0,0}]' info:
}
[ "$(cell_colour)" != "srgb(180,180,180)" ] || fail "row 1's readings are grey while polled"
click_on Button "COM Port"
choose_in_menu 1
for _ in $(seq 300); do
  [ "$(cell_colour)" = "srgb(180,180,180)" ] && break
  sleep 0.1
done
[ "$(cell_colour)" = "srgb(180,180,180)" ] || fail "row 1's readings are not grey after \"not connected\""
echo "readings grey after \"not connected\""

end_program
echo "PASSED"
