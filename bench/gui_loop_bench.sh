#!/usr/bin/env bash
# The main window's two benchmarks, in a network namespace of its own (the service's LAN and
# UPnP traffic stays inside it), in a throw-away tree with the real VardelClient:
#   1. the GUI's event loop while the window polls the service with its normal timers, as the
#      longest and the 99th-percentile gap between the ticks of a 1-ms timer, in three cases:
#        download  the service serves 1 GiB downloads to a phone, one after another;
#        stopped   nothing listens on the service's port;
#        silent    a port accepts but never answers (each request waits the 1 s receive time-out);
#        hung      silent, and systemctl and gio never end (fakes that sleep HUNG_SECONDS, 30);
#      beside the same probe in a window-less Qt program doing nothing (the machine's floor), run
#      in the same case; the two alternate ROUNDS times. Goal: no gap above 50 ms.
#   2. the GUI's VmRSS over POLLS status polls (every POLL_MS) of the real service, sampled every
#      1000 polls. Goal: flat within 1 MiB (largest sample minus the first).
# Needs a build (scripts/build), sqlite3, and about DOWNLOAD_MIB free in /tmp. Settings: RUN_SECONDS
# (20) probed per run after WARMUP (3) seconds of start, ROUNDS (3), DOWNLOAD_MIB (1024), POLLS
# (10000), POLL_MS (2), RSS_ROUNDS (3); CASES picks some of "download rss stopped silent hung". The offscreen platform is used unless QT_QPA_PLATFORM is
# set.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
if [ -n "$QUICK" ]; then
  : "${RUN_SECONDS:=1}" "${WARMUP:=1}" "${ROUNDS:=1}" "${DOWNLOAD_MIB:=16}" "${POLLS:=1000}"
  : "${RSS_ROUNDS:=1}" "${HUNG_SECONDS:=2}"
fi
SECONDS_RUN=${RUN_SECONDS:-20}
WARMUP=${WARMUP:-3}
ROUNDS=${ROUNDS:-3}
DOWNLOAD_MIB=${DOWNLOAD_MIB:-1024}
POLLS=${POLLS:-10000}
POLL_MS=${POLL_MS:-2}
RSS_ROUNDS=${RSS_ROUNDS:-3}
CASES=${CASES:-download rss stopped silent hung}
HUNG_SECONDS=${HUNG_SECONDS:-30}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Event deliveries on the GUI thread longer than this are named (a stall of ours, not the
# machine's).
export VARDEL_BENCH_SLOW_EVENTS=${VARDEL_BENCH_SLOW_EVENTS:-50}
account=bench@example.com
password=bench

if [ -z "${VARDEL_GUI_LOOP_BENCH_NS:-}" ]; then
  [ -x build/service/VardelClient ] || { echo "build first: scripts/build" >&2; exit 1; }
  command -v sqlite3 >/dev/null || { echo "sqlite3 is missing (scripts/setup)" >&2; exit 1; }
  cmake --build build -j"$(nproc)" --target vardel_bench_gui_loop vardel_gui_install_files \
    vardel_bench_transfer >/dev/null
  # Our own network namespace: nothing leaves this machine and nothing else sees the traffic.
  exec unshare -rn env VARDEL_GUI_LOOP_BENCH_NS=1 PATH="$PATH:/usr/sbin:/sbin" "$0" "$@"
fi

# The service wants a MAC and a local address, the GUI an interface that is up: a veth pair
# inside the namespace, no route out.
own_network

here=$(pwd)
transfer=$here/build/bench/transfer_bench
tree=$(mktemp -d /tmp/vardel-gui-loop-bench-XXXXXX)
service_pid= silent_pid= loader_pid= lock_pid=
cleanup() {
  touch "$tree/stop"
  [ -n "$lock_pid" ] && kill "$lock_pid" 2>/dev/null && wait "$lock_pid" 2>/dev/null
  [ -n "$loader_pid" ] && wait "$loader_pid" 2>/dev/null
  [ -n "$silent_pid" ] && kill "$silent_pid" 2>/dev/null && wait "$silent_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$tree"
  return 0
}
trap cleanup EXIT

mkdir -p "$tree/bin/roaming" "$tree/bin/DuiSkin" "$tree/conf" "$tree/log" "$tree/share" \
  "$tree/home/run"
chmod 700 "$tree/home/run"
cp build/service/VardelClient "$tree/bin/"
cp build/bench/vardel_bench_gui_loop "$tree/bin/Vardel"
cp build/gui/install/roaming/*.gif resources/roaming/HtmlDlg.htm resources/roaming/vd_config.cfg \
  "$tree/bin/roaming/"
cp resources/*.vdl "$tree/conf/"
find build -name 'DuiSkin*.rcc' -path '*DuiSkin/*' -exec cp {} "$tree/bin/DuiSkin/" \; 2>/dev/null || true
# The account is remembered: the window starts logging in with it and polls.
sed -i "s/^Language=.*/Language=${LANGUAGE_NUMBER:-1}/; s/^RemPass=.*/RemPass=true/" \
  "$tree/bin/roaming/vd_config.cfg"
scripts/make-db "$tree/etc/Vardel.db"
port=$(free_port)
gui_port=$(free_port)
sqlite3 "$tree/etc/Vardel.db" "UPDATE vd_conf SET localport = $port, guiport = $gui_port,
  httpport = $(free_port), log_priority = 300;
  INSERT INTO vd_user (email, psw) VALUES ('$account', '$password');
  INSERT INTO vd_share (path) VALUES ('$tree/share');
  INSERT INTO vd_defshare (def, def_pic, def_music, def_video, def_doc, def_instant) VALUES
    ('$tree/data', '$tree/data/pic', '$tree/data/music', '$tree/data/video', '$tree/data/doc',
     '$tree/data/instant');"
# A user past the first run: the service knows a data folder, so no first-run wizard opens.
mkdir -p "$tree"/data/{pic,music,video,doc,instant}
export HOME=$tree/home XDG_CONFIG_HOME=$tree/home/.config XDG_RUNTIME_DIR=$tree/home/run
gui=$tree/bin/Vardel

start_service() {
  "$tree/bin/VardelClient" > "$tree/service.out" 2>&1 &
  service_pid=$!
  wait_port "$port"
}
stop_service() {
  kill "$service_pid"
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}
# Without the real service, something holds its instance lock, so the window finds it running
# (and silent, or gone from its port) instead of starting one.
hold_service_lock() {
  flock -n --no-fork "$XDG_RUNTIME_DIR/342cfb6a-1374-11e2-a327-dd69792138b9.lock" sleep 100000 &
  lock_pid=$!
}
release_service_lock() {
  kill "$lock_pid" 2>/dev/null || true
  wait "$lock_pid" 2>/dev/null || true
  lock_pid=
}

# Field $2 of the probe line whose label is $1, from standard input.
field() { awk -v l="$1" -v k="$2" '$1 == l { for (i = 2; i < NF; i += 2) if ($i == k) print $(i + 1) }'; }
med() { printf '%s\n' "$@" | median; }
verdict() { judged "$(awk -v v="$1" -v g="$2" 'BEGIN { print (v != "" && v <= g) ? "pass" : "FAIL" }')"; }

# One case: the window and the floor alternate ROUNDS times; medians side by side.
loop_case() {
  local name=$1 w_max=() w_at=() w_cpu=() w_p99=() f_max=() f_p99=() s_max=() s_first=() polls=() seen=() out
  local slow=0
  echo "== event loop: $name (${SECONDS_RUN} s a run after ${WARMUP} s of start, $ROUNDS rounds)"
  for round in $(seq "$ROUNDS"); do
    out=$("$gui" window "$SECONDS_RUN" "$WARMUP" "$port" "$gui_port" 2> "$tree/window.err")
    grep '^slow event' "$tree/window.err" && slow=$((slow + $(grep -c '^slow event' "$tree/window.err")))
    w_max+=("$(echo "$out" | field window max_ms)") w_at+=("$(echo "$out" | field window max_at_s)") w_cpu+=("$(echo "$out" | field window max_cpu_ms)/$(echo "$out" | field window max_preempted)") w_p99+=("$(echo "$out" | field window p99_ms)")
    s_max+=("$(echo "$out" | field start max_ms)") s_first+=("$(echo "$out" | field start_first first_ms)")
    polls+=("$(echo "$out" | awk '$1 == "polls" { print $2 }')")
    seen+=("$(echo "$out" | awk '$1 == "polls" { print $4 }')")
    out=$("$gui" floor "$SECONDS_RUN" 2>/dev/null)
    f_max+=("$(echo "$out" | field floor max_ms)") f_p99+=("$(echo "$out" | field floor p99_ms)")
    printf 'round %d: window max %s ms (at %s s, GUI thread CPU ms/preemptions in it %s) p99 %s ms (start: construction %s ms, then max %s ms; %s polls, %s saw a transfer) | floor max %s ms p99 %s ms\n' \
      "$round" "${w_max[-1]}" "${w_at[-1]}" "${w_cpu[-1]}" "${w_p99[-1]}" "${s_first[-1]}" "${s_max[-1]}" "${polls[-1]}" "${seen[-1]}" \
      "${f_max[-1]}" "${f_p99[-1]}"
  done
  local worst worst_floor median_max
  worst=$(printf '%s\n' "${w_max[@]}" | sort -g | tail -1)
  worst_floor=$(printf '%s\n' "${f_max[@]}" | sort -g | tail -1)
  median_max=$(med "${w_max[@]}")
  printf 'median: window max %s ms p99 %s ms | floor max %s ms p99 %s ms (goal: max <= 50 ms): %s\n' \
    "$median_max" "$(med "${w_p99[@]}")" "$(med "${f_max[@]}")" "$(med "${f_p99[@]}")" \
    "$(verdict "$median_max" 50)"
  printf 'start (the loop from its first turn to %s s): median max %s ms (goal <= 50 ms): %s; construction before the loop ran: median %s ms\n' \
    "$WARMUP" "$(med "${s_max[@]}")" "$(verdict "$(med "${s_max[@]}")" 50)" "$(med "${s_first[@]}")"
  printf 'worst gap of any round: window %s ms, floor %s ms; GUI-thread events over %s ms: %s\n' \
    "$worst" "$worst_floor" "$VARDEL_BENCH_SLOW_EVENTS" "$slow"
}

case_download() {
  echo "== preparing a ${DOWNLOAD_MIB} MiB file"
  head -c "${DOWNLOAD_MIB}M" /dev/urandom > "$tree/share/big.bin"
  cat "$tree/share/big.bin" > /dev/null
  start_service
  # A phone downloads the file again and again until the case is over.
  rm -f "$tree/stop"
  (
    while [ ! -e "$tree/stop" ]; do
      "$transfer" download "$port" "$account" "$password" "$tree/share/big.bin" |
        grep '^service download' || true
    done > "$tree/downloads.out"
  ) &
  loader_pid=$!
  loop_case download
  touch "$tree/stop"
  wait "$loader_pid"
  loader_pid=
  rm -f "$tree/share/big.bin"
  stop_service
  printf 'downloads meanwhile: %s, median %s MiB/s\n' "$(wc -l < "$tree/downloads.out")" \
    "$(awk '{ print $(NF - 1) }' "$tree/downloads.out" | median)"
}

case_rss() {
  local growth=() firsts=() lasts=() out samples first last max start elapsed worst
  start_service
  echo "== GUI memory over $POLLS polls every $POLL_MS ms ($RSS_ROUNDS rounds)"
  for round in $(seq "$RSS_ROUNDS"); do
    out=$("$gui" rss "$POLLS" "$POLL_MS" "$port" "$gui_port")
    samples=$(echo "$out" | awk '$1 == "sample" && $2 > 0 { print $3 }')
    first=$(echo "$samples" | head -1) last=$(echo "$samples" | tail -1)
    max=$(echo "$samples" | sort -g | tail -1)
    start=$(echo "$out" | awk '$1 == "sample" && $2 == 0 { print $3 }')
    elapsed=$(echo "$out" | awk '$1 == "elapsed_s" { print $2 }')
    growth+=("$((max - first))") firsts+=("$first") lasts+=("$last")
    printf 'round %d: VmRSS at start %s KiB; at 1000 polls %s KiB, at %s %s KiB, max - first %s KiB (%s s)\n' \
      "$round" "$start" "$first" "$POLLS" "$last" "$((max - first))" "$elapsed"
    echo "  every 1000 polls: $(echo "$samples" | tr '\n' ' ')"
  done
  worst=$(printf '%s\n' "${growth[@]}" | sort -g | tail -1)
  printf 'median: first %s KiB, last %s KiB, max - first %s KiB; worst %s KiB (goal <= 1024 KiB): %s\n' \
    "$(med "${firsts[@]}")" "$(med "${lasts[@]}")" "$(med "${growth[@]}")" "$worst" \
    "$(verdict "$worst" 1024)"
  stop_service
}

case_stopped() {
  hold_service_lock
  loop_case stopped
  release_service_lock
}

case_silent() {
  hold_service_lock
  "$gui" silent "$port" &
  silent_pid=$!
  wait_port "$port"
  loop_case silent
  kill "$silent_pid"
  wait "$silent_pid" 2>/dev/null || true
  silent_pid=
  release_service_lock
}

case_hung() {
  mkdir -p "$tree/hung"
  for program in systemctl gio; do
    printf '#!/bin/sh\nexec sleep %s\n' "$HUNG_SECONDS" > "$tree/hung/$program"
    chmod +x "$tree/hung/$program"
  done
  hold_service_lock
  "$gui" silent "$port" &
  silent_pid=$!
  wait_port "$port"
  VARDEL_SYSTEMCTL=$tree/hung/systemctl VARDEL_BENCH_GIO=$tree/hung/gio loop_case hung
  kill "$silent_pid"
  wait "$silent_pid" 2>/dev/null || true
  silent_pid=
  release_service_lock
}

for c in $CASES; do "case_$c"; done
