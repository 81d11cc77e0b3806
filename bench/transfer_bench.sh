#!/usr/bin/env bash
# Transfer benchmarks of VardelClient on loopback, each printed beside its reference run:
#   download of a 1 GiB file        vs  the same file through socat (plain TCP copy),
#                                       with the service's peak memory and the answer times of
#                                       another connection meanwhile;
#   upload with 1000-byte and 64 KiB frames  vs  the same file into socat;
#   listing of a folder of 100 000 entries   vs  find -maxdepth 1.
# Needs a build (scripts/build) and socat. Sizes: DOWNLOAD_MIB, UPLOAD_MIB, LIST_ENTRIES.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
here=$(pwd)
DOWNLOAD_MIB=${DOWNLOAD_MIB:-1024}
UPLOAD_MIB=${UPLOAD_MIB:-256}
LIST_ENTRIES=${LIST_ENTRIES:-100000}
account=bench@example.com
password=bench

program=build/service/VardelClient
[ -x "$program" ] || { echo "build first: scripts/build" >&2; exit 1; }
command -v socat >/dev/null || { echo "socat is missing (scripts/setup)" >&2; exit 1; }
mkdir -p build/bench
c++ -O2 -std=c++20 -pthread bench/transfer_bench.cpp -o build/bench/transfer_bench
bench=$here/build/bench/transfer_bench

tree=$(mktemp -d /tmp/vardel-bench-XXXXXX)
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
port=$("$bench" free-port)
sqlite3 "$tree/etc/Vardel.db" "UPDATE vd_conf SET localport = $port, log_priority = 300;
  INSERT INTO vd_user (email, psw) VALUES ('$account', '$password');
  INSERT INTO vd_share (path) VALUES ('$tree/share');"

peak_kib() { awk '/VmHWM/ { print $2 }' "/proc/$1/status"; }

echo "== preparing files (${DOWNLOAD_MIB} MiB, ${UPLOAD_MIB} MiB, ${LIST_ENTRIES} entries)"
head -c "${DOWNLOAD_MIB}M" /dev/urandom > "$tree/share/big.bin"
head -c "${UPLOAD_MIB}M" /dev/urandom > "$tree/upload.src"
(cd "$tree/share/list" && seq -f 'entry%06g' "$LIST_ENTRIES" | xargs touch)
cat "$tree/share/big.bin" "$tree/upload.src" > /dev/null  # both runs read from the page cache

HOME=$tree/home XDG_CONFIG_HOME=$tree/home/.config XDG_RUNTIME_DIR=$tree/home/run \
  "$tree/bin/VardelClient" > "$tree/service.out" 2>&1 &
service_pid=$!
wait_port "$port"
echo "service pid $service_pid, peak memory after start: $(peak_kib "$service_pid") KiB"

echo "== download"
ref_port=$("$bench" free-port)
socat -u "OPEN:$tree/share/big.bin,rdonly" "TCP-LISTEN:$ref_port,bind=127.0.0.1,reuseaddr" &
socat_pid=$!
"$bench" raw-recv "$ref_port"
wait "$socat_pid" || true
"$bench" download "$port" "$account" "$password" "$tree/share/big.bin"
echo "service peak memory (VmHWM) after the download: $(peak_kib "$service_pid") KiB"

echo "== upload"
ref_port=$("$bench" free-port)
socat -u "TCP-LISTEN:$ref_port,bind=127.0.0.1,reuseaddr" "OPEN:$tree/upload.ref,creat,trunc" &
socat_pid=$!
"$bench" raw-send "$ref_port" "$tree/upload.src"
wait "$socat_pid" || true
for frame in 1000 65515; do
  "$bench" upload "$port" "$account" "$password" "$tree/upload.src" "$tree/share/up_$frame.bin" "$frame"
  cmp -s "$tree/upload.src" "$tree/share/up_$frame.bin" || { echo "upload $frame differs" >&2; exit 1; }
done
echo "service peak memory (VmHWM) after the uploads: $(peak_kib "$service_pid") KiB"

echo "== listing"
timed_find() {  # label, then find's arguments after the folder
  local label=$1 start
  shift
  start=$(date +%s.%N)
  find "$tree/share/list" -maxdepth 1 "$@" | wc -l | xargs printf '%-28s %12s entries ' "$label"
  awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%9.3f s\n", e - s }'
}
timed_find "find -maxdepth 1"
# The same with what a listing line holds, so every entry is looked at.
timed_find "find -maxdepth 1 -printf" -printf '%TY-%Tm-%Td %TH:%TM:%TS\t%y\t%s\t%f\n'

"$bench" list "$port" "$account" "$password" "$tree/share/list"
echo "service peak memory (VmHWM) after the listing: $(peak_kib "$service_pid") KiB"
