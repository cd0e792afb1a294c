#!/bin/bash
# The layers below the window know nothing of it: no source under the bus,
# the core, the rectifier, the manager link, the packages or the upgrade
# includes the kit, the presentation, the window code or the programs; the
# presentation includes no window code; the window code reaches the port only
# through the core's port choice, never the bus itself; the kit knows nothing
# of the bus or of what the program does with it. Prints every offending line.
set -u
src="${1:?usage: layers_test.sh SRC_DIR}"
status=0
check() {
    local folders="$1" forbidden="$2"
    for folder in $folders; do
        if grep -rnE "#include \"($forbidden)/" "$src/$folder"; then
            echo "$folder includes what lies above it: $forbidden" >&2
            status=1
        fi
    done
}
check "bus core rectifier manager packages upgrade" "kit|present|ui|app"
check "present" "ui|app"
check "ui" "bus|app"
check "kit" "bus|core|rectifier|manager|packages|upgrade|present|ui|app"
exit $status
