#!/usr/bin/env bash
# Installs the build with prefix /usr into a staging root and starts a cupsd
# of the test's own whose filter and data directories are those of the
# staging root (the system's filters and data linked in beside ours).  Then,
# as the README says: "lpinfo -m" lists every model's PPD as
# tovira/<file>.ppd and "lpadmin -m tovira/<file>.ppd" makes a queue of it.
# usage: queue-model.sh BUILD_DIR
set -euo pipefail
build=$1
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: a cupsd of the test's own needs root (its filters must belong to root)"
    exit 0
fi
stage=$(mktemp -d /tmp/tovqueue.XXXXXX)
chmod 755 "$stage"
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    if [ -n "${TOVTEST_KEEP:-}" ]; then echo "kept $stage"; else rm -rf "$stage"; fi
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- cupsd error log:" >&2
    tail -n 60 "$stage/log/error_log" >&2 2>/dev/null || true
    cat "$stage/log/cupsd.out" >&2 2>/dev/null || true
    exit 1
}

DESTDIR=$stage/root cmake --install "$build" --prefix /usr >/dev/null
serverbin=$stage/root$(cups-config --serverbin)
datadir=$stage/root$(cups-config --datadir)
[ -x "$serverbin/filter/rastertotovira" ] || fail "no filter in $(cups-config --serverbin)/filter"
[ -d "$datadir/model/tovira" ] || fail "no PPD directory $(cups-config --datadir)/model/tovira"
# The system's filters, backends, helpers (cups-driverd) and data beside ours.
for entry in "$(cups-config --serverbin)"/*; do
    name=$(basename "$entry")
    if [ "$name" = filter ]; then
        for f in "$entry"/*; do [ -e "$serverbin/filter/$(basename "$f")" ] || ln -s "$f" "$serverbin/filter/"; done
    else
        ln -s "$entry" "$serverbin/$name"
    fi
done
for entry in "$(cups-config --datadir)"/*; do
    name=$(basename "$entry")
    if [ "$name" = model ]; then
        for f in "$entry"/*; do ln -s "$f" "$datadir/model/"; done
    else
        ln -s "$entry" "$datadir/$name"
    fi
done
find "$stage" -type d -exec chmod 755 {} +

mkdir -p "$stage/conf/ppd" "$stage/log" "$stage/spool/tmp" "$stage/cache" "$stage/state"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$stage/conf/cups-files.conf" <<CONF
ServerRoot $stage/conf
RequestRoot $stage/spool
TempDir $stage/spool/tmp
CacheDir $stage/cache
StateDir $stage/state
ServerBin $serverbin
DataDir $datadir
AccessLog $stage/log/access_log
ErrorLog $stage/log/error_log
PageLog $stage/log/page_log
FileDevice Yes
CONF
cat >"$stage/conf/cupsd.conf" <<CONF
Listen 127.0.0.1:$port
LogLevel debug
WebInterface No
Browsing Off
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
# A copy of cupsd runs outside the system's AppArmor profile for /usr/sbin/cupsd.
cp /usr/sbin/cupsd "$stage/cupsd"
"$stage/cupsd" -f -c "$stage/conf/cupsd.conf" -s "$stage/conf/cups-files.conf" >"$stage/log/cupsd.out" 2>&1 &
pid=$!
export CUPS_SERVER=127.0.0.1:$port HOME=$stage LANG=C
# lpstat -r exits 0 either way: its words tell whether cupsd answers.
running() { lpstat -r 2>/dev/null | grep -qx "scheduler is running"; }
for _ in $(seq 60); do running && break; sleep 1; done
running || fail "cupsd did not come up"

lpinfo -m >"$stage/models.txt" || fail "lpinfo -m failed"
for model in "tovmarl Marlin" "tovhero Heron" "tovospr Osprey" "tovkest Kestrel"; do
    set -- $model
    grep -q "^tovira/$1.ppd TOVIRA $2 Card Printer" "$stage/models.txt" ||
        fail "lpinfo -m does not list tovira/$1.ppd as the $2: $(grep -i tovira "$stage/models.txt")"
    lpadmin -p "cards-$1" -E -v file:///dev/null -m "tovira/$1.ppd" || fail "lpadmin -m tovira/$1.ppd"
    grep -q "^\*ModelName: \"TOVIRA $2 Card Printer\"" "$stage/conf/ppd/cards-$1.ppd" ||
        fail "queue cards-$1 did not get the $2 PPD"
    lpstat -p "cards-$1" | grep -q "is idle" || fail "queue cards-$1 is not idle: $(lpstat -p "cards-$1")"
    lpadmin -x "cards-$1" || fail "lpadmin -x cards-$1"
done
echo "lpinfo -m lists tovira/<file>.ppd for the four models; lpadmin -m made each queue"
