#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, in a Wine prefix made for this run
# in a temporary folder (removed at the end), in three parts:
#   unit  the core's unit tests built for Windows (BUILD_DIR/tests/windows_build) and the
#         window kit's (BUILD_DIR/tests/kit)
#   port  the Win32 serial port on two COM ports that Wine maps to the two ends
#         of a pseudo-terminal pair (socat), and on one whose reads end at once
#   e2e   qm4200-cli.exe against the Linux bus simulator on a pseudo-terminal
#         mapped to COM5 (the harness and the simulator are built for Linux in
#         build/windows-host)
# Each part says PASSED or FAILED; the exit status is 0 when all passed. The
# programs' output stays in BUILD_DIR/wine-test-logs.
#
#   tests/windows_build/run-windows-tests.sh build/windows    (after ./build-windows.sh)
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD_DIR   (the Windows build, e.g. build/windows)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
tests=$build/tests/windows_build
cli=$build/src/app/qm4200-cli.exe
host=${QM4200_WINDOWS_HOST_BUILD:-$root/build/windows-host}

for tool in wine wineserver wineboot socat zip cmake; do
  if ! command -v "$tool" >/dev/null; then
    echo "run-windows-tests: $tool is missing (scripts/install-windows-deps.sh installs it)" >&2
    exit 2
  fi
done
if [ ! -x "$cli" ] || [ ! -x "$tests/win32_serial_port_tests.exe" ]; then
  echo "run-windows-tests: no Windows build in $build (run ./build-windows.sh)" >&2
  exit 2
fi

started=$(date +%s)
wine=$(command -v wine)
wineserver=$(command -v wineserver)

# Every program's output, kept after the run in the build folder.
logs=$build/wine-test-logs
rm -rf "$logs"
mkdir -p "$logs"

# The Linux side of the end-to-end part: the simulator and the harness.
echo "== Building the simulator and the Wine harness for Linux in $host"
if ! { cmake -S "$root" -B "$host" -DQM4200_WINDOWS_HOST=ON -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$host" -j"$(nproc)"; } >"$logs/host-build.log" 2>&1; then
  echo "run-windows-tests: the Linux side did not build:" >&2
  tail -30 "$logs/host-build.log" >&2
  exit 1
fi

scratch=$(mktemp -d /tmp/qm4200-wine-XXXXXX)
export WINEPREFIX=$scratch/prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer asked for while the prefix is made; no window on a display.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY

socat_pid=
stop_wine() {
  "$wineserver" -k 2>/dev/null
  "$wineserver" -w 2>/dev/null
}
cleanup() {
  # Wine goes before the far sides of its pseudo-terminals.
  stop_wine
  if [ -n "$socat_pid" ]; then
    kill "$socat_pid" 2>/dev/null
    wait "$socat_pid" 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== Making a Wine prefix in $WINEPREFIX"
part_start=$(date +%s)
if ! wineboot -i >"$logs/wineboot.log" 2>&1; then
  echo "run-windows-tests: wineboot failed:" >&2
  tail -20 "$logs/wineboot.log" >&2
  exit 1
fi
# The window kit's tests make real windows: Wine's null display driver gives
# them windows, menus and mouse capture without a display.
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$logs/wineboot.log" 2>&1
stop_wine
echo "Wine prefix made in $(($(date +%s) - part_start)) s"

declare -A part_result
passed_total=0
failed_total=0

# The counts GoogleTest printed at the end of log: "passed failed skipped".
counts() {
  local passed failed skipped
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$1" | tail -1)
  failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:.*/\1/p' "$1" | tail -1)
  skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:.*/\1/p' "$1" | tail -1)
  echo "${passed:-0} ${failed:-0} ${skipped:-0}"
}

# Judges the GoogleTest program that wrote log and ended with status: it passed
# when it ran tests and none failed or was skipped (every test here can run).
# Adds its counts to the totals and prints them, with the failures if any.
judge() {
  local name=$1 log=$2 status=$3 passed failed skipped
  read -r passed failed skipped < <(counts "$log")
  passed_total=$((passed_total + passed))
  if [ "$status" -eq 0 ] && [ "$failed" -eq 0 ] && [ "$skipped" -eq 0 ] && [ "$passed" -gt 0 ]; then
    printf '  %-28s %4d passed\n' "$name" "$passed"
    return 0
  fi
  # A program that ended without its counts failed as a whole.
  local lost=$(( failed + skipped > 0 ? failed + skipped : 1 ))
  failed_total=$((failed_total + lost))
  printf '  %-28s %4d passed, %d failed, %d skipped (exit %d)\n' "$name" "$passed" "$failed" \
    "$skipped" "$status"
  grep -E '^\[  (FAILED|SKIPPED) +\]|Failure|Expected|Which is' "$log" | head -40 | sed 's/^/    /'
  [ "$passed" -eq 0 ] && [ "$failed" -eq 0 ] && tail -20 "$log" | sed 's/^/    /'
  return 1
}

# Runs one GoogleTest program under Wine and judges it.
run_gtest() {
  local name=$1 exe=$2
  shift 2
  "$wine" "$exe" "$@" >"$logs/$name.log" 2>&1
  judge "$name" "$logs/$name.log" $?
}

# The programs' scratch files stay in the run's own folder.
cd "$scratch"

# Cases that are Linux's own: they run Info-ZIP's /usr/bin/zip through the
# shell, or make a symbolic link.
declare -A unit_filter=(
  [packages_tests]="-InfoZipPackageTest.*:ManifestTest.PackageMadeByInfoZip:PackageListTest.FirstTenNamesInByteOrder"
)

echo "== 1/3 unit: the unit tests built for Windows"
part_start=$(date +%s)
part_result[unit]=PASSED
for exe in "$tests"/*_tests.exe "$build"/tests/kit/*_tests.exe; do
  [ -e "$exe" ] || continue
  name=$(basename "$exe" .exe)
  [ "$name" = win32_serial_port_tests ] && continue
  filter=()
  if [ -n "${unit_filter[$name]:-}" ]; then
    filter=(--gtest_filter="${unit_filter[$name]}")
  fi
  run_gtest "$name" "$exe" "${filter[@]}" || part_result[unit]=FAILED
done
echo "unit: ${part_result[unit]} in $(($(date +%s) - part_start)) s"

echo "== 2/3 port: the Win32 serial port on COM ports mapped to pseudo-terminals"
part_start=$(date +%s)
part_result[port]=FAILED
socat pty,raw,echo=0,link="$scratch/line-a" pty,raw,echo=0,link="$scratch/line-b" \
  >"$logs/socat.log" 2>&1 &
socat_pid=$!
for _ in $(seq 100); do
  [ -e "$scratch/line-a" ] && [ -e "$scratch/line-b" ] && break
  sleep 0.05
done
# Wine is given the terminals themselves (/dev/pts/N) in its Ports key, never
# a link in its dosdevices folder, which it would turn into the machine's own
# serial port.
line_a=$(readlink -f "$scratch/line-a")
line_b=$(readlink -f "$scratch/line-b")
mapped=yes
for mapping in "COM7=$line_a" "COM12=$line_b" "COM13=/dev/null"; do
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v "${mapping%%=*}" /d "${mapping#*=}" /f \
    >>"$logs/reg.log" 2>&1 || mapped=no
done
# Wine reads the port map when its server starts.
stop_wine
if [ "$mapped" = yes ] && [ -c "$line_a" ] && [ -c "$line_b" ]; then
  export QM4200_TEST_COM_PORTS=COM7,COM12 QM4200_TEST_HASTY_PORT=COM13
  run_gtest win32_serial_port_tests "$tests/win32_serial_port_tests.exe" && part_result[port]=PASSED
  unset QM4200_TEST_COM_PORTS QM4200_TEST_HASTY_PORT
else
  echo "  the COM ports could not be mapped:"
  cat "$logs/reg.log" "$logs/socat.log" | sed 's/^/    /'
  failed_total=$((failed_total + 1))
fi
stop_wine
kill "$socat_pid" 2>/dev/null
wait "$socat_pid" 2>/dev/null
socat_pid=
echo "port: ${part_result[port]} in $(($(date +%s) - part_start)) s"

echo "== 3/3 e2e: qm4200-cli.exe against the bus simulator on COM5"
part_start=$(date +%s)
part_result[e2e]=FAILED
QM4200_WINDOWS_CLI=$cli QM4200_WINE=$wine QM4200_WINESERVER=$wineserver \
  "$host/tests/windows_build/host/cli_wine_tests" >"$logs/cli_wine_tests.log" 2>&1
status=$?
grep -E '^\[ +(OK|FAILED) +\] [A-Za-z]' "$logs/cli_wine_tests.log" | sed 's/^/  /'
judge cli_wine_tests "$logs/cli_wine_tests.log" "$status" && part_result[e2e]=PASSED
echo "e2e: ${part_result[e2e]} in $(($(date +%s) - part_start)) s"

echo "== Windows tests under Wine, $(($(date +%s) - started)) s:" \
  "unit ${part_result[unit]}, port ${part_result[port]}, e2e ${part_result[e2e]}"
echo "windows: $passed_total passed, $failed_total failed"
for part in unit port e2e; do
  [ "${part_result[$part]}" = PASSED ] || exit 1
done
exit 0
