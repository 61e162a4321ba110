#!/usr/bin/env bash
# Runs inside a fresh root (scripts/packages.sh): installs the built packages,
# prints the sample card through cupsd on a queue of each model made with
# "lpadmin -m tovira/<file>.ppd", checks each stream and the queue's state,
# then purges the packages and checks that nothing of them is left.
# usage: installed-check.sh DEB_DIR SAMPLE_PDF WORK_DIR
set -euo pipefail
debs=$1
sample=$2
work=$3
mkdir -p "$work"
export DEBIAN_FRONTEND=noninteractive
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

step "apt install of the packages"
apt-get -q update >/dev/null
cd "$debs"
apt-get -q install -y ./printer-driver-tovira_*.deb ./tovira-maintenance_*.deb >"$work/install.log" 2>&1 ||
    { tail -n 40 "$work/install.log"; fail "apt install of the packages"; }
# cupsd, the clients and the PDF conversion come with the driver's recommends.
for program in /usr/sbin/cupsd /usr/bin/lp /usr/sbin/lpadmin /usr/bin/tovira-preview \
    /usr/lib/cups/filter/rastertotovira /usr/bin/tovira-maintenance; do
    [ -x "$program" ] || fail "$program is not installed"
done
man -w rastertotovira tovira-preview tovira-maintenance >/dev/null 2>&1 ||
    [ -f /usr/share/man/man8/rastertotovira.8.gz ] || fail "man pages missing"
tovira-preview --version
tovira-maintenance --version
status=0
tovira-maintenance >/dev/null 2>"$work/no-display.txt" || status=$?
[ "$status" -eq 69 ] || fail "tovira-maintenance without a display: status $status, wanted 69"
[ -f /usr/lib/udev/rules.d/60-tovira.rules ] || fail "udev rule missing"
[ -f /usr/share/applications/tovira-maintenance.desktop ] || fail "desktop entry missing"

step "cupsd with a file device"
# A port of its own: the root shares the host's network.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
    shuf -i 20000-60000 -n 1)
sed -i -e '/^Listen /d' -e '/^Port /d' /etc/cups/cupsd.conf
printf 'Listen 127.0.0.1:%s\nListen /run/cups/cups.sock\n' "$port" >>/etc/cups/cupsd.conf
echo "FileDevice Yes" >>/etc/cups/cups-files.conf
mkdir -p /run/cups
/usr/sbin/cupsd
export CUPS_SERVER=127.0.0.1:$port
for _ in $(seq 60); do lpstat -r >/dev/null 2>&1 && break; sleep 1; done
lpstat -r || fail "cupsd did not start: $(tail -n 20 /var/log/cups/error_log)"

lpinfo -m | grep -i tovira | tee "$work/lpinfo-m.txt"
outdir=/var/spool/check-out
mkdir -p "$outdir"
chown lp "$outdir"
for model in tovmarl tovhero tovospr tovkest; do
    step "queue $model: lpadmin -m tovira/$model.ppd"
    grep -q "^tovira/$model.ppd " "$work/lpinfo-m.txt" || fail "lpinfo -m does not list tovira/$model.ppd"
    lpadmin -p "$model" -E -v "file://$outdir/$model.prn" -m "tovira/$model.ppd"
    job=$(lp -d "$model" -o sides=two-sided-long-edge -o ColorSmooth=VeryHight -o Track2Data=1234567890 \
        "$sample" | sed -n 's/^request id is \([^ ]*\).*/\1/p')
    [ -n "$job" ] || fail "lp did not take the job"
    done_=0
    for _ in $(seq 180); do
        if ! lpstat -o "$model" 2>/dev/null | grep -q "^$job "; then done_=1; break; fi
        sleep 1
    done
    [ "$done_" -eq 1 ] || fail "job $job did not end within 180 s: $(lpstat -o; tail -n 40 /var/log/cups/error_log)"
    lpstat -W completed -o "$model" | grep -q "^$job " ||
        fail "job $job did not complete: $(lpstat -l -W all -o "$model"; tail -n 60 /var/log/cups/error_log)"
    cp "$outdir/$model.prn" "$work/$model.prn"
    tovira-preview -q "$outdir/$model.prn" || fail "stream of $model: broken framing"
    tovira-preview "$outdir/$model.prn" | tail -n 1
    lpstat -p "$model" -l | tee "$work/lpstat-$model.txt"
    if grep -Eiq 'error|stopped|disabled|failed' "$work/lpstat-$model.txt"; then
        fail "queue $model shows an error after a successful job"
    fi
done
grep -E '\[Job [0-9]+\].*(E \[|\bERROR\b)' /var/log/cups/error_log >"$work/job-errors.txt" || true
cp /var/log/cups/error_log "$work/cups-error_log"

step "removing the queues, stopping cupsd, purging the packages"
for model in tovmarl tovhero tovospr tovkest; do lpadmin -x "$model"; done
kill "$(cat /run/cups/cupsd.pid 2>/dev/null || pidof cupsd)" 2>/dev/null || true
for _ in $(seq 30); do pidof cupsd >/dev/null || break; sleep 1; done
files=$(dpkg -L printer-driver-tovira tovira-maintenance | sort -u)
apt-get -q purge -y printer-driver-tovira tovira-maintenance >"$work/purge.log" 2>&1 ||
    { tail -n 20 "$work/purge.log"; fail "purge"; }
dpkg -l printer-driver-tovira tovira-maintenance 2>/dev/null | grep -E '^(ii|rc)' &&
    fail "packages still known to dpkg after purge"
left=""
for f in $files; do
    case $f in /usr/share/doc | /usr/share/man* | /usr/bin | /usr/lib* | /usr/share | /usr | /. ) continue ;; esac
    if [ -e "$f" ] && [ ! -d "$f" ]; then left="$left $f"; fi
    if [ -d "$f" ] && [ -z "$(dpkg -S "$f" 2>/dev/null)" ] && [ -z "$(ls -A "$f")" ]; then left="$left $f/"; fi
done
[ -z "$left" ] || fail "left behind after purge:$left"
find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path "$work" \
    -o -path "$debs" -o -path /var/cache/apt -o -path /var/lib/apt/lists \) -prune -o -print 2>/dev/null |
    grep -i tovira >"$work/tovira-left.txt" || true
[ ! -s "$work/tovira-left.txt" ] || fail "files named tovira left after purge: $(cat "$work/tovira-left.txt")"
echo "installed check OK: 4 queues printed through cupsd, packages purged without leftovers"
