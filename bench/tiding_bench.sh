#!/usr/bin/env bash
# Photo sorting: VardelClient sorting a folder of 10 000 JPEG photos into date folders, against
#   exiftool '-Directory<DateTimeOriginal' -d %Y-%m-%d   on a copy of the same folder, and
#   the floor: bench/tiding_floor.cpp, a small program that reads each photo's EXIF date and
#   moves it (no database, no settle time, no checks), on a third copy.
# The three alternate RUNS times, each on a fresh copy; the layouts they leave are compared,
# and the medians and the ratios of each run are printed. Sizes: PHOTOS, PHOTO_KIB, RUNS.
# Needs a build (scripts/build); installs exiftool (libimage-exiftool-perl) when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
[ -n "$QUICK" ] && : "${PHOTOS:=30}" "${RUNS:=1}" "${DAYS:=3}"
DAYS=${DAYS:-20}
PHOTOS=${PHOTOS:-10000}
PHOTO_KIB=${PHOTO_KIB:-16}
RUNS=${RUNS:-3}

program=build/service/VardelClient
[ -x "$program" ] || { echo "build first: scripts/build" >&2; exit 1; }
if ! command -v exiftool >/dev/null && [ -n "$QUICK" ]; then
  echo "quick run skipped: exiftool missing (a run without --quick installs it)"
  exit 77
elif ! command -v exiftool >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    libimage-exiftool-perl
fi
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing (scripts/setup)" >&2; exit 1; }
cmake --build build --target vardel_bench_tiding_floor >/dev/null
floor=$(pwd)/build/bench/tiding_floor
# Our own network namespace: the service's searches for its servers and gateway stay here.
if [ -z "${VARDEL_TIDING_BENCH_NS:-}" ]; then
  exec unshare -rn env VARDEL_TIDING_BENCH_NS=1 PATH="$PATH:/usr/sbin:/sbin" "$0" "$@"
fi
own_network

tree=$(mktemp -d /tmp/vardel-tiding-bench-XXXXXX)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$tree"
}
trap cleanup EXIT
db=$tree/etc/Vardel.db
sql() { sqlite3 -cmd ".timeout 60000" "$db" "$1"; }

echo "== preparing $PHOTOS photos of $PHOTO_KIB KiB"
mkdir -p "$tree/bin" "$tree/log" "$tree/home/run" "$tree/base" "$tree/source"
chmod 700 "$tree/home/run"
# Frame header, scan header, zero scan data, end: DAYS pictures (20), one capture date each.
for d in $(seq "$DAYS"); do
  day=$(printf '%02d' "$d")
  {
    printf '\xff\xd8\xff\xc0\x00\x0b\x08\x00\x10\x00\x20\x01\x01\x11\x00'
    printf '\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00'
    head -c "${PHOTO_KIB}K" /dev/zero
    printf '\xff\xd9'
  } > "$tree/base/$day.jpg"
  exiftool -q -overwrite_original "-DateTimeOriginal=2013:05:$day 10:20:30" "$tree/base/$day.jpg"
done
for i in $(seq 0 $((PHOTOS - 1))); do
  echo "$tree/base/$(printf '%02d' $((i % DAYS + 1))).jpg $tree/source/photo_$(printf '%06d' "$i").jpg"
done | xargs -n 2 -P 8 cp
# Older than the sorter's settle time; copies keep it (cp -a).
find "$tree/source" -type f -print0 | xargs -0 touch -d '-1 hour'

cp "$program" "$tree/bin/"
scripts/make-db "$db"
sql "UPDATE vd_conf SET localport = 0, log_priority = 300; DELETE FROM vd_svlist;"
HOME=$tree/home XDG_CONFIG_HOME=$tree/home/.config XDG_RUNTIME_DIR=$tree/home/run \
  VARDEL_TIMES=tiding_ms=20,stop_poll_ms=20 "$tree/bin/VardelClient" > "$tree/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 400); do
  [ "$(sql "SELECT count(*) FROM sqlite_master WHERE name = 'AutoTiding'")" = 1 ] && break
  sleep 0.05
done
sql "UPDATE AutoTiding SET TidingStatus = '0';"

now() { date +%s.%N; }
# The seconds since $1 (a time from now).
since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.3f", e - s }'; }
service_run() {  # folder; prints seconds
  local folder=$1 start
  sql "DELETE FROM vd_defshare; INSERT INTO vd_defshare (def_pic) VALUES ('$folder');"
  start=$(now)
  sql "UPDATE AutoTiding SET TidingStatus = '1';"
  while compgen -G "$folder/*.jpg" > /dev/null; do sleep 0.01; done
  since "$start"
  sql "UPDATE AutoTiding SET TidingStatus = '0';"
}
exiftool_run() {  # folder; prints seconds
  local start
  start=$(now)
  (cd "$1" && exiftool -q '-Directory<DateTimeOriginal' -d %Y-%m-%d .)
  since "$start"
}
floor_run() {  # folder; prints seconds (the process's whole run, as for exiftool)
  local start
  start=$(now)
  "$floor" "$1" > /dev/null
  since "$start"
}
layout() { (cd "$1" && find . -type f | sort); }

service_times=()
exiftool_times=()
floor_times=()
echo "== sorting (run: VardelClient s, exiftool s, floor s, VardelClient / exiftool, VardelClient / floor)"
for run in $(seq "$RUNS"); do
  rm -rf "$tree/s" "$tree/e" "$tree/f"
  cp -a "$tree/source" "$tree/s"
  cp -a "$tree/source" "$tree/e"
  cp -a "$tree/source" "$tree/f"
  t_service=$(service_run "$tree/s")
  t_exiftool=$(exiftool_run "$tree/e")
  t_floor=$(floor_run "$tree/f")
  for other in e f; do
    if ! diff -q <(layout "$tree/s") <(layout "$tree/$other") > /dev/null; then
      echo "run $run: the layouts differ ($other)" >&2
      diff <(layout "$tree/s") <(layout "$tree/$other") | head >&2
      exit 1
    fi
  done
  service_times+=("$t_service")
  exiftool_times+=("$t_exiftool")
  floor_times+=("$t_floor")
  awk -v r="$run" -v a="$t_service" -v b="$t_exiftool" -v f="$t_floor" \
    'BEGIN { printf "run %d: %8.3f %8.3f %8.3f   %7.3f %7.1f\n", r, a, b, f, a / b, a / f }'
done
m_service=$(printf '%s\n' "${service_times[@]}" | median)
m_exiftool=$(printf '%s\n' "${exiftool_times[@]}" | median)
m_floor=$(printf '%s\n' "${floor_times[@]}" | median)
awk -v a="$m_service" -v b="$m_exiftool" -v n="$PHOTOS" \
  'BEGIN { printf "median: VardelClient %.3f s (%.0f photos/s), exiftool %.3f s (%.0f photos/s), ratio %.3f\n", a, n / a, b, n / b, a / b }'
awk -v a="$m_service" -v f="$m_floor" -v n="$PHOTOS" \
  'BEGIN { printf "floor (read the date, move): %.3f s (%.0f photos/s); VardelClient / floor %.1f\n", f, n / f, a / f }'
