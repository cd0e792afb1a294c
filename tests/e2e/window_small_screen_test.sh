#!/usr/bin/env bash
# qm4200 --demo on a screen of 1024 x 600 (Xvfb): the window keeps to the
# screen with the settings row and the upgrade panel in view (the modules
# table and the console give way), no caption of a button or check box is cut
# or touches its edge, and the window follows the user's resizing, the height
# it gains or loses going to the console and the table. The places come from
# the program's own layout report; a screenshot is saved when asked.
#   window_small_screen_test.sh QM4200 [SCREENSHOT.png]
set -euo pipefail
program=$(realpath "$1")
shot=${2:-}
screen=1024x600x24
source "$(dirname "$0")/window_session.sh"

(cd "$work" && exec "$program" --demo --layout-file "$layout" -platform xcb \
  >"$work/out" 2>"$work/err") &
app_pid=$!
find_window
wait_for_layout

# The window's client area on the screen, and the height of its content in
# the last report (line 1 is the window).
geometry() { xdotool getwindowgeometry --shell "$window"; }
window_height() { awk 'NR == 1 { print $9 }' "$layout"; }
# bottom KIND NAME: the lowest pixel row of the component, in the window.
bottom() { component "$@" | awk '{ print $7 + $9 }'; }
eval "$(geometry)"
[ "$((Y + HEIGHT))" -le 600 ] || fail "the window (y $Y, height $HEIGHT) runs off the 600-pixel screen"
[ "$((X + WIDTH))" -le 1024 ] || fail "the window (x $X, width $WIDTH) runs off the 1024-pixel screen"
for part in "Panel Settings" "Panel Data"; do
  # shellcheck disable=SC2086
  at=$(bottom $part)
  [ "$at" -le "$HEIGHT" ] || fail "the $part panel ends at $at, under the window's $HEIGHT pixels"
done
console=$(component Edit text | awk '{ print $9 }')
table=$(component Panel Modules | awk '{ print $9 }')
[ "$console" -lt 200 ] || fail "the console kept its 200 pixels on a short screen"
echo "settings row and upgrade panel in a ${WIDTH}x${HEIGHT} window; table $table and console $console pixels tall"

# captions_clear: every caption of the Data tab's buttons and check boxes
# keeps clear of its edges: no dark (text) pixel in the 3 columns inside a
# button's bevel at either side, or in a check box's last 3 columns.
import -window "$window" "$work/window.png"
dark_in() {
  convert "$work/window.png" -crop "$1" +repage -colorspace gray -threshold 35% -negate \
    -format "%[fx:round(mean*w*h)]" info: 2>"$work/convert.err" && [ ! -s "$work/convert.err" ]
}
captions_clear() {
  local name kind line cut cuts dark
  while IFS='|' read -r kind name; do
    line=$(component "$kind" "$name")
    if [ "$kind" = Button ]; then
      cuts=$(echo "$line" | awk '{ printf "3x%d+%d+%d 3x%d+%d+%d\n", $9 - 6, $6 + 2, $7 + 3, $9 - 6, $6 + $8 - 5, $7 + 3 }')
    else
      cuts=$(echo "$line" | awk '{ printf "3x%d+%d+%d\n", $9, $6 + $8 - 3, $7 }')
    fi
    for cut in $cuts; do
      dark=$(dark_in "$cut") || fail "no pixels of $kind \"$name\" at $cut"
      [ "$dark" = 0 ] || fail "the caption of $kind \"$name\" reaches its edge ($dark dark pixels at $cut)"
    done
  done <<LIST
Button|Data
Button|Trends
Button|Health
Button|COM Port
Button|Search
Button|Clear Window
Button|Vset
Button|Vcmd
Button|file
Button|target
Button|upgrade
CheckButton|Single
CheckButton|Log
LIST
}
captions_clear
echo "no caption reaches its edge"
[ -z "$shot" ] || import -window root "$shot"

# The user's resizing: the layout follows, the upgrade panel stays in view,
# the console and the table take the difference.
resize_to() {
  xdotool windowsize "$window" "$1" "$2"
  for _ in $(seq 300); do [ "$(window_height)" = "$2" ] && return 0; sleep 0.1; done
  fail "no layout at the height $2 the window was resized to (last $(window_height))"
}
resize_to 900 460
short_console=$(component Edit text | awk '{ print $9 }')
short_table=$(component Panel Modules | awk '{ print $9 }')
[ "$(bottom Panel Data)" -le 460 ] || fail "the upgrade panel under a 460-pixel window"
resize_to 900 580
tall_console=$(component Edit text | awk '{ print $9 }')
tall_table=$(component Panel Modules | awk '{ print $9 }')
[ "$(bottom Panel Data)" -le 580 ] || fail "the upgrade panel under a 580-pixel window"
[ "$tall_console" -gt "$short_console" ] && [ "$tall_table" -gt "$short_table" ] ||
  fail "the console ($short_console to $tall_console) and table ($short_table to $tall_table) did not grow with the window"
echo "resized from 460 to 580 pixels: console $short_console to $tall_console, table $short_table to $tall_table"

end_program
echo "PASSED"
