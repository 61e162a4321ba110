#!/usr/bin/env bash
# Runs a command as root inside a fresh minimal Debian 12 root, the way a new
# machine starts: debootstrap's minbase variant and nothing else.
#
# usage: fresh-root.sh [--in HOST:ROOT]... [--out ROOT:HOST]... [--keep] -- COMMAND...
#
#   --in  HOST:ROOT   copy a host file or directory into the root before the command
#   --out ROOT:HOST   copy a path of the root out to the host afterwards (also after a failure)
#   --keep            leave the root in place and print where it is
#
# The first run makes the root with debootstrap and keeps it as a tarball in
# $TOVIRA_ROOT_CACHE (default /var/cache/tovira-fresh-root); later runs unpack
# that tarball, so each run starts from the same untouched root within seconds.
# The root uses the host's Debian mirror.  Daemons are not started by package
# installs (policy-rc.d); /proc, /sys and /dev are mounted for the command and
# unmounted again however it ends.  The exit status is the command's.
set -euo pipefail

cache=${TOVIRA_ROOT_CACHE:-/var/cache/tovira-fresh-root}
workdir=${TOVIRA_ROOT_WORK:-/var/tmp}
suite=bookworm
ins=()
outs=()
keep=0
while [ $# -gt 0 ]; do
    case $1 in
    --in) ins+=("$2"); shift 2 ;;
    --out) outs+=("$2"); shift 2 ;;
    --keep) keep=1; shift ;;
    --) shift; break ;;
    *) echo "usage: fresh-root.sh [--in HOST:ROOT]... [--out ROOT:HOST]... [--keep] -- COMMAND..." >&2
       exit 64 ;;
    esac
done
[ $# -gt 0 ] || { echo "fresh-root.sh: no command given" >&2; exit 64; }
[ "$(id -u)" -eq 0 ] || { echo "fresh-root.sh: must run as root (debootstrap, chroot, mount)" >&2; exit 77; }
command -v debootstrap >/dev/null || { echo "fresh-root.sh: debootstrap is missing (bash scripts/deps.sh)" >&2; exit 69; }

# The mirror of the host's own apt sources.
sources=/etc/apt/sources.list.d/debian.sources
if [ -f "$sources" ]; then
    mirror=$(awk '/^URIs:/ { print $2; exit }' "$sources")
else
    mirror=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
fi
mirror=${mirror:-http://deb.debian.org/debian}

tarball=$cache/$suite-minbase.tar
mkdir -p "$cache"
if [ ! -s "$tarball" ]; then
    echo "fresh-root: making the $suite minbase root from $mirror (once; kept in $tarball)" >&2
    build=$(mktemp -d "$workdir/tovira-debootstrap.XXXXXX")
    if ! debootstrap --variant=minbase "$suite" "$build" "$mirror" >"$build.log" 2>&1; then
        tail -n 30 "$build.log" >&2
        rm -rf "$build" "$build.log"
        echo "fresh-root: debootstrap failed" >&2
        exit 69
    fi
    # apt inside uses the same archive as the host.
    if [ -f "$sources" ]; then
        cp "$sources" "$build/etc/apt/sources.list.d/debian.sources"
        rm -f "$build/etc/apt/sources.list"
    fi
    rm -rf "$build"/var/cache/apt/archives/*.deb "$build"/var/lib/apt/lists/*
    tar -C "$build" --numeric-owner -cf "$tarball.tmp" .
    mv "$tarball.tmp" "$tarball"
    rm -rf "$build" "$build.log"
fi

root=$(mktemp -d "$workdir/tovira-root.XXXXXX")
mounted=()
cleanup() {
    local status=$?
    set +e
    for pair in "${outs[@]}"; do
        mkdir -p "$(dirname "${pair#*:}")"
        cp -a "$root/${pair%%:*}" "${pair#*:}" 2>/dev/null ||
            echo "fresh-root: nothing to copy out at ${pair%%:*}" >&2
    done
    # Processes the command left running inside (a daemon) would hold the mounts.
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill "$pid" 2>/dev/null
    done
    sleep 0.5
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}"
    done
    if [ "$keep" -eq 1 ]; then
        echo "fresh-root: kept $root" >&2
    elif ! findmnt -R "$root" >/dev/null 2>&1; then
        rm -rf --one-file-system "$root"
    else
        echo "fresh-root: $root still has mounts; left in place" >&2
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

tar -C "$root" --numeric-owner -xf "$tarball"
chmod 755 "$root" # "/" of the root, for its unprivileged users (apt's _apt, builds)
printf '#!/bin/sh\n# No daemon starts from a package install in this root.\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
# A throw-away root: dpkg need not sync every file, apt needs no translations.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/fresh-root-unsafe-io"
echo 'Acquire::Languages "none";' >"$root/etc/apt/apt.conf.d/90fresh-root"
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount -t sysfs sysfs "$root/sys" && mounted+=("$root/sys")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")
mount -t tmpfs tmpfs "$root/dev/shm" && mounted+=("$root/dev/shm")

for pair in "${ins[@]}"; do
    dest=$root/${pair#*:}
    mkdir -p "$(dirname "$dest")"
    cp -a "${pair%%:*}" "$dest"
done

set +e
chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin CI="${CI:-}" \
    /bin/bash -c "$*"
status=$?
set -e
exit $status
