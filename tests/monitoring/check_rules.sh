#!/usr/bin/env bash
# The monitoring kit checked with Prometheus' own promtool: the rules load,
# their unit tests pass, the dashboard is JSON and every query in it is
# PromQL that names only series the exporter serves or the rules record.
# Usage: check_rules.sh [MONITORING_DIR]
set -euo pipefail

kit=${1:-"$(cd "$(dirname "$0")/../../monitoring" && pwd)"}
if ! command -v promtool >/dev/null; then
  echo "promtool is missing: scripts/install-deps.sh --tests installs Debian's prometheus" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

promtool check rules "$kit"/qm4200-recording.yml "$kit"/qm4200-alerts.yml
# The unit tests name their rule files relative to themselves.
(cd "$kit/tests" && promtool test rules ./*.yml)

python3 -m json.tool "$kit/qm4200-dashboard.json" >/dev/null

# Every alert has its test and its runbook section, and the runbook link
# points at that section.
python3 - "$kit" <<'PY'
import pathlib, re, sys
kit = pathlib.Path(sys.argv[1])
alerts = re.findall(r"^\s*- alert: (\w+)", (kit / "qm4200-alerts.yml").read_text(), re.M)
links = re.findall(r'runbook_url: "RUNBOOK\.md#([\w-]+)"', (kit / "qm4200-alerts.yml").read_text())
tests = "".join(p.read_text() for p in (kit / "tests").glob("*.yml"))
runbook = (kit / "RUNBOOK.md").read_text()
anchors = {h.strip().lower() for h in re.findall(r"^## (\S+)\s*$", runbook, re.M)}
faults = []
if not alerts:
    faults.append("no alerts found")
if len(links) != len(alerts):
    faults.append(f"{len(alerts)} alerts but {len(links)} runbook links")
for name in alerts:
    if f"alertname: {name}\n" not in tests:
        faults.append(f"{name} has no unit test")
    if name.lower() not in anchors:
        faults.append(f"{name} has no section in RUNBOOK.md")
    if name.lower() not in links:
        faults.append(f"{name} has no runbook link to its section")
for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
PY

# Each panel query, its template variables replaced, as a recording rule
# promtool can check; and the series it names must be known ones.
python3 - "$kit/qm4200-dashboard.json" "$work/dashboard-rules.yml" <<'PY'
import json, re, sys
served = {
    "qm4200_module_up", "qm4200_module_info", "qm4200_input_volts", "qm4200_output_volts",
    "qm4200_output_amperes", "qm4200_temperature_celsius", "qm4200_status_word",
    "qm4200_setpoint_volts", "qm4200_transactions_total", "qm4200_response_seconds_bucket",
    "qm4200_response_seconds_sum", "qm4200_response_seconds_count",
    "qm4200_alarm", "qm4200_status_bit",
}
dashboard = json.load(open(sys.argv[1]))
variables = {"bus": "/dev/ttyUSB0", "instance": ".*", "__rate_interval": "5m",
             "__interval": "1m", "__range": "1h", "datasource": "prometheus"}
def panels(items):
    for p in items:
        yield p
        yield from panels(p.get("panels", []))
exprs, faults = [], []
for p in panels(dashboard["panels"]):
    if p.get("type") == "row":
        continue
    targets = [t.get("expr", "") for t in p.get("targets", [])]
    if not targets or not all(targets):
        faults.append(f"panel {p.get('title')!r} has a target without a query")
    for expr in targets:
        text = re.sub(r"\$\{(\w+)\}|\$(\w+)",
                      lambda m: variables.get(m.group(1) or m.group(2), m.group(0)), expr)
        if "$" in text:
            faults.append(f"panel {p.get('title')!r}: unknown variable in {expr}")
        for name in set(re.findall(r"\bqm4200[\w:]*", text)):
            if name not in served:
                faults.append(f"panel {p.get('title')!r} reads {name}, which nobody serves")
        exprs.append((p.get("title"), text))
if not exprs:
    faults.append("the dashboard has no queries")
with open(sys.argv[2], "w") as out:
    out.write("groups:\n  - name: dashboard\n    rules:\n")
    for k, (title, text) in enumerate(exprs):
        out.write(f"      # {title}\n      - record: dashboard_query_{k}\n")
        out.write("        expr: " + json.dumps(text) + "\n")
for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
PY
promtool check rules "$work/dashboard-rules.yml"
echo "monitoring kit: rules, unit tests and dashboard queries pass"
