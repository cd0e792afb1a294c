#!/usr/bin/env bash
# The window looks the same whichever faces the machine prefers for its
# generic font families: qm4200 is started under two font configurations, one
# preferring Debian's DejaVu faces and one preferring Noto Sans Mono and
# Liberation Sans (as a desktop or ImageMagick's recommended packages bring),
# and the places of all its components must be the same.
#   window_fonts_test.sh QM4200
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "$0")/window_session.sh"

fc-list : family | grep -x "Noto Sans Mono" >/dev/null || fail "Noto Sans Mono is not installed (scripts/install-deps.sh)"

# font_config FILE MONOSPACE SANS: the machine's fonts, with these faces first.
font_config() {
  cat >"$1" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <alias binding="strong"><family>monospace</family><prefer><family>$2</family></prefer></alias>
  <alias binding="strong"><family>sans-serif</family><prefer><family>$3</family></prefer></alias>
  <alias binding="strong"><family>Sans Serif</family><prefer><family>$3</family></prefer></alias>
</fontconfig>
CONF
}

# layout_under CONFIG REPORT: the program's first layout report under that
# font configuration.
layout_under() {
  layout=$2
  FONTCONFIG_FILE=$1 "$program" --layout-file "$2" -platform xcb >"$work/out" 2>"$work/err" &
  app_pid=$!
  find_window
  wait_for_layout
  end_program
}

font_config "$work/dejavu.conf" "DejaVu Sans Mono" "DejaVu Sans"
font_config "$work/others.conf" "Noto Sans Mono" "Liberation Sans"
[ "$(FONTCONFIG_FILE=$work/others.conf fc-match -f '%{family}' monospace)" = "Noto Sans Mono" ] ||
  fail "the second configuration does not prefer Noto Sans Mono"

layout_under "$work/dejavu.conf" "$work/layout-dejavu"
layout_under "$work/others.conf" "$work/layout-others"
diff "$work/layout-dejavu" "$work/layout-others" || fail "the window's layout depends on the preferred faces"
echo "the same $(wc -l <"$work/layout-dejavu") places under both font configurations"
echo "PASSED"
