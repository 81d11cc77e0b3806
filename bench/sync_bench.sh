#!/usr/bin/env bash
# Synchronisation benchmark: SIZE_MIB (200) of new files from the primary to the secondary,
# between two network namespaces, every row beside its reference in the same run:
#   veth   VardelSync on both PCs (unison inside the pair's TLS-SRP channel, the primary's
#          confined server) over a plain veth                                  | a plain TCP copy
#   tap    the same through the virtual LAN (n2n's edge and a supernode)        | a plain TCP copy
#          over the same TAP (edge's own throughput)
#   start  seconds from the secondary's start to its first "started propagating" (goal: < 3 s)
# Goal: the sync at >= 0.85 x the plain copy over the same TAP. ROUNDS (3) rounds, medians and the
# ratio of the medians. --quick: 8 MiB, one round. Needs root, ip, edge, supernode, unison,
# bwrap, python3 and a build (build/sync).
set -euo pipefail
# Arithmetic on decimals (awk: bc is not among the packages).
calc() { awk "BEGIN { printf \"%.6f\n\", $1 }"; }
cd "$(dirname "$0")/.."
. bench/lib.sh
[ -n "$QUICK" ] && : "${SIZE_MIB:=8}" "${ROUNDS:=1}"
SIZE_MIB=${SIZE_MIB:-200}
ROUNDS=${ROUNDS:-3}
BUILD=${BUILD:-build}
for p in ip edge supernode unison bwrap python3; do
  command -v "$p" >/dev/null || { echo "sync_bench: $p is missing" >&2; exit 1; }
done
# Without root or a TUN device there is nothing to measure here: skipped (77), as quick.sh counts it.
[ "$(id -u)" = 0 ] || { echo "sync_bench: needs root (network namespaces, TAP)" >&2; exit 77; }
[ -e /dev/net/tun ] || { echo "sync_bench: no /dev/net/tun" >&2; exit 77; }

work=$(mktemp -d /tmp/vardel-sync-bench-XXXXXX)
tag=$$
sn=vbs$tag a=vba$tag b=vbb$tag
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for n in $sn $a $b; do
    for p in $(ip netns pids $n 2>/dev/null); do kill "$p" 2>/dev/null || true; done
  done
  sleep 0.3
  for n in $sn $a $b; do ip netns del $n 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for n in $sn $a $b; do ip netns add $n; ip -n $n link set lo up; done
ip link add s1$tag netns $sn type veth peer name pa netns $a
ip link add s2$tag netns $sn type veth peer name pb netns $b
ip -n $sn addr add 10.95.1.1/24 dev s1$tag; ip -n $sn addr add 10.95.2.1/24 dev s2$tag
ip -n $sn link set s1$tag up; ip -n $sn link set s2$tag up
ip -n $a addr add 10.95.1.2/24 dev pa; ip -n $a link set pa up; ip -n $a route add default via 10.95.1.1
ip -n $b addr add 10.95.2.2/24 dev pb; ip -n $b link set pb up; ip -n $b route add default via 10.95.2.1
ip netns exec $sn sysctl -q -w net.ipv4.ip_forward=1

cp "$BUILD/sync/VardelSync" "$work/VardelSync-bench"
mkdir -p "$work/home"
# The pair's key (both ends), and the secondary's archive (beside its program).
key='$1$bench$abcdefghijklmnopqrstuv'
archive="$work/sync-archive"

# A plain TCP copy of SIZE_MIB with 1 MiB buffers: seconds.
plain_copy() {  # address
  local port=18800
  timeout 300 ip netns exec $a python3 -c '
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2]))); s.listen(1); c, _ = s.accept()
block = b"x" * (1 << 20)
for _ in range(int(sys.argv[3])): c.sendall(block)
c.close()' "$1" $port "$SIZE_MIB" &
  local sender=$!
  sleep 0.3
  ip netns exec $b python3 -c '
import socket, sys, time
deadline = time.monotonic() + 10
while True:
    try:
        t = time.monotonic(); c = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=30)
        break
    except ConnectionRefusedError:
        if time.monotonic() > deadline: raise
        time.sleep(0.05)
n = 0
while True:
    d = c.recv(1 << 20)
    if not d: break
    n += len(d)
print("%.3f" % (time.monotonic() - t))' "$1" $port
  wait $sender
}

# One sync: VardelSync serves the folder from in the primary at address, the secondary's
# VardelSync (more options after the time-out) syncs it into the folder to; then the server ends. Prints
# unison's seconds and fails as unison did.
sync_run() {  # address from to time-out [option...]
  local address=$1 from=$2 to=$3 limit=$4 server t0 t1 rc=0
  shift 4
  ip netns exec $a env -C "$from" VARDEL_SYNC_KEY="$key" "$work/VardelSync-bench" -socket 8679 \
    >/dev/null 2>&1 &
  server=$!
  sleep 0.5
  t0=$(date +%s.%N)
  timeout "$limit" ip netns exec $b env HOME="$work/home" VARDEL_SYNC_KEY="$key" \
    "$work/VardelSync-bench" -root "$to" -root "socket://$address:8679/" -batch -silent \
    -ignore 'Name {~$*.*,.SyncConfig}' "$@" >/dev/null 2>&1 || rc=$?
  t1=$(date +%s.%N)
  kill -TERM $server 2>/dev/null || true
  wait $server 2>/dev/null || true
  calc "$t1 - $t0"
  return $rc
}

# One sync of SIZE_MIB in 8 files from the primary at address: seconds.
unison_copy() {  # address
  local from="$work/from" to="$work/to" took
  # Both sides' archives go (the primary's server keeps its own in the folder it serves): a
  # round with only one of them left is refused by unison.
  rm -rf "$from" "$to" "$archive"/*; mkdir -p "$from" "$to"
  for i in 1 2 3 4 5 6 7 8; do head -c $((SIZE_MIB * 131072)) /dev/urandom > "$from/f$i"; done
  took=$(sync_run "$1" "$from" "$to" 600) || { echo "fail"; return; }
  printf '%.3f\n' "$took"
}

# The row's medians and their ratio.
row() {  # name address
  local ours=() plain=()
  for _ in $(seq "$ROUNDS"); do
    ours+=("$(unison_copy "$2")")
    plain+=("$(plain_copy "$2" || echo fail)")
  done
  if printf '%s\n' "${ours[@]}" "${plain[@]}" | grep -q fail; then
    printf '%-6s no transfer through %s\n' "$1" "$2"
    return
  fi
  local o p
  o=$(printf '%s\n' "${ours[@]}" | median)
  p=$(printf '%s\n' "${plain[@]}" | median)
  printf '%-6s unison %7.1f MB/s   plain TCP %7.1f MB/s   ratio %.2f\n' "$1" \
    "$(calc "$SIZE_MIB * 1.048576 / $o")" "$(calc "$SIZE_MIB * 1.048576 / $p")" \
    "$(calc "$p / $o")"
}

# The plain veth: 172.10.10.1 on the primary's veth, routed through the middle namespace.
ip -n $a addr add 172.10.10.1/32 dev pa
ip -n $sn route add 172.10.10.1/32 via 10.95.1.2
echo "SIZE_MIB=$SIZE_MIB ROUNDS=$ROUNDS"
row veth 172.10.10.1

# The first sync's start: the secondary's first "started propagating" after its start.
from="$work/start-from" to="$work/start-to"; mkdir -p "$from" "$to"; echo start > "$from/start.txt"
took=$(sync_run 172.10.10.1 "$from" "$to" 60 -logfile "$work/start.log") || true
if grep -q 'started propagating' "$work/start.log" 2>/dev/null; then
  printf 'start  first sync done %.2f s after the start (veth)\n' "$took"
else
  echo "start  no sync"
fi

ip -n $sn route del 172.10.10.1/32 via 10.95.1.2
ip -n $a addr del 172.10.10.1/32 dev pa

# The virtual LAN: a supernode in the middle, an edge per PC.
ip netns exec $sn supernode -l 7654 >/dev/null 2>&1 &
pids+=($!)
ip netns exec $a env N2N_KEY=bench-key edge -d vdsync0 -a 172.10.10.1 -c 0123456789abcde \
  -l 10.95.1.1:7654 -p 8680 -m 02:56:44:53:59:01 >/dev/null 2>&1 &
pids+=($!)
ip netns exec $b env N2N_KEY=bench-key edge -d vdsync0 -a 172.10.10.2 -c 0123456789abcde \
  -l 10.95.2.1:7654 -p 8681 -m 02:56:44:53:59:02 >/dev/null 2>&1 &
pids+=($!)
sleep 3
# A port without a listener answers "refused" only when the address is reachable.
# (Its message read first: under pipefail the failed connect would fail the whole pipe.)
answer=$(timeout 5 ip netns exec $b bash -c 'exec 3<>/dev/tcp/172.10.10.1/9' 2>&1 || true)
if grep -q refused <<<"$answer"; then
  row tap 172.10.10.1
else
  echo "tap    no traffic between the two edges (172.10.10.1 unreachable)"
fi

