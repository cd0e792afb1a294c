#!/usr/bin/env bash
# qm4200 --demo in a real X server (Xvfb): an upgrade of target 'p' through the
# window, driven like a user. After a search, row 1's "upgrade" action puts the
# tool in manager mode; the upgrade panel then picks the sample package and
# target 'p', enters the bootloader, programs and leaves it; with target 's'
# leaving its bootloader too, the modules are polled again. The blocks in the
# trace must carry the package's image; the panel's state is read from pixels.
# With the bus back with the modules, an upgrade step is refused on the status
# line; SCREENSHOT.png, when given, shows the window with that refusal.
#   window_upgrade_test.sh QM4200 [SCREENSHOT.png]
set -euo pipefail
program=$(realpath "$1")
screenshot=${2:+$(realpath -m "$2")}
source "$(dirname "$0")/window_session.sh"

# The window and the demo bus's manager take the password from here. The
# sample package is written into the working directory.
mkdir "$work/run"
(cd "$work/run" && QM4200_UPGRADE_PASSWORD=KWLM exec "$program" --demo --trace \
  --layout-file "$layout" -platform xcb >"$work/out" 2>"$work/err") &
app_pid=$!

find_window
wait_for_layout

# Places read from the layout report; the panel's buttons are as wide as their
# longest captions, so "qm4200-demo..." and "target: p" move nothing.
# The module field before a package is chosen, a pixel of the "in-boot" cell
# beside its text, and the part of the status line right of "programming done".
module_field=$(area "$(component Edit module)" 2 2 0 0)
in_boot=$(area "$(component Edit in-boot)" 2 2 1 1)
status_tail=$(area "$(child_of Edit status)" 123 3 120 0)
green="srgb(0,250,0)"

# The darkest shade in a part of the window: 1 when it is all white.
darkest() { import -window "$window" -crop "$1" +repage -format '%[fx:minima]' info:; }
colour() { import -window "$window" -crop "$1" +repage -format '%[pixel:p{0,0}]' info:; }
# A window that cannot be read shows neither ink nor colours.
has_ink() { local shade; shade=$(darkest "$1") && [ -n "$shade" ] && [ "$shade" != 1 ]; }
is_blank() { [ "$(darkest "$1")" = 1 ]; }
is_green() { [ "$(colour "$1")" = "$green" ]; }
is_not_green() { local seen; seen=$(colour "$1") && [ -n "$seen" ] && [ "$seen" != "$green" ]; }
traced() { grep -q "$1" "$work/err"; }
# grep reads to the end (no -q): under pipefail, tail cut off by an early match
# would count as the line missing.
traced_after() { tail -n +"$(($1 + 1))" "$work/err" | grep "$2" >/dev/null; }
data_lines() { grep -c "| Data" "$work/err" || true; }
all_blocks_sent() { [ "$(data_lines)" -ge 64 ]; }

click_on Button "COM Port"
# The menu: "not connected", then "demo bus".
choose_in_menu 2
wait_until 30 grep -q "^Successful opening comport" "$work/out" || fail "the demo bus was not opened"
# "Single": the search ends at module 3, the first of the demo bus.
click_on CheckButton Single
click_on Button Search
wait_until 120 traced "mb_read_reg: 03 03 02 0B 00 01 .* (okay)" || fail "module 3 is not polled"
echo "module 3 found and polled"

# Actions: details, status, upgrade, ...: the upgrade-mode request for 's'.
click_on Button Actions 1
choose_in_menu 3
wait_until 60 traced "send request: 03 06 05 E4 73 01 " || fail "no upgrade-mode request to module 3"
wait_until 60 has_ink "$module_field" || fail "the module field shows no manager"
echo "manager mode"

# The package's manifest is read on the worker, which takes it out of the
# package into the working directory (whole, by a rename) and reads it at once;
# then the target menu offers p and s.
click_on Button file
choose_in_menu 1
wait_until 60 test -s "$work/run/manifest.txt" || fail "the package's manifest was not read"
click_on Button target
choose_in_menu 1
# The status line now describes the entry, well past "upgrade status".
wait_until 30 has_ink "$status_tail" || fail "target p was not chosen"

click_on Button upgrade
choose_in_menu 1
wait_until 60 is_green "$in_boot" || fail "p did not enter its bootloader"
echo "p in its bootloader"

# Program: the 2048-byte sample image goes as 64 blocks after a 10 s erase wait.
click_on Button upgrade
choose_in_menu 3
wait_until 120 all_blocks_sent || fail "$(data_lines) data blocks instead of 64"
# "programming... 2048 bytes of 2048" gives way to the shorter "programming done".
wait_until 60 is_blank "$status_tail" || fail "programming did not end"
echo "programmed"

# Each block's frame: address, length, R, A4, target, block number (2 bytes),
# the data, CRC. The data, in order, must be the member stored in the package.
block=0
image=""
while read -r -a item; do
  [ "${item[4]}" = 70 ] || fail "a block for target ${item[4]} instead of p (70)"
  [ "${item[5]}${item[6]}" = "$(printf %04X "$block")" ] || fail "block ${item[5]}${item[6]} where $block was due"
  count=$((16#${item[1]} - 9))
  image+=$(printf %s "${item[@]:7:count}")
  block=$((block + 1))
done < <(grep "| Data" "$work/err")
[ "$block" = 64 ] || fail "$block data blocks instead of 64"
[ "${#image}" = 4096 ] || fail "$((${#image} / 2)) bytes sent instead of 2048"
grep -q "cmdData: status=0xC0 seq=64" "$work/err" || fail "block 63 was not acknowledged"
# The sample package stores its members uncompressed, each right after its
# name; the manifest names demo-p.bin for target p.
hex() { od -An -tx1 -v | tr -d ' \n' | tr a-f A-F; }
stored=$(hex <"$work/run/qm4200-demo.zip")
[[ "$stored" == *"$(printf %s demo-p.bin | hex)$image"* ]] || fail "the blocks do not carry demo-p.bin"
echo "64 blocks carry the image"

click_on Button upgrade
choose_in_menu 4
wait_until 60 is_not_green "$in_boot" || fail "p did not leave its bootloader"
echo "p left its bootloader"

# With 'p' out of its bootloader, 's' may leave its own, and polling resumes.
click_on Button target
choose_in_menu 2
lines=$(wc -l <"$work/err")
click_on Button upgrade
choose_in_menu 4
wait_until 60 traced_after "$lines" "mb_read_reg: 03 03 02 0B 00 01 .* (okay)" || fail "polling did not resume"
echo "s left its bootloader, polling resumed"

# The bus is with the modules now: "erase" is refused, and the status line's
# "okay" gives way to the refusal, which reaches far past it.
wait_until 30 is_blank "$status_tail" || fail "the status line holds more than the exit's result"
click_on Button upgrade
choose_in_menu 2
wait_until 30 has_ink "$status_tail" || fail "the erase ordered while polling was not refused"
echo "an erase ordered while polling was refused"
[ -z "$screenshot" ] || import -window "$window" "$screenshot"

end_program
echo "PASSED"
