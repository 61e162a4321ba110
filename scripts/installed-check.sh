#!/usr/bin/env bash
# Runs inside a fresh root (scripts/packages.sh): installs the built packages,
# prints the sample card through cupsd on a queue of each model made with
# "lpadmin -m tovira/<file>.ppd", checks each stream and the queue's state,
# checks what the printer application's postinst did (its user and group,
# the service enabled, its units rated by systemd-analyze) and prints the
# sample card through the installed server run as the unit runs it, then
# purges the packages and checks that nothing of them is left.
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
apt-get -q install -y ./printer-driver-tovira_*.deb ./tovira-maintenance_*.deb ./tovira-printer-app_*.deb \
    ./tovira-batch_*.deb \
    >"$work/install.log" 2>&1 ||
    { tail -n 40 "$work/install.log"; fail "apt install of the packages"; }
# cupsd, the clients and the PDF conversion come with the driver's recommends.
for program in /usr/sbin/cupsd /usr/bin/lp /usr/sbin/lpadmin /usr/bin/tovira-preview \
    /usr/lib/cups/filter/rastertotovira /usr/bin/tovira-maintenance /usr/bin/tovira-batch; do
    [ -x "$program" ] || fail "$program is not installed"
done
man -w rastertotovira tovira-preview tovira-maintenance tovira-batch >/dev/null 2>&1 ||
    [ -f /usr/share/man/man8/rastertotovira.8.gz ] || fail "man pages missing"
tovira-preview --version
tovira-maintenance --version
tovira-batch --version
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
# lpstat -r exits 0 either way: its words tell whether cupsd answers.
running() { lpstat -r 2>/dev/null | grep -qx "scheduler is running"; }
for _ in $(seq 60); do running && break; sleep 1; done
running || fail "cupsd did not start: $(tail -n 20 /var/log/cups/error_log)"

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

step "the printer application's user, group, units and udev rule"
units=/lib/systemd/system
app_user=tovira-printer-app
app_group=tovira-printer
getent group "$app_group" >/dev/null || fail "postinst made no group $app_group"
IFS=: read -r _ _ _ app_gid _ app_home app_shell <<<"$(getent passwd "$app_user")" ||
    fail "postinst made no user $app_user"
[ "$app_gid" = "$(getent group "$app_group" | cut -d: -f3)" ] ||
    fail "$app_user's group is not $app_group"
[ "$app_home" = /var/lib/tovira-printer-app ] || fail "$app_user's home is $app_home"
case $app_shell in */nologin | */false) ;; *) fail "$app_user may log in ($app_shell)" ;; esac
id -nG "$app_user" | grep -qw lp && fail "$app_user is in the lp group"
wanted=/etc/systemd/system/multi-user.target.wants/tovira-printer-app.service
[ -L "$wanted" ] && [ "$wanted" -ef "$units/tovira-printer-app.service" ] ||
    fail "tovira-printer-app.service is not enabled"
if find /etc/systemd -name 'tovira-printer-app-autoadd.service' | grep -q .; then
    fail "the autoadd unit is enabled; udev alone starts it"
fi
rule=/usr/lib/udev/rules.d/61-tovira-printer-app.rules
grep -q "GROUP=\"$app_group\", MODE=\"0660\"" "$rule" || fail "$rule does not give the printers to $app_group"
grep -q 'GROUP="lp"' "$rule" && fail "$rule still gives the printers to lp"
for unit in tovira-printer-app.service tovira-printer-app-autoadd.service; do
    grep -q "^Group=$app_group\$" "$units/$unit" || fail "$unit does not run in $app_group"
    verify=$(systemd-analyze verify --man=no "$units/$unit" 2>&1) || true
    [ -z "$verify" ] || fail "systemd-analyze verify $unit: $verify"
    systemd-analyze security --offline=yes --threshold=30 "$units/$unit" >"$work/security-$unit.txt" 2>&1 ||
        fail "$unit rates above 3.0: $(tail -n 1 "$work/security-$unit.txt")"
    tail -n 1 "$work/security-$unit.txt"
done

step "the installed server as its unit runs it: the sample card on a file device"
# What systemd does before ExecStart: the state and runtime directories for
# the service's user, no privileges, the unit's environment and umask.
# (The unit's sandbox needs systemd as PID 1, which this root has not.)
install -d -o "$app_user" -g "$app_group" -m 0700 /var/lib/tovira-printer-app
install -d -o "$app_user" -g "$app_group" -m 0755 /run/tovira-printer-app
app_out=/var/spool/check-app
install -d -o "$app_user" -g "$app_group" -m 0700 "$app_out"
app_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
    shuf -i 20000-60000 -n 1)
exec_start=$(sed -n 's/^ExecStart=//p' "$units/tovira-printer-app.service")
case $exec_start in *"listen-hostname=localhost"*) ;; *) fail "the unit does not listen on loopback only" ;; esac
read -ra server_cmd <<<"${exec_start/server-port=8631/server-port=$app_port}"
read -ra unit_env <<<"$(sed -n 's/^Environment=//p' "$units/tovira-printer-app.service")"
# The clients, autoadd's among them, find the server's socket through the
# same environment.
as_app() {
    (umask 0077 && cd / && setpriv --reuid="$app_user" --regid="$app_group" --init-groups --no-new-privs \
        --inh-caps=-all --bounding-set=-all env -i PATH=/usr/bin:/bin HOME="$app_home" \
        "${unit_env[@]}" "$@")
}
as_app "${server_cmd[@]}" >"$work/app-server.log" 2>&1 &
app_pid=$!
for _ in $(seq 60); do
    kill -0 "$app_pid" 2>/dev/null || fail "the server ended: $(tail -n 20 "$work/app-server.log")"
    (echo >"/dev/tcp/127.0.0.1/$app_port") 2>/dev/null && break
    sleep 0.5
done
as_app tovira-printer-app add -d check -m tovira-marlin -v "file://$app_out" ||
    fail "adding a printer: $(tail -n 20 "$work/app-server.log")"
cp "$sample" /var/tmp/sample-card.pdf
chmod 644 /var/tmp/sample-card.pdf
as_app tovira-printer-app submit -d check /var/tmp/sample-card.pdf || fail "submit: $(tail -n 20 "$work/app-server.log")"
for _ in $(seq 120); do
    as_app tovira-printer-app jobs -d check >"$work/app-jobs.txt" || fail "jobs: $(tail -n 20 "$work/app-server.log")"
    grep -Eq ' (completed|aborted|canceled) ' "$work/app-jobs.txt" && break
    sleep 1
done
grep -q ' completed ' "$work/app-jobs.txt" ||
    fail "the job did not complete: $(cat "$work/app-jobs.txt"; tail -n 30 "$work/app-server.log")"
app_stream=$(find "$app_out" -name '*.prn' -size +0 | head -n 1)
[ -n "$app_stream" ] || fail "no stream from the printer application: $(tail -n 30 "$work/app-server.log")"
step "tovira-batch: the packaged sample run on the installed server"
batch_run=/var/tmp/batch-run
rm -rf "$batch_run"
cp -r /usr/share/doc/tovira-batch/examples "$batch_run"
find "$batch_run" -name '*.gz' -exec gunzip {} +
before=$(find "$app_out" -name '*.prn' | wc -l)
tovira-batch print --design "$batch_run/front.svg" --back "$batch_run/back.svg" \
    --data "$batch_run/people.csv" --track 2='{{number}}' \
    --printer "ipp://localhost:$app_port/ipp/print/check" --journal "$work/batch.journal" \
    >"$work/batch.out" 2>&1 || fail "tovira-batch print: $(tail -n 20 "$work/batch.out")"
cards=$(($(find "$app_out" -name '*.prn' | wc -l) - before))
[ "$cards" -eq 12 ] || fail "tovira-batch printed $cards of the 12 sample cards"
find "$app_out" -name 'card * of run *.prn' -print0 | xargs -0 -r -n 1 tovira-preview -q ||
    fail "a card stream of tovira-batch is broken"
[ "$(stat -c %a "$work/batch.journal")" = 600 ] || fail "the journal is readable by others"
rm -rf "$batch_run"
as_app tovira-printer-app autoadd || fail "autoadd did not reach the server: $(tail -n 20 "$work/app-server.log")"
tovira-preview -q "$app_stream" || fail "stream of the printer application: broken framing"
tovira-preview "$app_stream" | tail -n 1
as_app tovira-printer-app shutdown || true
for _ in $(seq 30); do kill -0 "$app_pid" 2>/dev/null || break; sleep 1; done
kill "$app_pid" 2>/dev/null && fail "the server did not end on shutdown"
[ "$(stat -c %U /var/lib/tovira-printer-app/tovira-printer-app.state 2>/dev/null)" = "$app_user" ] ||
    fail "no state file of $app_user under /var/lib/tovira-printer-app"
rm -rf /run/tovira-printer-app "$app_out" /var/tmp/sample-card.pdf

step "removing the queues, stopping cupsd, purging the packages"
for model in tovmarl tovhero tovospr tovkest; do lpadmin -x "$model"; done
kill "$(cat /run/cups/cupsd.pid 2>/dev/null || pidof cupsd)" 2>/dev/null || true
for _ in $(seq 30); do pidof cupsd >/dev/null || break; sleep 1; done
files=$(dpkg -L printer-driver-tovira tovira-maintenance tovira-printer-app tovira-batch | sort -u)
apt-get -q purge -y printer-driver-tovira tovira-maintenance tovira-printer-app tovira-batch >"$work/purge.log" 2>&1 ||
    { tail -n 20 "$work/purge.log"; fail "purge"; }
dpkg -l printer-driver-tovira tovira-maintenance tovira-printer-app tovira-batch 2>/dev/null | grep -E '^(ii|rc)' &&
    fail "packages still known to dpkg after purge"
left=""
for f in $files; do
    case $f in /usr/share/doc | /usr/share/man* | /usr/bin | /usr/lib* | /usr/share | /usr | /lib | /lib/systemd* | /. ) continue ;; esac
    if [ -e "$f" ] && [ ! -d "$f" ]; then left="$left $f"; fi
    if [ -d "$f" ] && [ -z "$(dpkg -S "$f" 2>/dev/null)" ] && [ -z "$(ls -A "$f")" ]; then left="$left $f/"; fi
done
[ -z "$left" ] || fail "left behind after purge:$left"
find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path "$work" \
    -o -path "$debs" -o -path /var/cache/apt -o -path /var/lib/apt/lists \) -prune -o -print 2>/dev/null |
    grep -i tovira >"$work/tovira-left.txt" || true
[ ! -s "$work/tovira-left.txt" ] || fail "files named tovira left after purge: $(cat "$work/tovira-left.txt")"
echo "installed check OK: 4 queues printed through cupsd, the printer application as its user, the sample card run, packages purged without leftovers"
