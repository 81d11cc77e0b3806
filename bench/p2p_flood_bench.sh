#!/usr/bin/env bash
# How soon a phone outside the LAN gets its UDT channel after forged sources paid for rendezvous
# they never answer (a punch and three 64-byte datagrams each, sent once): 64 sources on 64
# addresses, 256 on 256 addresses, and 4 on the phone's own address. Each round starts a fresh
# VardelClient, sends the flood, then a phone (bench/udt_bench.cpp, flood mode) punches until
# answered and opens its channel, trying again when its rendezvous fails; the time from the end
# of the flood until it has logged in is printed per round, with the median. Goal: within 3 s.
# Everything runs in a network namespace of its own (loopback only). Needs a build
# (scripts/build) and sqlite3 (installed when missing). ROUNDS (3); PROGRAM runs another build
# of VardelClient. The sustained floods and hostile datagrams below report wedges, crashes,
# threads and memory.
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

# Sustained floods on one service per rate: FLOODS floods (quick 1, else 10 per rate, 20 in
# all) of FLOOD_SECONDS (quick 5, else 80) at 2 KB/s (9 sources a second, each a punch and
# three 64-byte datagrams) and 4 KB/s (18 a second). Per flood: threads and RSS of both
# processes (the service and its UDT process) above idle at their highest, the phone's seconds
# to log in after the flood's end, and the seconds until the threads were back to idle. A
# flood after which the phone got no channel is a wedge; a UDT process that ended by a signal
# is a crash. Goals: no wedge, no crash, at most +300 threads and +100 MiB, a phone within 3 s,
# idle again within 60 s.
[ -n "$QUICK" ] && : "${FLOODS:=1}" "${FLOOD_SECONDS:=3}" "${HOSTILE_SECONDS:=3}"
FLOODS=${FLOODS:-10}
FLOOD_SECONDS=${FLOOD_SECONDS:-80}
HOSTILE_SECONDS=${HOSTILE_SECONDS:-300}

udt_pid() { cat /proc/"$service_pid"/task/*/children 2>/dev/null | tr ' ' '\n' | grep -m1 . ; }
# "threads rss_kib" of both processes.
figures() {
  local t=0 r=0 pid n
  for pid in "$service_pid" $(udt_pid); do
    # A UDT process being restarted may be gone between two reads.
    n=$(awk '/^Threads:/ { print $2 }' /proc/"$pid"/status 2>/dev/null)
    t=$((t + ${n:-0}))
    n=$(awk '/^VmRSS:/ { print $2 }' /proc/"$pid"/status 2>/dev/null)
    r=$((r + ${n:-0}))
  done
  echo "$t $r"
}
wait_udt() { for _ in $(seq 100); do [ -n "$(udt_pid)" ] && return; sleep 0.1; done; }
# A crash ends it by a signal of its own; one that hung is killed (signal 9) by the service.
crashes() { grep "p2p udt process [0-9]* ended by signal" "$tree/log/Log.txt" | grep -vc "signal 9\." || true; }
hangs() { grep -c "p2p udt process [0-9]* stopped answering" "$tree/log/Log.txt" || true; }
restarts() { grep -c "p2p udt process [0-9]* started" "$tree/log/Log.txt" || true; }

sustained() {  # $1: name, $2: sources a second
  echo "== sustained floods at $1 ($2 sources/s, $FLOOD_SECONDS s each)"
  : > "$tree/log/Log.txt"
  start_service
  wait_udt
  sleep 1
  local wedges=0 n idle_t idle_r most_t most_r line t r back after
  : > "$tree/after"
  for n in $(seq "$FLOODS"); do
    read -r idle_t idle_r <<< "$(figures)"
    most_t=$idle_t most_r=$idle_r
    build/bench/udt_bench sustained "$p2p_port" "$account" "$password" "$2" "$FLOOD_SECONDS" \
      $((20 + n % 200)) plain > "$tree/line" 2>&1 &
    local bench=$!
    while kill -0 "$bench" 2>/dev/null; do
      read -r t r <<< "$(figures)"
      [ "$t" -gt "$most_t" ] && most_t=$t
      [ "$r" -gt "$most_r" ] && most_r=$r
      sleep 0.2
    done
    if wait "$bench"; then
      read -r after _ _ < "$tree/line"
      echo "$after" >> "$tree/after"
    else
      after=none
      wedges=$((wedges + 1))
    fi
    back=">60"
    for s in $(seq 0 60); do
      read -r t r <<< "$(figures)"
      [ "$t" -le $((idle_t + 4)) ] && { back=$s; break; }
      sleep 1
    done
    echo "flood $n: +$((most_t - idle_t)) threads, +$(((most_r - idle_r) / 1024)) MiB at most;" \
      "phone after ${after} s; idle again after ${back} s"
  done
  echo "wedges: $wedges of $FLOODS; UDT process crashes: $(crashes), hangs: $(hangs)," \
    "restarts: $(($(restarts) - 1))"
  [ -s "$tree/after" ] && echo "median phone time: $(median < "$tree/after") s"
  kill_service
}

sustained "2 KB/s" 9
sustained "4 KB/s" 18

# Hostile datagrams: 1 500 new forged sources a second, each paying for a rendezvous and then
# sending random and handshake-shaped datagrams to it, in rounds of 30 s (quick: one short)
# each followed by a phone, for HOSTILE_SECONDS.
echo "== hostile datagrams for $HOSTILE_SECONDS s"
: > "$tree/log/Log.txt"
start_service
wait_udt
elapsed=0 phones=0 failed=0
while [ "$elapsed" -lt "$HOSTILE_SECONDS" ]; do
  round=$((HOSTILE_SECONDS - elapsed < 30 ? HOSTILE_SECONDS - elapsed : 30))
  if build/bench/udt_bench sustained "$p2p_port" "$account" "$password" 1500 "$round" \
    $((20 + elapsed / 30 % 200)) hostile > "$tree/line" 2>&1; then
    phones=$((phones + 1))
  else
    failed=$((failed + 1))
  fi
  elapsed=$((elapsed + round))
done
kill -0 "$service_pid" 2>/dev/null && alive=yes || alive=NO
echo "service alive: $alive; phones in: $phones, not in: $failed;" \
  "UDT process crashes: $(crashes), hangs: $(hangs), restarts: $(($(restarts) - 1))"
kill_service
