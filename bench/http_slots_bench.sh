#!/usr/bin/env bash
# The HTTP file server with every one of its 16 slots held by clients that stand still: how
# long a 17th client waits for its whole answer (a 5-byte file fetched with curl), beside the
# same request on the idle server. Holders, 16 each time:
#   silent     connected, never send anything
#   stopped    asked for a 64 MiB file and read nothing of it
#   kept       read their whole answer and keep the socket open
#   steadyN    read the 64 MiB file steadily at N KiB/s (each of STEADY_KIB) for STEADY_SECONDS
#              while the 17th waits, then stop reading; the time is the 17th's from that stop
# Goals: the 17th is answered within 2 s in every case; no steady reader is cut while it reads.
# Runs the service with its default times in a network namespace of its own. Needs a build
# (scripts/build), sqlite3, curl and ip. Sizes: ROUNDS (5), STEADY_KIB ("256 1024"),
# STEADY_SECONDS (15); KINDS picks some of the rows. PROGRAM runs another build of the service.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
[ -n "$QUICK" ] && : "${ROUNDS:=1}" "${BIG_MIB:=4}" "${STEADY_SECONDS:=1.5}"
ROUNDS=${ROUNDS:-5}
BIG_MIB=${BIG_MIB:-64}
STEADY_KIB=${STEADY_KIB:-256 1024}
STEADY_SECONDS=${STEADY_SECONDS:-15}
steady_readers=$(realpath build/bench/http_steady_readers)

if [ -z "${VARDEL_SLOTS_BENCH_NS:-}" ]; then
  program=${PROGRAM:-build/service/VardelClient}
  [ -x "$program" ] || { echo "no program $program: build first (scripts/build)" >&2; exit 1; }
  [ -x build/bench/http_steady_readers ] || { echo "no build/bench/http_steady_readers: build first" >&2; exit 1; }
  for tool in sqlite3 curl; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup)" >&2; exit 1; }
  done
  # Our own network namespace: the service's gateway search stays on this machine.
  exec unshare -rn env VARDEL_SLOTS_BENCH_NS=1 PROGRAM="$(realpath "$program")" \
    PATH="$PATH:/usr/sbin:/sbin" "$0" "$@"
fi

own_network

tree=$(mktemp -d /tmp/vardel-slots-bench-XXXXXX)
chmod 755 "$tree"
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$tree"
}
trap cleanup EXIT

mkdir -p "$tree/bin" "$tree/log" "$tree/home/run" "$tree/share"
chmod 700 "$tree/home/run"
cp "$PROGRAM" "$tree/bin/VardelClient"
head -c "${BIG_MIB}M" /dev/urandom > "$tree/share/big.bin"
printf small > "$tree/share/small.txt"
scripts/make-db "$tree/etc/Vardel.db"
local_port=$(free_port)
http_port=$(free_port)
sqlite3 "$tree/etc/Vardel.db" "UPDATE vd_conf SET localport = $local_port,
  httpport = $http_port, log_priority = 300;
  INSERT INTO vd_share (path) VALUES ('$tree/share');"
HOME=$tree/home XDG_CONFIG_HOME=$tree/home/.config XDG_RUNTIME_DIR=$tree/home/run \
  "$tree/bin/VardelClient" > "$tree/service.out" 2>&1 &
service_pid=$!
wait_port "$http_port"

small_url="http://127.0.0.1:$http_port$tree/share/small.txt"
holders=()
hold() {  # kind: opens 16 connections that stand still
  local i fd
  for i in $(seq 16); do
    exec {fd}<>"/dev/tcp/127.0.0.1/$http_port"
    holders+=("$fd")
    case $1 in
      stopped) printf 'GET %s HTTP/1.1\r\nHost: pc\r\n\r\n' "$tree/share/big.bin" >&"$fd" ;;
      kept)
        printf 'GET %s HTTP/1.1\r\nHost: pc\r\n\r\n' "$tree/share/small.txt" >&"$fd"
        timeout 10 cat <&"$fd" > /dev/null || true ;;
    esac
  done
}
release() {
  local fd
  for fd in "${holders[@]}"; do exec {fd}>&-; done
  holders=()
}
answer_seconds() {  # the 17th client's time to its whole answer, or 60 when it got none
  local out
  out=$(curl -s --noproxy '*' --max-time 60 -o /dev/null -w '%{http_code} %{time_total}' \
    "$small_url" || true)
  [ "${out%% *}" = 200 ] && echo "${out#* }" || echo 60
}

kinds="idle silent stopped kept"
for kib in $STEADY_KIB; do kinds+=" steady$kib"; done
kinds=${KINDS:-$kinds}
declare -A times cuts rates
# Steady readers and the 17th: the figures of one run, key=value.
steady_run() {
  local kib=$1 figures
  figures=$("$steady_readers" "$http_port" "$tree/share/big.bin" 16 "$kib" "$STEADY_SECONDS" \
    --waiter "$tree/share/small.txt")
  for pair in $figures; do printf -v "steady_${pair%%=*}" %s "${pair#*=}"; done
}
printf '%-6s' round
for kind in $kinds; do printf ' %12s' "$kind"; done
echo
for round in $(seq "$ROUNDS"); do
  printf '%-6s' "$round"
  for kind in $kinds; do
    case $kind in
      idle) t=$(answer_seconds) ;;
      steady*)
        steady_run "${kind#steady}"
        t=$steady_after_stop
        cuts[$kind]+="$steady_cut "
        rates[$kind]+="$steady_kib_s " ;;
      *)
        hold "$kind"
        t=$(answer_seconds)
        release ;;
    esac
    times[$kind]+="$t "
    printf ' %12s' "$t"
    # The holders' workers see the close at once; give the server a moment to be idle again.
    sleep 0.5
  done
  echo
done

echo "== medians over $ROUNDS rounds (seconds to the 17th client's whole answer; goal <= 2)"
for kind in $kinds; do
  m=$(tr ' ' '\n' <<<"${times[$kind]}" | grep . | median)
  verdict=pass
  awk -v m="$m" 'BEGIN { exit !(m > 2) }' && verdict=FAIL
  verdict=$(judged "$verdict")
  [ "$kind" = idle ] && verdict="reference"
  printf '%-9s %8s s   %s\n' "$kind" "$m" "$verdict"
done
if [ -n "${!cuts[*]}" ]; then
  echo "== steady readers while the 17th waited (16 each run; goal: none cut)"
  for kind in $kinds; do
    [ -n "${cuts[$kind]:-}" ] || continue
    total=$(tr ' ' '\n' <<<"${cuts[$kind]}" | awk "{ s += \$1 } END { print s + 0 }")
    rate=$(tr ' ' '\n' <<<"${rates[$kind]}" | grep . | median)
    verdict=pass
    [ "$total" -gt 0 ] && verdict=FAIL
    printf '%-9s cut %3s of %3s   median rate %6s KiB/s   %s\n' "$kind" "$total" \
      "$((16 * ROUNDS))" "$rate" "$(judged "$verdict")"
  done
fi
