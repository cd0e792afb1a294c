#!/usr/bin/env bash
# The Windows window program under Wine: qm4200.exe in a fresh Wine prefix (a
# scratch folder), on an Xvfb display of its own, inside a Wine desktop (with
# no window manager, only Wine's desktop draws a title bar). Passes when the
# main window with its exact title is on screen and the program is still
# running a moment later, and the program ends when the window's close box is
# clicked; takes a screenshot of the window (before the close) if asked to.
#
#   tests/windows_build/window_under_wine.sh QM4200_EXE [SCREENSHOT.png]
#
# QM4200_WINE_DESKTOP sets the desktop's size (default 1000x760), QM4200_WINE_DPI
# the screen's DPI (the prefix's LogPixels; default Wine's, 96).
# Needs wine, Xvfb, xdotool, xwininfo and ImageMagick's import.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 QM4200_EXE [SCREENSHOT.png]" >&2
  exit 2
fi
exe=$(realpath "$1")
shot=${2:+$(realpath -m "$2")}
desktop=${QM4200_WINE_DESKTOP:-1000x760}
dpi=${QM4200_WINE_DPI:-}
title="Velmora - ModBus GUI (v1.3)"
# The same as an anchored regular expression, for xdotool.
title_pattern="^$(printf '%s' "$title" | sed 's/[][().*^$+?{}|\\]/\\&/g')\$"

work=$(mktemp -d)
x_pid=0
# Every process of this run carries this in its environment, so the clean-up
# finds the Wine processes that outlive the wineserver by their ids.
export QM4200_WINE_RUN="window-$$-$RANDOM"
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

# The ids of this run's processes still running.
run_pids() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    if grep -qz "^QM4200_WINE_RUN=$QM4200_WINE_RUN\$" "$environ" 2>/dev/null; then
      pid=${environ#/proc/}
      echo "${pid%/environ}"
    fi
  done
}

cleanup() {
  wineserver -k 2>/dev/null || true
  sleep 0.5
  local pids
  pids=$(run_pids)
  if [ -n "$pids" ]; then kill -9 $pids 2>/dev/null || true; fi
  if [ "$x_pid" -ne 0 ]; then kill "$x_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  if [ -s "$work/wine.log" ]; then echo "--- wine's output (last lines)"; tail -5 "$work/wine.log"; fi
  exit 1
}

# An Xvfb on a display number it picks itself among the free ones, written
# once it accepts clients (-displayfd); -noreset keeps it from starting over
# whenever its last client leaves. The file is made first: the server's shell
# opens it only when it gets to run, maybe after the loop below reads it.
: >"$work/display"
# The screen holds the desktop, however large it is asked to be.
screen_width=$(( ${desktop%x*} + 40 > 1280 ? ${desktop%x*} + 40 : 1280 ))
screen_height=$(( ${desktop#*x} + 40 > 900 ? ${desktop#*x} + 40 : 900 ))
Xvfb -displayfd 3 -screen 0 "${screen_width}x${screen_height}x24" -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
x_pid=$!
# A loaded machine may take seconds to bring the server up.
display=""
for _ in $(seq 1200); do
  display=$(tr -dc 0-9 <"$work/display")
  [ -n "$display" ] && break
  kill -0 "$x_pid" 2>/dev/null || break
  sleep 0.05
done
[ -n "$display" ] || fail "Xvfb did not come up within 60 s: $(tail -3 "$work/xvfb.log")"
export DISPLAY=":$display"

if ! wineboot --init >"$work/wineboot.log" 2>&1; then
  tail -5 "$work/wineboot.log"
  fail "wineboot could not make the prefix"
fi
wineserver -w
if [ -n "$dpi" ]; then
  # Wine reads it when its server starts.
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    >>"$work/wineboot.log" 2>&1 || fail "could not set the DPI"
  wineserver -k 2>/dev/null || true
  wineserver -w
fi
# Wine uses its own fonts (the title bar's buttons among them) only from the
# prefix's font folder.
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"

# From an empty folder: no packages to list.
mkdir "$work/run"
(cd "$work/run" && exec wine explorer "/desktop=qm4200,$desktop" "$exe") >"$work/wine.log" 2>&1 &

window=""
for _ in $(seq 600); do
  window=$(xdotool search --name "$title_pattern" 2>/dev/null | head -1 || true)
  if [ -n "$window" ] && xwininfo -id "$window" | grep "Map State: IsViewable" >/dev/null; then break; fi
  window=""
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled \"$title\" within 60 s"
[ "$(xdotool getwindowname "$window")" = "$title" ] || fail "the window's title is \"$(xdotool getwindowname "$window")\""

# Still there a moment later (the worker has started, the packages are listed):
# a program that ends soon after it shows its window is caught here; a busy
# machine can only make it end later, never make a running one seem gone.
sleep 2
xwininfo -id "$window" >/dev/null 2>&1 || fail "the window went away"
# Whether the program runs: a process of this run started from the program's file.
program_running() {
  local pid
  for pid in $(run_pids); do
    # Read to the end at every step: under pipefail, a writer cut off early
    # (by head, or by grep -q) would count as a failure.
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | sed -n 1p | grep -F "$(basename "$exe")" >/dev/null; then
      return 0
    fi
  done
  return 1
}
program_running || fail "$(basename "$exe") ended"
geometry=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
echo "window \"$title\" shown, $geometry, on a $desktop Wine desktop"

# Where a window is on the screen: x y width height.
geometry_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}

if [ -n "$shot" ]; then
  # The window as the user sees it, title bar included: its part inside the
  # Wine desktop.
  desk=$(xdotool search --name "^qm4200 - Wine desktop\$" | head -1)
  [ -n "$desk" ] || fail "no Wine desktop window"
  read -r x y w h < <(geometry_of "$window")
  read -r dx dy dw dh < <(geometry_of "$desk")
  left=$((x > dx ? x : dx)); top=$((y > dy ? y : dy))
  right=$((x + w < dx + dw ? x + w : dx + dw)); bottom=$((y + h < dy + dh ? y + h : dy + dh))
  import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$shot"
  echo "screenshot: $shot ($(identify -format '%wx%h' "$shot"))"
fi

# The close box, at the right end of the title bar, clicked with the pointer:
# the window closes, the worker stops and the program ends.
read -r x y w h < <(geometry_of "$window")
xdotool mousemove "$((x + w - 12))" "$((y + 11))" click 1
for _ in $(seq 300); do
  program_running || break
  sleep 0.1
done
program_running && fail "still running 30 s after its close box was clicked"
echo "closed with its close box"
