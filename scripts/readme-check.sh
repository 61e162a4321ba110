#!/usr/bin/env bash
# Runs the README's commands the way a new user would, as root in a fresh
# minimal Debian 12 root (scripts/fresh-root.sh) on a clean copy of the tree:
#
#   two-commands        the main job and the whole test suite
#   batch               the sample card run through the printer application
#   packages            build the Debian packages and apt install them
#   queue               lpinfo -m, lpadmin -m, lp with options and a card action
#   uninstall-packages  remove the queue, purge the packages
#   source              build from source and cmake --install with prefix /usr
#   queue               the same queue commands on the source install
#   uninstall-source    remove the queue, the uninstall target
#
# Each block is the fenced sh block after the README's
# "<!-- readme-check: NAME -->" line, run as it stands with two stand-ins: the
# printer URI 'usb://TOVIRA/...' becomes a file device, and card.pdf the
# bundled sample card.  sudo runs the command as it is (the root has no
# sudo; everything runs as root), and apt's questions are answered yes.
# Where a real machine's init would start cupsd, the check starts it.
# Runs as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${OUT_DIR:-$root/out}/readme-check

src=$(mktemp -d /var/tmp/tovira-readme.XXXXXX)
trap 'rm -rf "$src"' EXIT
mkdir -p "$src/tovira" "$src/blocks"
(cd "$root" && git ls-files -z -co --exclude-standard | while IFS= read -r -d '' f; do
    [ -e "$f" ] && printf '%s\0' "$f"; done | tar --null -T - -cf -) | tar -C "$src/tovira" -xf -

# The blocks, with the stand-ins.
for name in two-commands batch packages queue uninstall-packages source uninstall-source; do
    awk -v mark="<!-- readme-check: $name -->" '
        $0 == mark { found = 1; next }
        found == 1 && /^```sh$/ { found = 2; next }
        found == 2 && /^```$/ { exit }
        found == 2 { print }' "$root/README.md" >"$src/blocks/$name.sh"
    [ -s "$src/blocks/$name.sh" ] || { echo "readme-check: README has no block \"$name\"" >&2; exit 1; }
    sed -i -e "s|'usb://TOVIRA/\.\.\.'|file:///var/spool/readme-check/cards.prn|g" \
        -e "s|\([ =]\)card\.pdf|\1/tovira/samples/sample-card.pdf|g" "$src/blocks/$name.sh"
done
rm -rf "$out"
mkdir -p "$out"
cp -r "$src/blocks" "$out/"

cat >"$src/run.sh" <<'RUN'
#!/bin/bash
set -euo pipefail
sudo() { "$@"; }
export -f sudo
blocks=/readme-blocks
block() {
    echo "== readme-check: block \"$1\" ($(date -u +%H:%M:%S))"
    sed 's/^/   $ /' "$blocks/$1.sh"
    local start=$SECONDS
    # A user answers yes when apt asks; the two commands get no input at all, as in CI.
    if [ "$1" = two-commands ]; then
        (cd "$2" && set -e && source "$blocks/$1.sh") </dev/null || { echo "!! block \"$1\" failed" >&2; exit 1; }
    else
        (cd "$2" && set -e && source "$blocks/$1.sh") < <(yes) || { echo "!! block \"$1\" failed" >&2; exit 1; }
    fi
    echo "== readme-check: block \"$1\" passed in $((SECONDS - start)) s"
}
# What a real machine's init does after cups is installed.  The root shares
# the host's processes and network: pidof would see the host's cupsd and a
# client could reach its port 631, so the root's own cupsd is asked on the
# root's own socket (which its clients then use by themselves).
own_cupsd() { CUPS_SERVER=/run/cups/cups.sock lpstat -r 2>/dev/null | grep -qx "scheduler is running"; }
start_cupsd() {
    own_cupsd && return 0
    grep -q '^FileDevice Yes' /etc/cups/cups-files.conf || echo "FileDevice Yes" >>/etc/cups/cups-files.conf
    # Only the local socket: the root shares the host's network, whose port 631 may be taken.
    sed -i -e 's|^Listen localhost:631|# &|' -e 's|^Port 631|# &|' /etc/cups/cupsd.conf
    mkdir -p /run/cups /var/spool/readme-check
    chown lp /var/spool/readme-check
    /usr/sbin/cupsd
    for _ in $(seq 60); do own_cupsd && return 0; sleep 1; done
    echo "!! cupsd did not start" >&2; tail -n 20 /var/log/cups/error_log >&2; exit 1
}
# The highest job id cupsd knows so far (0 when none).
last_job() {
    lpstat -W all -o 2>/dev/null | sed -n 's/^cards-\([0-9]*\) .*/\1/p' | sort -n | tail -n 1 | grep . || echo 0
}
# The queue block's two jobs (the card and the card action) have completed
# and the stream of the last one is well framed.
wait_jobs() {
    local after=$1
    for _ in $(seq 180); do [ -z "$(lpstat -o 2>/dev/null)" ] && break; sleep 1; done
    [ -z "$(lpstat -o)" ] || { echo "!! jobs did not end" >&2; lpstat -o >&2; exit 1; }
    lpstat -W completed -o cards | tee /readme-out/completed.txt
    local done_
    done_=$(sed -n 's/^cards-\([0-9]*\) .*/\1/p' /readme-out/completed.txt | awk -v a="$after" '$1 > a' | wc -l)
    [ "$done_" -eq 2 ] || { echo "!! $done_ of the 2 jobs completed" >&2; tail -n 40 /var/log/cups/error_log >&2; exit 1; }
    tovira-preview -q /var/spool/readme-check/cards.prn || { echo "!! the printed stream is broken" >&2; exit 1; }
    rm -f /var/spool/readme-check/cards.prn
}
export DEBIAN_FRONTEND=noninteractive

block two-commands /tovira
[ -s /tovira/out/preview/card1-front.png ] || { echo "!! the main job made no preview" >&2; exit 1; }
block batch /tovira
[ -s /tovira/out/batch/sheet.png ] || { echo "!! the card run made no contact sheet" >&2; exit 1; }
cards=$(find /tovira/out/batch/card1 /tovira/out/batch/card2 -name '*.prn' -size +0 | wc -l)
[ "$cards" -eq 12 ] || { echo "!! the card run printed $cards of its 12 cards" >&2; exit 1; }

block packages /tovira
start_cupsd
last=$(last_job)
block queue /tovira
wait_jobs "$last"
block uninstall-packages /tovira
dpkg -l printer-driver-tovira tovira-maintenance 2>/dev/null | grep -E '^(ii|rc)' && { echo "!! packages left" >&2; exit 1; }
[ ! -e /usr/lib/cups/filter/rastertotovira ] || { echo "!! filter left after purge" >&2; exit 1; }

block source /tovira
[ -x /usr/lib/cups/filter/rastertotovira ] && [ -x /usr/bin/tovira-maintenance ] ||
    { echo "!! cmake --install did not put the programs in place" >&2; exit 1; }
last=$(last_job)
block queue /tovira
wait_jobs "$last"
block uninstall-source /tovira
left=$(find /usr -name '*tovira*' 2>/dev/null | grep -v '^/usr/share/doc' || true)
[ -z "$left" ] || { echo "!! left after the uninstall target: $left" >&2; exit 1; }
echo "== readme-check: every README block passed"
RUN

"$root/scripts/fresh-root.sh" --in "$src/tovira:/tovira" --in "$src/blocks:/readme-blocks" \
    --in "$src/run.sh:/readme-run.sh" --out "/readme-out/.:$out" -- \
    "mkdir -p /readme-out && bash /readme-run.sh"
