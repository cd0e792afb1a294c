#!/usr/bin/env bash
# Installs what building and running need when it is missing (the test tools
# come with test.sh and bench.sh), builds the programs and starts the tool.
#   ./run.sh                 with a display: the window on the demo bus (qm4200 --demo);
#                            without one: a demonstration of qm4200-cli against the bus
#                            simulator on a pseudo-terminal
#   ./run.sh STEP...         qm4200-cli with your own options and steps
#                            (for example: ./run.sh --port /dev/ttyUSB0 search poll 11)
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh >&2

# Progress goes to standard error, one line per finished part, so standard
# output stays the command-line tool's; the compiler's full output goes to a log.
build=build/release
mkdir -p "$build"
log=$build/build.log
# Configured once; later builds reconfigure by themselves when a CMakeLists.txt changes.
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "Configuring the build in $build (first run only)" >&2
  if ! cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQM4200_TESTS=OFF >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "The configuration failed; the whole output is in $log" >&2
    exit 1
  fi
fi
echo "Building (a few minutes the first time; the compiler's output is in $log)" >&2
set +o pipefail
cmake --build "$build" -j"$(nproc)" 2>&1 | tee "$log" |
  grep --line-buffered -E '^\[ *[0-9]+%\] Built target' | sed -u 's/^/  /' >&2
status=${PIPESTATUS[0]}
set -o pipefail
if [ "$status" -ne 0 ]; then
  grep -E -B2 -A6 'error' "$log" | tail -n 40 >&2
  echo "The build failed; the whole output is in $log" >&2
  exit 1
fi

cli=build/release/src/app/qm4200-cli
sim=build/release/tools/sim/qm4200-sim
window=$PWD/build/release/src/app/qm4200

if [ $# -gt 0 ]; then
  exec "$cli" "$@"
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting the window on the demo bus: pick \"demo bus\" under \"COM Port\", then \"Search\"."
  if [ -z "${QM4200_UPGRADE_PASSWORD:-}" ]; then
    echo "To try an upgrade on the simulated manager, set QM4200_UPGRADE_PASSWORD (four characters) first."
  fi
  # The demo's package, log and extracted files stay out of the source tree.
  mkdir -p build/demo
  cd build/demo
  exec "$window" --demo
fi
echo "No display found (DISPLAY is not set): running the command-line demonstration instead."

"$cli" --help
echo
link=$(mktemp -u /tmp/qm4200-demo-XXXXXX)
"$sim" --link "$link" --modules 3,6,17 >"$link.ready" 2>/dev/null &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -f "$link.ready"' EXIT
for _ in $(seq 100); do
  grep -q '^ready' "$link.ready" 2>/dev/null && break
  sleep 0.05
done
echo "Demonstration: modules 3, 6 and 17 and the upgrade manager simulated on $link (trace lines hidden)"
echo "\$ qm4200-cli --port $link search poll 11 details 3 status 6 wait-manager 10"
"$cli" --port "$link" search poll 11 details 3 status 6 wait-manager 10 2>/dev/null
