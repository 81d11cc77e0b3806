#!/usr/bin/env bash
# UDT downloads of VardelClient against libudt's own message send of the same bytes
# (bench/udt_plain_send.cpp), alternating service / reference for ROUNDS rounds; prints each
# round, the medians, the ratio service / reference and the service's peak memory (VmHWM).
# Then, if PEERS is not 0, how many logged-in UDT channels the service holds at once (up to
# PEERS) and its memory per channel.
# Everything runs in a network namespace of its own (loopback only), once plainly and once with
# 10 ms netem delay on lo (skipped when netem can't be added).
# Needs a build (scripts/build), sqlite3 and tc (iproute2, installed when missing), and about
# SIZE_MIB free in /tmp. Sizes: SIZE_MIB (1024), ROUNDS (3), PEERS (200). The service holds 64
# channels at most unless PEER_LIMIT raises that (p2p_peers in VARDEL_TIMES).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
[ -n "$QUICK" ] && : "${SIZE_MIB:=8}" "${ROUNDS:=1}" "${PEERS:=4}"
SIZE_MIB=${SIZE_MIB:-1024}
ROUNDS=${ROUNDS:-3}
PEERS=${PEERS:-200}
program=build/service/VardelClient
account=me@example.com
password=secret

if [ -z "${VARDEL_UDT_BENCH_NS:-}" ]; then
  [ -x "$program" ] || { echo "build first: scripts/build" >&2; exit 1; }
  need=()
  command -v sqlite3 >/dev/null || need+=(sqlite3)
  command -v tc >/dev/null || [ -x /usr/sbin/tc ] || need+=(iproute2)
  if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
  fi
  cmake --build build --target vardel_bench_udt_plain_send vardel_bench_udt >/dev/null
  # Our own network namespace: nothing leaves this machine and nothing else sees the traffic.
  exec unshare -rn env VARDEL_UDT_BENCH_NS=1 PATH="$PATH:/usr/sbin:/sbin" "$0" "$@"
fi

own_network
tree=$(mktemp -d /tmp/vardel-udt-bench-XXXXXX)
chmod 755 "$tree"
service_pid=
peers_pid=
cleanup() {
  [ -n "$peers_pid" ] && kill "$peers_pid" 2>/dev/null && wait "$peers_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [ -n "${KEEP_TREE:-}" ] && echo "tree kept: $tree" || rm -rf "$tree"
}
trap cleanup EXIT

status_kib() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

echo "== preparing a ${SIZE_MIB} MiB file"
mkdir -p "$tree/bin" "$tree/log" "$tree/home/run" "$tree/share"
chmod 700 "$tree/home/run"
cp "$program" "$tree/bin/"
head -c "${SIZE_MIB}M" /dev/urandom > "$tree/share/big.bin"
scripts/make-db "$tree/etc/Vardel.db"
local_port=$(free_port)
p2p_port=$((20000 + RANDOM % 12000))
sqlite3 "$tree/etc/Vardel.db" "UPDATE vd_conf SET localport = $local_port,
  httpport = $(free_port), log_priority = ${LOG_PRIORITY:-300}, p2phost = '127.0.0.1', p2pport = $p2p_port;
  INSERT INTO vd_user (email, psw) VALUES ('$account', '$password');
  INSERT INTO vd_share (path) VALUES ('$tree/share');"

start_service() {
  HOME=$tree/home XDG_CONFIG_HOME=$tree/home/.config XDG_RUNTIME_DIR=$tree/home/run \
    VARDEL_TIMES=p2p_heartbeat_ms=100${PEER_LIMIT:+,p2p_peers=$PEER_LIMIT} "$tree/bin/VardelClient" > "$tree/service.out" 2>&1 &
  service_pid=$!
  wait_port "$local_port"
}
stop_service() {
  kill "$service_pid"
  wait "$service_pid" || true
  service_pid=
}

pass() {  # $1: the pass's name
  echo "== $1: ${SIZE_MIB} MiB over UDT, MiB/s"
  start_service
  local start_kib service reference
  start_kib=$(status_kib "$service_pid" VmHWM)
  : > "$tree/service.rates"
  : > "$tree/reference.rates"
  for round in $(seq "$ROUNDS"); do
    service=$(build/bench/udt_bench download "$p2p_port" "$account" "$password" \
      "$tree/share/big.bin") || { echo "service download failed"; tail -20 "$tree"/log/* 2>/dev/null; exit 1; }
    reference=$(build/bench/udt_plain_send 1000 "$SIZE_MIB" | sed -n 's/.*= \([0-9.]*\) MiB\/s.*/\1/p')
    echo "round $round: VardelClient $service  libudt $reference"
    echo "$service" >> "$tree/service.rates"
    echo "$reference" >> "$tree/reference.rates"
  done
  service=$(median < "$tree/service.rates")
  reference=$(median < "$tree/reference.rates")
  echo "median: VardelClient $service MiB/s  libudt $reference MiB/s  ratio $(awk -v a="$service" -v b="$reference" 'BEGIN { printf "%.2f", a / b }') (goal >= 0.8)"
  echo "VardelClient peak memory (VmHWM): $((start_kib / 1024)) MiB after start, $(( $(status_kib "$service_pid" VmHWM) / 1024 )) MiB after the downloads (goal <= 64 MiB)"

  if [ "$PEERS" -gt 0 ]; then
    local before after held
    before=$(status_kib "$service_pid" VmRSS)
    touch "$tree/hold"
    build/bench/udt_bench peers "$p2p_port" "$account" "$password" "$PEERS" "$tree/hold" \
      > "$tree/peers.out" 2> "$tree/peers.err" &
    peers_pid=$!
    while ! grep -q '^held' "$tree/peers.out"; do
      kill -0 "$peers_pid" 2>/dev/null || break
      sleep 0.2
    done
    held=$(sed -n 's/^held //p' "$tree/peers.out")
    after=$(status_kib "$service_pid" VmRSS)
    echo "concurrent UDT peers held: ${held:-0} of $PEERS tried; VmRSS $((before / 1024)) MiB before, $((after / 1024)) MiB with them, $(awk -v a="$after" -v b="$before" -v n="${held:-0}" 'BEGIN { if (n > 0) printf "%.0f", (a - b) / n; else print "-" }') KiB per peer"
    rm -f "$tree/hold"
    wait "$peers_pid" || true
    peers_pid=
  fi
  stop_service
}

pass "loopback"
if [ -n "$QUICK" ]; then
  echo "== quick run: the pass with netem delay is left out"
elif netem_error=$(tc qdisc add dev lo root netem delay 10ms 2>&1); then
  pass "loopback with netem delay 10ms"
  tc qdisc del dev lo root
else
  echo "== netem can't be added to lo here ($netem_error); the delayed pass is skipped"
fi
