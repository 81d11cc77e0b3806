#!/usr/bin/env bash
# Transfer benchmarks of VardelClient, every row beside its reference measured in the same run:
#   download   one phone downloads a DOWNLOAD_MIB file      | one plain TCP copy; and the
#              machine's limits: sendfile to a receiver with the phone's 1 MiB buffer
#              (sendfile), sendfile to a receiver that discards (discard)
#   upload     one phone uploads UPLOAD_MIB in 64 KiB frames | plain TCP into a file with the
#              service's 1 MiB reads; and splice from the socket into the file (splice)
#   four       4 phones at once, DOWNLOAD_MIB each         | 4 plain copies at once
#   many       20 phones at once, MANY_MIB each            | 20 plain copies at once
#   gui        the GUI's request every 10 ms during 4 downloads | the same on the idle service
#   list       a listing of LIST_ENTRIES entries           | find DIR -maxdepth 1 -printf '%f %s %T@\n'
#   small      a 1000-byte file downloaded SMALL_DOWNLOADS times, one after another
#   translog   TRANSLOG_PHONES phones download a 1000-byte file, each one every TRANSLOG_PACE_MS,
#              for TRANSLOG_SECONDS while the GUI asks for the transfer log every 100 ms, each
#              commit of the database's writer made 10 ms slower (VARDEL_TIMES
#              db_commit_delay_ms=10) | the same on a service without the delay
# The plain copies are bench/transfer_bench.cpp's own sender and receiver (1 MiB buffers, a
# thread per connection, each side reporting its CPU time); the service's CPU time, minor faults
# and peak memory come from /proc. Service and reference alternate (the order swapped every
# round) for ROUNDS rounds; then the medians, the ratio of the medians and the median of the
# rounds' ratios. Everything runs in a network namespace of its own.
# Needs a build (scripts/build), sqlite3, ip (iproute2), and about 2 x UPLOAD_MIB + DOWNLOAD_MIB
# free in /tmp. Sizes: DOWNLOAD_MIB (1024), UPLOAD_MIB (1024), MANY_MIB (64), LIST_ENTRIES
# (100000), SMALL_DOWNLOADS (200), ROUNDS (3), GUI_IDLE_SECONDS (5), TRANSLOG_PHONES (50),
# TRANSLOG_SECONDS (10), TRANSLOG_PACE_MS (50); ROWS picks some rows.
# PROGRAM measures another build (default build/service/VardelClient).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
if [ -n "$QUICK" ]; then
  : "${DOWNLOAD_MIB:=16}" "${UPLOAD_MIB:=16}" "${MANY_MIB:=2}" "${LIST_ENTRIES:=500}"
  : "${SMALL_DOWNLOADS:=10}" "${ROUNDS:=1}" "${GUI_IDLE_SECONDS:=1}" "${TRANSLOG_PHONES:=3}"
  : "${TRANSLOG_SECONDS:=1}"
fi
DOWNLOAD_MIB=${DOWNLOAD_MIB:-1024}
UPLOAD_MIB=${UPLOAD_MIB:-1024}
MANY_MIB=${MANY_MIB:-64}
LIST_ENTRIES=${LIST_ENTRIES:-100000}
SMALL_DOWNLOADS=${SMALL_DOWNLOADS:-200}
ROUNDS=${ROUNDS:-3}
GUI_IDLE_SECONDS=${GUI_IDLE_SECONDS:-5}
TRANSLOG_PHONES=${TRANSLOG_PHONES:-50}
TRANSLOG_SECONDS=${TRANSLOG_SECONDS:-10}
TRANSLOG_PACE_MS=${TRANSLOG_PACE_MS:-50}
ROWS=${ROWS:-download upload four many gui list small translog}
account=bench@example.com
password=bench

if [ -z "${VARDEL_TRANSFER_BENCH_NS:-}" ]; then
  program=${PROGRAM:-build/service/VardelClient}
  [ -x "$program" ] || { echo "no program $program: build first (scripts/build)" >&2; exit 1; }
  command -v sqlite3 >/dev/null || { echo "sqlite3 is missing (scripts/setup)" >&2; exit 1; }
  PATH="$PATH:/usr/sbin:/sbin" command -v ip >/dev/null ||
    { echo "ip is missing (iproute2, scripts/setup)" >&2; exit 1; }
  cmake --build build --target vardel_bench_transfer >/dev/null
  # Our own network namespace: nothing leaves this machine and nothing else sees the traffic.
  exec unshare -rn env VARDEL_TRANSFER_BENCH_NS=1 PROGRAM="$(realpath "$program")" \
    PATH="$PATH:/usr/sbin:/sbin" "$0" "$@"
fi

own_network

tb=$(pwd)/build/bench/transfer_bench
tree=$(mktemp -d /tmp/vardel-transfer-bench-XXXXXX)
chmod 755 "$tree"
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$tree"
  return 0
}
trap cleanup EXIT

echo "== $(uname -r), $(nproc) CPUs,$(uptime | sed 's/.*,\( *load average\)/\1/')"
echo "== program $PROGRAM ($(date -r "$PROGRAM" '+%F %T'))"
echo "== preparing files (${DOWNLOAD_MIB} MiB, ${UPLOAD_MIB} MiB, ${MANY_MIB} MiB, ${LIST_ENTRIES} entries)"
mkdir -p "$tree/bin" "$tree/log" "$tree/home/run" "$tree/share/list"
chmod 700 "$tree/home/run"
cp "$PROGRAM" "$tree/bin/VardelClient"
head -c "${DOWNLOAD_MIB}M" /dev/urandom > "$tree/share/big.bin"
head -c "${MANY_MIB}M" /dev/urandom > "$tree/share/many.bin"
head -c 1000 /dev/urandom > "$tree/share/small.bin"
head -c "${UPLOAD_MIB}M" /dev/urandom > "$tree/upload.src"
(cd "$tree/share/list" && seq -f 'entry%06.0f' "$LIST_ENTRIES" | xargs touch)
# Both sides read from the page cache: every file is read once here and again before each row.
# Nothing of ours waits to be written back meanwhile (the transfer log's commits sync).
warm() {
  cat "$tree/share/big.bin" "$tree/share/many.bin" "$tree/upload.src" > /dev/null
  sync -f "$tree"
}
warm
find "$tree/share/list" -maxdepth 1 -printf '%f %s %T@\n' > /dev/null
fincore "$tree/share/big.bin" "$tree/share/many.bin" "$tree/upload.src" 2>/dev/null || true

scripts/make-db "$tree/etc/Vardel.db"
port=$(free_port)
sqlite3 "$tree/etc/Vardel.db" "UPDATE vd_conf SET localport = $port, httpport = $(free_port),
  log_priority = 300;
  INSERT INTO vd_user (email, psw) VALUES ('$account', '$password');
  INSERT INTO vd_share (path) VALUES ('$tree/share');"
# A fresh service for every run, so each round measures the same: a long-running process's
# allocator settles after its first large transfers and would show a fault storm in the first
# round only.
# service_times: VARDEL_TIMES of the next start (empty: none).
service_times=
start_service() {
  HOME=$tree/home XDG_CONFIG_HOME=$tree/home/.config XDG_RUNTIME_DIR=$tree/home/run \
    VARDEL_TIMES=$service_times "$tree/bin/VardelClient" >> "$tree/service.out" 2>&1 &
  service_pid=$!
  wait_port "$port"
}
stop_service() {
  kill "$service_pid"
  wait "$service_pid" || true
  service_pid=
}

service() { "$tb" "$1" "$port" "$account" "$password" "$service_pid" "${@:2}"; }

# One run of a row's side: a line of key=value figures.
run() {  # row side
  case "$1.$2" in
    download.service) service phones 1 0 "$tree/share/big.bin" ;;
    download.reference) "$tb" plain-download 1 "$tree/share/big.bin" ;;
    download.sendfile) "$tb" plain-download 1 "$tree/share/big.bin" sendfile buffer ;;
    download.discard) "$tb" plain-download 1 "$tree/share/big.bin" sendfile discard ;;
    upload.service)
      service upload "$tree/upload.src" "$tree/share/up.bin"
      cmp "$tree/upload.src" "$tree/share/up.bin" >&2 || { echo "the upload differs" >&2; return 1; }
      rm "$tree/share/up.bin" ;;
    upload.reference | upload.splice)
      "$tb" plain-upload "$tree/upload.src" "$tree/plain-up.bin" \
        "$([ "$2" = splice ] && echo splice || echo recv)"
      cmp "$tree/upload.src" "$tree/plain-up.bin" >&2
      rm "$tree/plain-up.bin" ;;
    four.service) service phones 4 0 "$tree/share/big.bin" ;;
    four.reference) "$tb" plain-download 4 "$tree/share/big.bin" ;;
    many.service) service phones 20 0 "$tree/share/many.bin" ;;
    many.reference) "$tb" plain-download 20 "$tree/share/many.bin" ;;
    gui.service) service phones 4 1 "$tree/share/big.bin" ;;
    gui.reference) "$tb" gui "$port" "$GUI_IDLE_SECONDS" ;;
    list.service) service list "$tree/share/list" ;;
    list.reference)
      local start=$EPOCHREALTIME
      find "$tree/share/list" -maxdepth 1 -printf '%f %s %T@\n' > /dev/null
      awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "seconds=%.4f\n", e - s }' ;;
    small.service) service small "$tree/share/small.bin" "$SMALL_DOWNLOADS" ;;
    translog.*)
      service translog "$tree/share/small.bin" "$TRANSLOG_PHONES" "$TRANSLOG_SECONDS" \
        "$TRANSLOG_PACE_MS" ;;
    *) return 0 ;;
  esac
}

declare -A title=(
  [download]="download ${DOWNLOAD_MIB} MiB, one phone"
  [upload]="upload ${UPLOAD_MIB} MiB, 64 KiB frames"
  [four]="4 phones, ${DOWNLOAD_MIB} MiB each"
  [many]="20 phones, ${MANY_MIB} MiB each"
  [gui]="GUI request during 4 downloads"
  [list]="listing ${LIST_ENTRIES} entries"
  [small]="${SMALL_DOWNLOADS} downloads of 1000 bytes"
  [translog]="transfer log, ${TRANSLOG_PHONES} phones finishing downloads"
)

# The machine's limits measured beside a row's reference (sides of their own).
declare -A limits=([download]="sendfile discard" [upload]="splice")

# The value of key $1 in the key=value line $2.
get() { awk -v k="$1" '{ for (i = 1; i <= NF; ++i) if (index($i, k "=") == 1) print substr($i, length(k) + 2) }' <<<"$2"; }

# A round's line for a row: the headline figures of each side.
headline() {  # row side line
  local l=$3
  case "$1.$2" in
    download.service | upload.service | four.service | many.service)
      echo "service $(get mibs "$l") MiB/s, CPU $(get cpu_s_per_gib "$l") s/GiB, $(get minflt_per_gib "$l") faults/GiB, peak $(get hwm_kib "$l") KiB" ;;
    download.reference | four.reference | many.reference | upload.reference | *.sendfile | \
      *.discard | *.splice)
      echo "$([ "$2" = reference ] && echo plain || echo "$2") $(get mibs "$l") MiB/s, CPU $(get peer_cpu_s_per_gib "$l") s/GiB" ;;
    gui.*)
      echo "$2 p50/p99/max $(get gui_p50_ms "$l")/$(get gui_p99_ms "$l")/$(get gui_max_ms "$l") ms ($(get gui_n "$l") requests)$([ "$2" = service ] && echo ", downloads $(get mibs "$l") MiB/s, $(get minflt_per_gib "$l") faults/GiB")" ;;
    list.service)
      echo "service $(get seconds "$l") s ($(get entries "$l") entries), peak $(get hwm_kib "$l") KiB, GUI max $(get gui_max_ms "$l") ms" ;;
    list.reference) echo "find $(get seconds "$l") s" ;;
    translog.*)
      echo "$([ "$2" = service ] && echo "10 ms commits" || echo "plain commits"): log p50/p99/max $(get log_p50_ms "$l")/$(get log_p99_ms "$l")/$(get log_max_ms "$l") ms, $(get downloads_per_s "$l") downloads/s, a download p99/max $(get dl_p99_ms "$l")/$(get dl_max_ms "$l") ms, counters p99/max $(get gui_p99_ms "$l")/$(get gui_max_ms "$l") ms" ;;
    small.service)
      echo "allow to download-over p50 $(get p50_ms "$l") ms, p99 $(get p99_ms "$l") ms, CPU $(get cpu_ms_per_download "$l") ms a download, of it $(get loop_cpu_ms_per_download "$l") ms in the event loops" ;;
  esac
}

results=$tree/results
: > "$results"
for round in $(seq "$ROUNDS"); do
  echo "== round $round of $ROUNDS ($(uptime | sed 's/.*\(load average\)/\1/'))"
  for row in $ROWS; do
    [ -n "${title[$row]:-}" ] || { echo "no row $row (rows: ${!title[*]})" >&2; exit 1; }
    # The service, its reference, then the machine's limits; the other way round in even rounds.
    order="service reference ${limits[$row]:-}"
    [ $((round % 2)) -eq 0 ] && order=$(tr ' ' '\n' <<<"$order" | grep . | tac | tr '\n' ' ')
    warm
    parts=()
    for side in $order; do
      [ "$row" = small ] && [ "$side" = reference ] && continue
      # The idle GUI requests want the service too.
      up=$([ "$side" = service ] || [ "$row" = gui ] || [ "$row" = translog ] && echo 1 || true)
      service_times=$([ "$row.$side" = translog.service ] && echo db_commit_delay_ms=10 || true)
      [ -n "$up" ] && start_service
      if ! line=$(run "$row" "$side"); then
        echo "$row ($side) failed; the service's log ends:" >&2
        tail -n 20 "$tree"/log/* "$tree/service.out" >&2 2>/dev/null || true
        exit 1
      fi
      [ -n "$up" ] && stop_service
      echo "$row $side $round $line" >> "$results"
      parts+=("$(headline "$row" "$side" "$line")")
    done
    printf '%-36s %s\n' "${title[$row]}" "$(IFS='|'; echo "${parts[*]}" | sed 's/|/ | /g')"
  done
done

# Values of a key over the rounds, in round order.
values() {  # row side key
  awk -v r="$1" -v s="$2" -v k="$3" '$1 == r && $2 == s {
    for (i = 4; i <= NF; ++i) if (index($i, k "=") == 1) print substr($i, length(k) + 2) }' "$results"
}
# One line of the summary: the medians, the ratio of the medians and the median of the rounds'
# ratios (the two runs of a round are next to each other in time, so on a busy machine that
# figure moves less), and the goal with its verdict. The goal is "ratio>=X", "ratio<=X" or
# "value<=X" (the service's median), or empty.
summary() {  # row label service_key reference_key goal [reference side]
  local row=$1 label=$2 skey=$3 rkey=$4 goal=$5 side=${6:-reference} s r ratio paired verdict=""
  s=$(values "$row" service "$skey" | median)
  if [ "$rkey" = - ]; then
    r="-" ratio="-" paired="-"
  else
    r=$(values "$row" "$side" "$rkey" | median)
    ratio=$(awk -v a="$s" -v b="$r" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    paired=$(paste -d' ' <(values "$row" service "$skey") <(values "$row" "$side" "$rkey") |
      awk '{ print ($2 > 0 ? $1 / $2 : 0) }' | median | xargs printf '%.2f')
  fi
  if [ -n "$goal" ]; then
    verdict=$(awk -v g="$goal" -v s="$s" -v q="$ratio" 'BEGIN {
      split(g, p, /[<>]=/); v = (p[1] == "ratio") ? q : s; x = p[2]
      ok = (g ~ />=/) ? (v >= x) : (v <= x)
      sub(/^ratio/, "", g); sub(/^value/, "", g)
      printf "%s: %s", g, ok ? "pass" : "FAIL" }')
    verdict=$(judged "$verdict")
  fi
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "${title[$row]}" "$label" "$(round "$s")" \
    "$(round "$r")" "$ratio" "$paired" "$verdict"
}
# Three or four significant digits are all these figures hold.
round() {
  awk -v v="$1" 'BEGIN { if (v == "-") { print v; exit }
    a = v < 0 ? -v : v
    printf (a >= 1000 ? "%.0f\n" : a >= 100 ? "%.1f\n" : a >= 1 ? "%.2f\n" : "%.3f\n"), v }'
}

# The listing's stat calls, counted once under strace (one per entry is the goal).
if [ -z "$QUICK" ] && [[ " $ROWS " == *" list "* ]] && command -v strace >/dev/null; then
  start_service
  strace -c -f -qq -p "$service_pid" -o "$tree/strace" &
  strace_pid=$!
  # Attached once the service shows a tracer.
  until awk '/^TracerPid:/ { exit $2 == 0 }' "/proc/$service_pid/status"; do :; done
  service list "$tree/share/list" > /dev/null
  kill -INT "$strace_pid"
  wait "$strace_pid" || true
  stop_service
  stats=$(awk '$NF ~ /^(newfstatat|fstatat64|stat|lstat|statx|fstat)$/ { n += $4 } END { print n + 0 }' "$tree/strace")
  echo "listing: $stats stat calls for $LIST_ENTRIES entries (strace -c)"
fi

echo
echo "== medians over $ROUNDS rounds ($(uptime | sed 's/.*\(load average\)/\1/'))"
echo "| row | measure | service | reference | ratio of medians | median of round ratios | goal |"
echo "|---|---|---|---|---|---|---|"
for row in $ROWS; do
  case $row in
    download)
      summary download "MiB/s" mibs mibs "ratio>=0.8"
      summary download "CPU s/GiB (reference: the sender)" cpu_s_per_gib peer_cpu_s_per_gib "ratio<=1.5"
      summary download "minor faults/GiB" minflt_per_gib peer_minflt_per_gib ""
      summary download "request to offer, ms" offer_ms - ""
      summary download "MiB/s (limit: sendfile to a 1 MiB-buffer receiver)" mibs mibs "" sendfile
      summary download "CPU s/GiB (sendfile's sender)" cpu_s_per_gib peer_cpu_s_per_gib "" sendfile
      summary download "MiB/s (limit: sendfile to a discarding receiver)" mibs mibs "" discard ;;
    upload)
      summary upload "MiB/s (reference: recv 1 MiB and write)" mibs mibs "ratio>=0.9"
      summary upload "CPU s/GiB (reference: the receiver)" cpu_s_per_gib peer_cpu_s_per_gib "ratio<=1"
      summary upload "minor faults/GiB" minflt_per_gib peer_minflt_per_gib ""
      summary upload "MiB/s (limit: splice into the file)" mibs mibs "" splice
      summary upload "CPU s/GiB (splice's receiver)" cpu_s_per_gib peer_cpu_s_per_gib "" splice ;;
    four | many)
      summary "$row" "aggregate MiB/s" mibs mibs "$([ "$row" = many ] && echo "ratio>=0.5")"
      summary "$row" "CPU s/GiB" cpu_s_per_gib peer_cpu_s_per_gib ""
      summary "$row" "minor faults/GiB" minflt_per_gib peer_minflt_per_gib ""
      summary "$row" "peak RSS KiB" hwm_kib peer_maxrss_kib "$([ "$row" = many ] && echo "value<=65536")" ;;
    gui)
      summary gui "p50 ms (reference: idle)" gui_p50_ms gui_p50_ms ""
      summary gui "p99 ms" gui_p99_ms gui_p99_ms "value<=20"
      summary gui "max ms" gui_max_ms gui_max_ms "value<=50"
      summary gui "the 4 downloads' MiB/s" mibs - "" ;;
    list)
      summary list "seconds (reference: find -printf)" seconds seconds "ratio<=1.2"
      summary list "peak RSS KiB" hwm_kib - ""
      summary list "GUI request max ms meanwhile" gui_max_ms - "" ;;
    small)
      summary small "allow to download-over p50 ms" p50_ms - ""
      summary small "allow to download-over p99 ms" p99_ms - ""
      summary small "service CPU ms a download" cpu_ms_per_download - ""
      summary small "event loops' CPU ms a download" loop_cpu_ms_per_download - "value<=1" ;;
    translog)
      summary translog "log request p50 ms (reference: plain commits)" log_p50_ms log_p50_ms ""
      summary translog "log request p99 ms" log_p99_ms log_p99_ms "value<=100"
      summary translog "log request max ms" log_max_ms log_max_ms ""
      summary translog "downloads/s" downloads_per_s downloads_per_s ""
      summary translog "a download p99 ms" dl_p99_ms dl_p99_ms ""
      summary translog "a download max ms" dl_max_ms dl_max_ms ""
      summary translog "counter request p99 ms" gui_p99_ms gui_p99_ms ""
      summary translog "counter request max ms" gui_max_ms gui_max_ms "" ;;
  esac
done
