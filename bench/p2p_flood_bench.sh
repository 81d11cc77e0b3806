#!/usr/bin/env bash
# How soon a phone outside the LAN gets its UDT channel after forged sources paid for rendezvous
# they never answer (a punch and three 64-byte datagrams each, sent once): 64 sources on 64
# addresses, 256 on 256 addresses, and 4 on the phone's own address. Each round starts a fresh
# VardelClient, sends the flood, then a phone (bench/udt_bench.cpp, flood mode) punches until
# answered and opens its channel, trying again when its rendezvous fails; the time from the end
# of the flood until it has logged in is printed per round, with the median. Goal: within 3 s.
# Everything runs in a network namespace of its own (loopback only). Needs a build
# (scripts/build) and sqlite3 (installed when missing). ROUNDS (3); PROGRAM runs another build
# of VardelClient.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
[ -n "$QUICK" ] && : "${ROUNDS:=1}"
ROUNDS=${ROUNDS:-3}
program=${PROGRAM:-build/service/VardelClient}
account=me@example.com
password=secret

if [ -z "${VARDEL_FLOOD_BENCH_NS:-}" ]; then
  [ -x "$program" ] || { echo "build first: scripts/build" >&2; exit 1; }
  if ! command -v sqlite3 >/dev/null; then
    [ -n "$QUICK" ] && { echo "sqlite3 is missing"; exit 77; }
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends sqlite3
  fi
  cmake --build build --target vardel_bench_udt >/dev/null
  # Our own network namespace: nothing leaves this machine and nothing else sees the traffic.
  exec unshare -rn env VARDEL_FLOOD_BENCH_NS=1 PATH="$PATH:/usr/sbin:/sbin" "$0" "$@"
fi

own_network
tree=$(mktemp -d /tmp/vardel-flood-bench-XXXXXX)
chmod 755 "$tree"
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill -9 "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [ -n "${KEEP_TREE:-}" ] && echo "tree kept: $tree" || rm -rf "$tree"
}
trap cleanup EXIT

mkdir -p "$tree/bin" "$tree/log" "$tree/home/run" "$tree/share"
chmod 700 "$tree/home/run"
cp "$program" "$tree/bin/VardelClient"
scripts/make-db "$tree/etc/Vardel.db"
local_port=$(free_port)
p2p_port=$((20000 + RANDOM % 12000))
sqlite3 "$tree/etc/Vardel.db" "UPDATE vd_conf SET localport = $local_port,
  httpport = $(free_port), p2phost = '127.0.0.1', p2pport = $p2p_port;
  INSERT INTO vd_user (email, psw) VALUES ('$account', '$password');
  INSERT INTO vd_share (path) VALUES ('$tree/share');"

start_service() {
  HOME=$tree/home XDG_CONFIG_HOME=$tree/home/.config XDG_RUNTIME_DIR=$tree/home/run \
    VARDEL_TIMES=p2p_heartbeat_ms=100 "$tree/bin/VardelClient" > "$tree/service.out" 2>&1 &
  service_pid=$!
  wait_port "$local_port"
}
# The flood's muted rendezvous would hold the stop for UDT's 30 s: the next round starts afresh.
kill_service() {
  kill -9 "$service_pid"
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}

scenario() {  # $1: name, $2: sources, $3: same|other
  echo "== $1: seconds from the end of the flood until the phone logged in"
  : > "$tree/times"
  local round line
  for round in $(seq "$ROUNDS"); do
    start_service
    line=$(build/bench/udt_bench flood "$p2p_port" "$account" "$password" "$2" "$3") ||
      { echo "the phone got no channel"; tail -20 "$tree"/log/Log.txt; exit 1; }
    kill_service
    read -r after flood tries <<< "$line"
    echo "round $round: $after s (the flood took $flood s; tries $tries)"
    echo "$after" >> "$tree/times"
  done
  local median
  median=$(median < "$tree/times")
  echo "median: $median s ($(judged "$(awk -v m="$median" 'BEGIN { print (m <= 3) ? "goal <= 3 s met" : "goal <= 3 s MISSED" }')"))"
}

scenario "64 forged sources on 64 addresses" 64 other
scenario "256 forged sources on 256 addresses" 256 other
scenario "4 forged sources on the phone's own address" 4 same
