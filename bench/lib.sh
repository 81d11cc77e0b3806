# Shell helpers the benchmark scripts share; sourced, not run.

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# Waits up to 10 s until something listens on 127.0.0.1:$1.
wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2
  return 1
}

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Inside a network namespace of the bench's own: loopback up and a veth pair with an address and
# no route out, since the service wants a MAC and a local address.
own_network() {
  ip link set lo up
  ip link add vd0 type veth peer name vd1
  ip addr add 10.203.0.2/24 dev vd0
  ip link set vd0 up
  ip link set vd1 up
}

# Quick mode (--quick as a script's first argument, as bench/quick.sh runs every script after
# the tests): tiny sizes and one round, so a broken benchmark shows; its figures say nothing
# and no goal is judged. The script sets its tiny sizes when QUICK is 1.
QUICK=${VARDEL_BENCH_QUICK:-}
if [ "${1:-}" = --quick ]; then
  QUICK=1
fi
export VARDEL_BENCH_QUICK=$QUICK
# A goal's verdict, or a note that a quick run judges none.
judged() { [ -n "$QUICK" ] && echo "not judged (quick run)" || echo "$1"; }

# Builds the GUI bench program $1 and runs it offscreen with a work folder of its own (removed at
# the end) and the other arguments. Its stand-ins serve on 127.0.0.1 only: no proxy may take
# the loopback traffic elsewhere.
run_gui_bench() {
  local target=$1
  shift
  [ -f build/CMakeCache.txt ] || { echo "build first: scripts/build" >&2; exit 1; }
  cmake --build build -j"$(nproc)" --target "$target" >/dev/null
  work=$(mktemp -d "/tmp/$target-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  env -u http_proxy -u HTTP_PROXY -u all_proxy -u ALL_PROXY \
    QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
    "build/bench/$target" "$work" "$@"
}
