#!/usr/bin/env bash
# A phone's listing of a folder of LIST_ENTRIES (100 000) empty files, beside
#   find DIR -maxdepth 1 -printf '%f %s %T@\n' > /dev/null
# alternating, ROUNDS times (default 7); prints medians and the median of the pairwise ratios.
# During each listing a second connection sends a heartbeat every millisecond; the longest
# answer shows whether the service kept serving. Then one more listing under `strace -c -f`
# counts the service's stat calls, and the service's peak memory (VmHWM) is printed.
# Needs a build (scripts/build), sqlite3 and strace.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
here=$(pwd)
LIST_ENTRIES=${LIST_ENTRIES:-100000}
ROUNDS=${ROUNDS:-7}
account=bench@example.com
password=bench

program=build/service/VardelClient
[ -x "$program" ] || { echo "build first: scripts/build" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is missing" >&2; exit 1; }
mkdir -p build/bench
c++ -O2 -std=c++20 -pthread bench/listing_bench.cpp -o build/bench/listing_bench
bench=$here/build/bench/listing_bench

tree=$(mktemp -d /tmp/vardel-listing-XXXXXX)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$tree"
}
trap cleanup EXIT

mkdir -p "$tree/bin" "$tree/log" "$tree/share/list" "$tree/home/run"
chmod 700 "$tree/home/run"
cp "$program" "$tree/bin/"
scripts/make-db "$tree/etc/Vardel.db"
port=$(free_port)
sqlite3 "$tree/etc/Vardel.db" "UPDATE vd_conf SET localport = $port, log_priority = 300;
  INSERT INTO vd_user (email, psw) VALUES ('$account', '$password');
  INSERT INTO vd_share (path) VALUES ('$tree/share');"
folder=$tree/share/list
(cd "$folder" && seq -f 'e%06g' "$LIST_ENTRIES" | xargs touch)

peak_kib() { awk '/VmHWM/ { print $2 }' "/proc/$1/status"; }

HOME=$tree/home XDG_CONFIG_HOME=$tree/home/.config XDG_RUNTIME_DIR=$tree/home/run \
  "$tree/bin/VardelClient" > "$tree/service.out" 2>&1 &
service_pid=$!
wait_port "$port"
echo "service pid $service_pid, peak memory after start: $(peak_kib "$service_pid") KiB"

find_once() {
  local start end
  start=$(date +%s.%N)
  find "$folder" -maxdepth 1 -printf '%f %s %T@\n' > /dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
}
list_once() { "$bench" list "$port" "$account" "$password" "$folder"; }

# Both read the folder from the cache.
find_once > /dev/null
list_once > /dev/null
: > "$tree/find" ; : > "$tree/list" ; : > "$tree/ratio" ; : > "$tree/probe"
for round in $(seq "$ROUNDS"); do
  if [ $((round % 2)) -eq 1 ]; then
    f=$(find_once); l=$(list_once)
  else
    l=$(list_once); f=$(find_once)
  fi
  read -r seconds lines packets answers probe_median probe_max <<< "$l"
  [ "$lines" -eq "$LIST_ENTRIES" ] || { echo "listing gave $lines lines" >&2; exit 1; }
  echo "$f" >> "$tree/find"
  echo "$seconds" >> "$tree/list"
  awk -v a="$seconds" -v b="$f" 'BEGIN { printf "%.4f\n", a / b }' >> "$tree/ratio"
  echo "$probe_max" >> "$tree/probe"
  printf 'round %d: find %s s, listing %s s (%s packets), other connection: %s answers, median %s ms, max %s ms\n' \
    "$round" "$f" "$seconds" "$packets" "$answers" "$probe_median" "$probe_max"
done
printf '%-44s %9.4f s\n' "find -maxdepth 1 -printf '%f %s %T@\\n' (median)" "$(median < "$tree/find")"
printf '%-44s %9.4f s\n' "service listing, $LIST_ENTRIES entries (median)" "$(median < "$tree/list")"
printf '%-44s %9.2f x\n' "listing / find (median of the pairs)" "$(median < "$tree/ratio")"
printf '%-44s %9.2f ms\n' "other connection's longest answer (median)" "$(median < "$tree/probe")"

strace -c -f -qq -p "$service_pid" -o "$tree/strace" &
strace_pid=$!
sleep 1  # strace attaches to every thread before the listing starts
list_once > /dev/null
kill -INT "$strace_pid"
wait "$strace_pid" || true
stats=$(awk '$NF ~ /^(newfstatat|fstatat64|stat|lstat|statx|fstat)$/ { n += $4 } END { print n + 0 }' "$tree/strace")
printf '%-44s %9d (%s entries)\n' "service stat calls in one listing" "$stats" "$LIST_ENTRIES"
echo "service peak memory (VmHWM) after the listings: $(peak_kib "$service_pid") KiB"
