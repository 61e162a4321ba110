#!/usr/bin/env bash
# Rates the printer application's systemd units with "systemd-analyze
# security" and fails when one is exposed above 3.0 (the scale goes from 0,
# locked down, to 10).  The units are made from printer-app/packaging/*.in
# the way CMake makes them (@BINDIR@ replaced), or taken from a build
# directory's printer-app/ when one is given.  "systemd-analyze verify" reads
# them too: an unknown key or a value systemd cannot parse would otherwise be
# dropped silently, and with it a part of the sandbox.
#
# A unit without any sandbox is rated as well, and must fail: a
# systemd-analyze that rates everything as safe would pass every unit.
#
# Then, when the packages are built ($OUT_DIR/packages, as scripts/packages.sh
# leaves them) and this runs as root, the installed units are started for
# real: systemd boots as PID 1 of new namespaces (pid, mount, cgroup,
# network, ...) in a fresh root with the packages installed, so that every
# sandbox setting applies as on a real machine.  There: the service is
# enabled and runs after boot, a PDF prints through it (Ghostscript and the
# filter) with a refused system call killing the server rather than failing
# quietly, the autoadd unit reaches it through its socket, root administers
# it there and an ordinary user may not, autoadd starts a stopped server, and
# the IP firewall lets loopback through but not
# another address until a drop-in allows it.  TOVIRA_UNIT_BOOT=0 leaves this
# out.
#
# Needs systemd-analyze (Debian package systemd); PID 1 need not be systemd.
# usage: unit-security.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
limit=3.0
units=(tovira-printer-app.service tovira-printer-app-autoadd.service)
command -v systemd-analyze >/dev/null ||
    { echo "unit-security: systemd-analyze is missing (bash scripts/deps.sh)" >&2; exit 69; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# verify wants the programs of ExecStart= to exist: a stand-in for the app.
bindir=$work/bin
mkdir -p "$bindir" "$work/units"
printf '#!/bin/sh\nexit 0\n' >"$bindir/tovira-printer-app"
chmod 755 "$bindir/tovira-printer-app"

for unit in "${units[@]}"; do
    if [ $# -gt 0 ]; then
        src=$1/printer-app/$unit
        [ -f "$src" ] || { echo "unit-security: $src is missing (not configured?)" >&2; exit 66; }
        sed "s|^\(ExecStart=\)[^ ]*/tovira-printer-app |\1$bindir/tovira-printer-app |" "$src" \
            >"$work/units/$unit"
    else
        sed "s|@BINDIR@|$bindir|g" "$root/printer-app/packaging/$unit.in" >"$work/units/$unit"
    fi
    if grep -n '@[A-Za-z_]*@' "$work/units/$unit"; then
        echo "unit-security: $unit has a placeholder this script does not fill in" >&2
        exit 1
    fi
done

# The rating, its last line: "→ Overall exposure level for NAME: 1.1 OK 🙂".
rate() {
    systemd-analyze security --offline=yes --threshold="${limit/./}" "$1" >"$work/rating" 2>&1
    local status=$?
    score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9.]*\) .*/\1/p' "$work/rating")
    [ -n "$score" ] || { cat "$work/rating" >&2; echo "unit-security: no rating for $1" >&2; exit 1; }
    return $status
}

failed=0
cd "$work/units"
verify=$(systemd-analyze verify --man=no "${units[@]/#/./}" 2>&1) || true
if [ -n "$verify" ]; then
    echo "$verify" >&2
    echo "FAIL: systemd-analyze verify found faults in the units" >&2
    failed=1
fi
for unit in "${units[@]}"; do
    if rate "./$unit"; then
        echo "$unit: $score (limit $limit)"
    else
        grep '^✗' "$work/rating" >&2 || true
        echo "FAIL: $unit is rated $score, above $limit" >&2
        failed=1
    fi
done

mkdir -p "$work/control"
printf '[Service]\nExecStart=%s/tovira-printer-app server\n' "$bindir" >"$work/control/bare.service"
if rate "$work/control/bare.service"; then
    echo "FAIL: a unit without a sandbox is rated $score, within $limit: the rating checks nothing" >&2
    failed=1
else
    echo "(a unit without a sandbox: $score, refused as it should be)"
fi
[ "$failed" -eq 0 ] || exit 1

debs=${OUT_DIR:-$root/out}/packages
if [ "${TOVIRA_UNIT_BOOT:-1}" = 0 ]; then
    echo "(TOVIRA_UNIT_BOOT=0: the units were not started)"
    exit 0
fi
if ! ls "$debs"/tovira-printer-app_*.deb >/dev/null 2>&1 || [ "$(id -u)" -ne 0 ]; then
    echo "(no packages in $debs, or not root: the units were not started; see scripts/packages.sh)"
    exit 0
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
boot_root=""
systemd_pid=""
unshare_pid=""
cleanup() {
    local status=$?
    set +e
    [ -n "$systemd_pid" ] && kill -KILL "$systemd_pid" 2>/dev/null
    [ -n "$unshare_pid" ] && wait "$unshare_pid" 2>/dev/null
    [ -n "$boot_root" ] && [ -d "$boot_root" ] && rm -rf --one-file-system "$boot_root"
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

echo "-- the installed units started by systemd"
# The packages in a fresh root, kept for the boot (fresh-root.sh's own
# mounts are gone again when it returns).
"$root/scripts/fresh-root.sh" --keep --in "$debs:/debs" --in "$root/samples/sample-card.pdf:/sample-card.pdf" -- \
    'cd / && apt-get -q update >/dev/null &&
     DEBIAN_FRONTEND=noninteractive apt-get -q install -y --no-install-recommends systemd iproute2 \
        ./debs/printer-driver-tovira_*.deb ./debs/tovira-printer-app_*.deb >/install.log 2>&1 ||
     { tail -n 30 /install.log; exit 1; }' 2>"$work/fresh-root.log" ||
    { cat "$work/fresh-root.log" >&2; boot_root=$(sed -n 's/^fresh-root: kept //p' "$work/fresh-root.log"); fail "installing the packages"; }
boot_root=$(sed -n 's/^fresh-root: kept //p' "$work/fresh-root.log")
[ -d "$boot_root" ] || fail "no root kept by fresh-root.sh"
rm -f "$boot_root/usr/sbin/policy-rc.d"
# Nothing in there touches the host's devices, consoles or kernel settings.
for unit in systemd-udevd.service systemd-udevd-control.socket systemd-udevd-kernel.socket \
    systemd-udev-trigger.service systemd-udev-settle.service getty.target console-getty.service \
    systemd-modules-load.service systemd-sysctl.service systemd-remount-fs.service \
    systemd-networkd.service systemd-resolved.service systemd-timesyncd.service systemd-logind.service; do
    ln -sf /dev/null "$boot_root/etc/systemd/system/$unit"
done
# Here a system call the filter refuses kills the process (systemd's default
# action) instead of failing with EPERM, so that no refused call goes unseen.
for unit in tovira-printer-app.service tovira-printer-app-autoadd.service; do
    mkdir -p "$boot_root/etc/systemd/system/$unit.d"
    printf '[Service]\nSystemCallErrorNumber=\n' >"$boot_root/etc/systemd/system/$unit.d/50-check.conf"
done
printf '[Service]\nRestart=no\n' >>"$boot_root/etc/systemd/system/tovira-printer-app.service.d/50-check.conf"

# The root becomes "/" by pivot_root, not chroot: in a chroot no user
# namespace can be made, and PrivateUsers= needs one.  /sys is read-only
# (its cgroup file systems are not), /dev holds the pseudo-devices only.
: >"$boot_root/console.log"
unshare --pid --fork --mount --cgroup --uts --ipc --net --propagation private bash -c '
    set -e
    R=$1
    mount --bind "$R" "$R"
    mount -t proc proc "$R/proc"
    mount --rbind /sys "$R/sys"
    mount -o remount,bind,ro "$R/sys"
    mount -t tmpfs -o mode=755 tmpfs "$R/dev"
    for node in null zero full random urandom tty; do
        touch "$R/dev/$node"; mount --bind "/dev/$node" "$R/dev/$node"
    done
    mkdir -p "$R/dev/pts" "$R/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$R/dev/pts"
    ln -s pts/ptmx "$R/dev/ptmx"
    touch "$R/dev/console"; mount --bind "$R/console.log" "$R/dev/console"
    mount -t tmpfs tmpfs "$R/run"
    cd "$R"; mkdir -p .oldroot; pivot_root . .oldroot; cd /; umount -l /.oldroot
    exec /usr/bin/env -i container=tovira-unit-check TERM=dumb /lib/systemd/systemd --system \
        --log-target=console </dev/null >/console.log 2>&1
' boot "$boot_root" 2>"$work/unshare.log" &
unshare_pid=$!
for _ in $(seq 50); do
    systemd_pid=$(cat "/proc/$unshare_pid/task/$unshare_pid/children" 2>/dev/null | awk '{print $1}')
    [ -n "$systemd_pid" ] && [ "$(cat "/proc/$systemd_pid/comm" 2>/dev/null)" = systemd ] && break
    sleep 0.2
done
[ "$(cat "/proc/$systemd_pid/comm" 2>/dev/null)" = systemd ] ||
    fail "systemd did not start: $(cat "$work/unshare.log"; tail -n 20 "$boot_root/console.log")"
inside() { nsenter -t "$systemd_pid" -m -p -n -r -w "$@"; }
as_app() { inside runuser -u tovira-printer-app -- env TMPDIR=/run/tovira-printer-app "$@"; }
state=$(timeout 120 nsenter -t "$systemd_pid" -m -p -n -r -w systemctl is-system-running --wait 2>/dev/null) || true
case $state in running | degraded) ;;
*) fail "systemd did not come up ($state): $(tail -n 20 "$boot_root/console.log")" ;; esac
unit_log() { inside systemctl --no-pager -n 30 status "$1" 2>&1 | tail -n 30; }

inside systemctl is-enabled --quiet tovira-printer-app.service || fail "the service is not enabled"
for _ in $(seq 50); do
    inside sh -c 'ls /run/tovira-printer-app/*.sock' >/dev/null 2>&1 && break
    sleep 0.2
done
inside systemctl is-active --quiet tovira-printer-app.service ||
    fail "the service does not run after boot: $(unit_log tovira-printer-app.service)"
inside sh -c 'ls /run/tovira-printer-app/*.sock' >/dev/null 2>&1 ||
    fail "no socket under /run/tovira-printer-app: $(unit_log tovira-printer-app.service)"

inside install -d -o tovira-printer-app -g tovira-printer -m 0700 /var/lib/tovira-printer-app/out
inside install -m 0644 /sample-card.pdf /var/tmp/sample-card.pdf
as_app tovira-printer-app add -d check -m tovira-marlin -v file:///var/lib/tovira-printer-app/out >/dev/null ||
    fail "adding a printer: $(unit_log tovira-printer-app.service)"
as_app tovira-printer-app submit -d check /var/tmp/sample-card.pdf >/dev/null ||
    fail "submit: $(unit_log tovira-printer-app.service)"
for _ in $(seq 120); do
    as_app tovira-printer-app jobs -d check >"$work/jobs.txt" 2>&1 || break
    grep -Eq ' (completed|aborted|canceled) ' "$work/jobs.txt" && break
    sleep 1
done
grep -q ' completed ' "$work/jobs.txt" ||
    fail "the PDF job did not complete: $(cat "$work/jobs.txt"; unit_log tovira-printer-app.service)"
stream=$(ls "$boot_root"/var/lib/tovira-printer-app/out/*.prn 2>/dev/null | head -n 1)
[ -n "$stream" ] && [ -s "$stream" ] || fail "no stream written by the service"
echo "a PDF printed through the sandboxed service: $(stat -c %s "$stream") bytes"

inside systemctl start tovira-printer-app-autoadd.service ||
    fail "autoadd: $(unit_log tovira-printer-app-autoadd.service)"
echo "the autoadd unit reached the server"

# Root is an administrator on the service's socket (found by the
# sub-command itself), an ordinary user is not, and the web pages take the
# password root sets.
printf 'Card-admin-7\n' | inside tovira-printer-app password >/dev/null 2>&1 ||
    fail "root could not set the access password: $(unit_log tovira-printer-app.service)"
inside useradd -M -N tovira-check-user
if inside runuser -u tovira-check-user -- tovira-printer-app delete -d check >/dev/null 2>&1; then
    fail "an ordinary user deleted a printer of the service"
fi
as_app tovira-printer-app printers | grep -qx check || fail "the printer is gone"
echo "root administers the service on its socket; an ordinary user does not"

# Plugging in a printer starts a stopped server (loopback only) and adds it.
inside systemctl stop tovira-printer-app.service
inside systemctl start tovira-printer-app-autoadd.service ||
    fail "autoadd with the server stopped: $(unit_log tovira-printer-app-autoadd.service)"
inside systemctl is-active --quiet tovira-printer-app.service ||
    fail "the autoadd unit did not start the server"
echo "the autoadd unit starts a stopped server"

# The network set-up of the unit's comment, first without an allowed
# address: loopback gets through, another address of this machine (one of
# the documentation's, on lo of the namespace) not.
inside ip address add 192.0.2.1/32 dev lo
exec_start=$(sed -n 's/^ExecStart=//p' "$boot_root/lib/systemd/system/tovira-printer-app.service")
network_start=${exec_start/listen-hostname=localhost/listen-hostname=* -o auth-service=login}
printf '[Service]\nExecStart=\nExecStart=%s\n' "$network_start" \
    >"$boot_root/etc/systemd/system/tovira-printer-app.service.d/60-network.conf"
reaches() { inside timeout 5 bash -c "exec 3<>/dev/tcp/$1/8631 && printf 'GET / HTTP/1.0\r\n\r\n' >&3 && head -n 1 <&3" 2>/dev/null | grep -q '^HTTP/'; }
serve() {
    inside systemctl daemon-reload
    inside systemctl restart tovira-printer-app.service
    for _ in $(seq 50); do reaches 127.0.0.1 && return 0; sleep 0.2; done
    fail "the service does not answer on loopback: $(unit_log tovira-printer-app.service)"
}
serve
reaches 192.0.2.1 && fail "IPAddressDeny= lets another address through"
echo 'IPAddressAllow=192.0.2.0/24' >>"$boot_root/etc/systemd/system/tovira-printer-app.service.d/60-network.conf"
serve
reaches 192.0.2.1 || fail "an address in IPAddressAllow= does not get through"
echo "the firewall: loopback only, another address once a drop-in allows it"
inside systemctl stop tovira-printer-app.service
echo "units started by systemd: OK"
