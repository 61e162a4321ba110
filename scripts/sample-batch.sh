#!/usr/bin/env bash
# A personalised card run on the bundled sample (samples/batch/: a front and
# a back design, twelve made-up people): builds the programs, starts the
# printer application as this user on a free loopback port with two printers
# whose devices are directories, checks and proofs the run, prints it with
# tovira-batch over both printers (track 2 of every card is the person's
# number), pictures each printed card with tovira-preview and stops the
# server.  Everything lands in out/batch/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=${OUT_DIR:-$root/out}/batch
export BUILD_DIR=$build
"$root/scripts/deps.sh"
"$root/scripts/build.sh"

app=$build/printer-app/tovira-printer-app
batch=$build/batch/tovira-batch
preview=$build/tools/preview/tovira-preview
samples=$root/samples/batch

rm -rf "$out"
mkdir -p "$out/server" "$out/card1" "$out/card2" "$out/preview"
chmod 777 "$out/card1" "$out/card2"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export TMPDIR=$out/server XDG_RUNTIME_DIR=$out/server HOME=$out/server
export TOVIRA_APP_FILTER=$build/filter/rastertotovira TOVIRA_APP_PPD_DIR=$build/ppd/tovira
# A server name of its own: the sub-commands find this server's socket by
# it, never another server's.
name=tovira-batch-sample-$$
app() { (exec -a "$name" "$app" "$@"); }
(exec -a "$name" "$app" server -o server-port="$port" -o listen-hostname=localhost \
    -o spool-directory="$out/server/spool" -o state-file="$out/server/state" \
    -o log-file="$out/server/server.log" -o log-level=info) >"$out/server/server.out" 2>&1 &
server=$!
stop() {
    app shutdown >/dev/null 2>&1 || kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    rm -f "/run/$name.sock" "$out/server/$name"*.sock
}
trap stop EXIT
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || { cat "$out/server/server.out" >&2; exit 1; }
    sleep 0.2
done
for p in card1 card2; do
    app add -d "$p" -m tovira-marlin -v "file://$out/$p" >/dev/null
done

run=(--design "$samples/front.svg" --back "$samples/back.svg" --data "$samples/people.csv"
     --track 2='{{number}}')
"$batch" check "${run[@]}"
"$batch" preview "${run[@]}" --output "$out/sheet.png"
"$batch" print "${run[@]}" --printer "ipp://localhost:$port/ipp/print/card1" \
    --printer "ipp://localhost:$port/ipp/print/card2" --journal "$out/run.journal"

cards=0
for stream in "$out"/card1/* "$out"/card2/*; do
    [ -f "$stream" ] || continue
    cards=$((cards + 1))
    # The job of row N is named "card N of run ...".
    row=$(basename "$stream" .prn)
    row=${row#card }
    "$preview" -q -o "$out/preview/row${row%% *}" "$stream"
done
echo "Cards printed:  $cards (printer streams in $out/card1/ and $out/card2/)"
echo "Contact sheet:  $out/sheet.png"
echo "Journal:        $out/run.journal"
echo "Card pictures:  $out/preview/rowN/card1-front.png, card1-back.png"
