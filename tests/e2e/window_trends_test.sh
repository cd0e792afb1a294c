#!/usr/bin/env bash
# qm4200 --demo in a real X server (Xvfb), driven like a user: "demo bus" is
# picked, "Search" is clicked, the modules found are polled, and the "Trends"
# tab is clicked. Each of the three plots then draws a line in each row's
# colour (modules 3, 6 and 17 in rows 1, 2 and 3) inside its frame, away from
# its legend, and the table's page is no longer shown. Optionally polls on for
# SECONDS more and saves a screenshot.
#   window_trends_test.sh QM4200 [SCREENSHOT.png [SECONDS]]
set -euo pipefail
program=$(realpath "$1")
screenshot=${2:-}
seconds=${3:-0}
source "$(dirname "$0")/window_session.sh"

(cd "$work" && exec "$program" --demo --trace --layout-file "$layout" -platform xcb \
  >"$work/out" 2>"$work/err") &
app_pid=$!

find_window
wait_for_layout
click_on Button "COM Port"
choose_in_menu 2
for _ in $(seq 300); do grep -q "^Successful opening comport" "$work/out" && break; sleep 0.1; done
grep -q "^Successful opening comport" "$work/out" || fail "the demo bus was not opened"
click_on Button Search
for module in 03 06 11; do
  for _ in $(seq 1200); do
    grep -q "mb_read_reg: $module 03 02 0B 00 01 .* (okay)" "$work/err" && break
    sleep 0.1
  done
  grep -q "mb_read_reg: $module 03 02 0B 00 01 .* (okay)" "$work/err" || fail "module 0x$module is not polled"
done
echo "modules 3, 6 and 17 found and polled"

click_on Button Trends
# The lines' part of a plot: right of its value texts, under its legend, over
# its time texts (each one text line, at most 20 pixels high, the value texts
# at most 60 pixels wide).
lines_area() {
  component Plot "$1" | awk '{ printf "%dx%d+%d+%d\n", $8 - 62, $9 - 42, $6 + 60, $7 + 21 }'
}
# Whether the window shows the colour (r,g,b) in that area. grep reads the
# whole histogram (no -q): under pipefail, import cut off by an early match
# would count as the colour missing.
shows_colour() {
  import -window "$window" -crop "$1" +repage -format %c histogram:info:- | grep "($2)" >/dev/null
}
# Rows 1, 2 and 3 are red, green and blue; the first bucket closes within 5 s.
for plot in "Vout (V)" "Iout (A)" "MaxTemp (deg C)"; do
  for colour in 250,0,0 0,250,0 0,0,250; do
    for _ in $(seq 150); do
      shows_colour "$(lines_area "$plot")" "$colour" && break
      sleep 0.1
    done
    shows_colour "$(lines_area "$plot")" "$colour" || fail "no line in ($colour) in the \"$plot\" plot"
  done
done
echo "each plot draws a line per module in its row's colour"
# The table's first marker cell (row 1, red) is hidden with its page.
marker=$(area "$(grid_cell Modules 0 1)" 2 2 4 4)
! shows_colour "$marker" 250,0,0 || fail "the table still shows behind the Trends tab"

if [ -n "$screenshot" ]; then
  sleep "$seconds"
  import -window "$window" "$screenshot"
fi

end_program
echo "PASSED"
