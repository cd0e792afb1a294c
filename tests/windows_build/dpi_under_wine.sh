#!/usr/bin/env bash
# The Win32 window at 96, 120 and 144 DPI under Wine: for each, a Wine prefix
# of its own with that DPI (LogPixels, which Wine reads from HKCU\Control
# Panel\Desktop) and a virtual desktop of a 1024 x 768 screen at that DPI, on
# one Xvfb display; the window's placement tests run there (every component
# where the tree placed it and clear of its neighbours, every caption whole,
# text and given sizes scaled to the DPI). The small-screen test is left out:
# its 1024 x 560 work area is a 96 DPI screen's.
#
#   tests/windows_build/dpi_under_wine.sh BUILD_DIR     (a Windows build)
#
# Prints PASSED or FAILED per DPI; the exit status is 0 when all passed. The
# test programs' output stays in BUILD_DIR/wine-dpi-logs.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/tests/kit/window_win32_tests.exe" ]; then
  echo "usage: $0 BUILD_DIR   (a Windows build with tests/kit/window_win32_tests.exe)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
tests=$build/tests/kit/window_win32_tests.exe
for tool in wine wineserver wineboot Xvfb; do
  if ! command -v "$tool" >/dev/null; then
    echo "dpi_under_wine: $tool is missing (scripts/install-windows-deps.sh installs it)" >&2
    exit 2
  fi
done
logs=$build/wine-dpi-logs
rm -rf "$logs"
mkdir -p "$logs"
work=$(mktemp -d /tmp/qm4200-dpi-XXXXXX)
x_pid=0
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="

stop_wine() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
}
cleanup() {
  if [ -n "${WINEPREFIX:-}" ]; then stop_wine; fi
  if [ "$x_pid" -ne 0 ]; then kill "$x_pid" 2>/dev/null; wait "$x_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Room for the largest desktop (144 DPI: 1536 x 1152).
: >"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
x_pid=$!
display=""
for _ in $(seq 1200); do
  display=$(tr -dc 0-9 <"$work/display")
  [ -n "$display" ] && break
  kill -0 "$x_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$display" ]; then
  echo "dpi_under_wine: Xvfb did not come up: $(tail -3 "$work/xvfb.log")" >&2
  exit 1
fi
export DISPLAY=":$display"

status=0
for dpi in 96 120 144; do
  export WINEPREFIX=$work/prefix-$dpi
  log=$logs/window_win32_tests-$dpi.log
  if ! wineboot -i >"$logs/wineboot-$dpi.log" 2>&1; then
    echo "  $dpi DPI: FAILED (wineboot: $(tail -1 "$logs/wineboot-$dpi.log"))"
    status=1
    continue
  fi
  desktop="$((1024 * dpi / 96))x$((768 * dpi / 96))"
  {
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$desktop" /f
  } >>"$logs/wineboot-$dpi.log" 2>&1
  # Read when the server starts again.
  stop_wine
  (cd "$work" && QM4200_TEST_DPI=$dpi wine "$tests" \
    --gtest_filter='-Win32WindowOnASmallScreen.*') >"$log" 2>&1
  code=$?
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log" | tail -1)
  if [ "$code" -eq 0 ] && [ "${passed:-0}" -gt 0 ] && ! grep -q '^\[  FAILED  \]' "$log"; then
    echo "  $dpi DPI ($desktop desktop): PASSED, $passed tests"
  else
    echo "  $dpi DPI ($desktop desktop): FAILED (exit $code)"
    grep -E '^\[  FAILED  \]|Failure|Expected|Which is' "$log" | head -20 | sed 's/^/    /'
    status=1
  fi
  stop_wine
done
exit "$status"
