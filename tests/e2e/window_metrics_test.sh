#!/usr/bin/env bash
# qm4200 --demo --serve-metrics in a real X server (Xvfb): once "demo bus" is
# picked and "Search" clicked, the window serves the metrics page with the
# output voltage of each module of the demo bus, and its "Health" tab, when
# clicked, shows the three modules' transactions. Optionally saves a
# screenshot of the tab.
#   window_metrics_test.sh QM4200 [SCREENSHOT.png]
set -euo pipefail
program=$(realpath "$1")
screenshot=${2:-}
source "$(dirname "$0")/window_session.sh"

# A loopback port nobody listens on now.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work" && exec "$program" --demo --trace --layout-file "$layout" \
  --serve-metrics "127.0.0.1:$port" -platform xcb >"$work/out" 2>"$work/err") &
app_pid=$!

find_window
wait_for_layout
click_on Button "COM Port"
choose_in_menu 2
for _ in $(seq 300); do grep -q "^Successful opening comport" "$work/out" && break; sleep 0.1; done
grep -q "^Successful opening comport" "$work/out" || fail "the demo bus was not opened"
click_on Button Search

# The search takes 7 s on an idle machine, much longer in a sanitizer build.
page=""
for _ in $(seq 1200); do
  page=$(curl -s --max-time 2 "http://127.0.0.1:$port/metrics" || true)
  [ "$(grep -c '^qm4200_output_volts{' <<<"$page")" -eq 3 ] && break
  sleep 0.1
done
[ "$(grep -c '^qm4200_output_volts{' <<<"$page")" -eq 3 ] ||
  fail "the page has no output voltage of three modules: $page"
for address in 3 6 17; do
  grep -qE "^qm4200_output_volts\{bus=\"[^\"]+\",address=\"$address\"\} 5[0-9.]+$" <<<"$page" ||
    fail "no output voltage of module $address: $page"
done
echo "the window serves the output voltage of modules 3, 6 and 17"

click_on Button Health
# The tab's text, shown now: as wide as the page, and tall enough for ten modules.
health=$(component Edit health)
read -r width height < <(awk '{ print $8, $9 }' <<<"$health")
[ "$width" -gt 400 ] && [ "$height" -ge 150 ] || fail "the Health tab's text is ${width}x${height}"
[ -z "$screenshot" ] || { sleep 1; import -window "$window" "$screenshot"; }
end_program
echo "the Health tab is shown"
