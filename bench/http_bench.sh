#!/usr/bin/env bash
# HTTP file server of VardelClient against nginx-light serving the same files with sendfile on,
# tcp_nopush on and keep-alive off, in alternating rounds:
#   download of a 1 GiB file, one connection at a time, by our own client that reads 4 MiB a
#   recv (transfer_bench http-get; wrk reads 8 KiB a call and caps both servers alike);
#   4 KiB files with wrk -t4 at 32 and at 8 connections (requests per second, a new connection
#   each);
#   the service's memory (VmRSS) over 100 000 requests at 32 connections, beside nginx's
#   (master and workers).
# Prints each round, then medians, the ratio VardelClient / nginx of the medians and the
# median of the rounds' ratios. Runs in a network namespace of its own (loopback and a veth
# pair with no route out).
# Installs wrk and nginx-light when they are missing (not in a quick run: then it stops).
# Needs a build (scripts/build). Sizes: BIG_MIB (1024), SMALL_FILES (1000), ROUNDS (5),
# RUN_SECONDS (10), RSS_REQUESTS (100000). PROGRAM runs another build of the service (default
# build/service/VardelClient).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
[ -n "$QUICK" ] && : "${BIG_MIB:=16}" "${SMALL_FILES:=20}" "${ROUNDS:=1}" "${RUN_SECONDS:=1}" \
  "${RSS_REQUESTS:=2000}"
BIG_MIB=${BIG_MIB:-1024}
SMALL_FILES=${SMALL_FILES:-1000}
ROUNDS=${ROUNDS:-5}
SECONDS_PER_RUN=${RUN_SECONDS:-10}
RSS_REQUESTS=${RSS_REQUESTS:-100000}
# Some of: big small32 small8 rss.
ROWS=${ROWS:-big small32 small8 rss}
# Whether ROWS holds the row $1.
wants() { [[ " $ROWS " == *" $1 "* ]]; }

if [ -z "${VARDEL_HTTP_BENCH_NS:-}" ]; then
  program=${PROGRAM:-build/service/VardelClient}
  [ -x "$program" ] || { echo "build first: scripts/build" >&2; exit 1; }
  need=()
  command -v wrk >/dev/null || need+=(wrk)
  [ -x /usr/sbin/nginx ] || need+=(nginx-light)
  command -v sqlite3 >/dev/null || need+=(sqlite3)
  if [ ${#need[@]} -gt 0 ] && [ -n "$QUICK" ]; then
    echo "quick run skipped: ${need[*]} missing (a run without --quick installs them)"
    exit 77
  elif [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
    # The package starts its own nginx on port 80; only ours runs here.
    $sudo systemctl disable --now nginx >/dev/null 2>&1 || true
  fi
  cmake --build build --target vardel_bench_transfer >/dev/null
  # Our own network namespace: nothing leaves this machine and nothing else sees the traffic.
  exec unshare -rn env VARDEL_HTTP_BENCH_NS=1 PROGRAM="$(realpath "$program")" \
    PATH="$PATH:/usr/sbin:/sbin" "$0" "$@"
fi

own_network
program=$PROGRAM
tb=$(pwd)/build/bench/transfer_bench

tree=$(mktemp -d /tmp/vardel-http-bench-XXXXXX)
chmod 755 "$tree"
service_pid=
nginx_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$tree"
}
trap cleanup EXIT

rss_kib() {  # the summed VmRSS of the given processes
  local total=0 pid
  for pid in "$@"; do total=$((total + $(awk '/VmRSS/ { print $2 }' "/proc/$pid/status"))); done
  echo "$total"
}

echo "== preparing files (${BIG_MIB} MiB, ${SMALL_FILES} files of 4 KiB)"
mkdir -p "$tree/bin" "$tree/log" "$tree/home/run" "$tree/share/small" "$tree/nginx/logs"
chmod 700 "$tree/home/run"
cp "$program" "$tree/bin/VardelClient"
head -c "${BIG_MIB}M" /dev/urandom > "$tree/share/big.bin"
for i in $(seq "$SMALL_FILES"); do head -c 4096 /dev/urandom > "$tree/share/small/f$i.bin"; done
cat "$tree/share/big.bin" "$tree/share/small/"* > /dev/null  # both read from the page cache

scripts/make-db "$tree/etc/Vardel.db"
local_port=$(free_port)
vardel_port=$(free_port)
nginx_port=$(free_port)
sqlite3 "$tree/etc/Vardel.db" "UPDATE vd_conf SET localport = $local_port,
  httpport = $vardel_port, log_priority = 300;
  INSERT INTO vd_share (path) VALUES ('$tree/share');"

user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat > "$tree/nginx/nginx.conf" <<CONF
$user_line
worker_processes auto;
pid $tree/nginx/nginx.pid;
error_log $tree/nginx/logs/error.log error;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  default_type application/octet-stream;
  client_body_temp_path $tree/nginx/body;
  proxy_temp_path $tree/nginx/proxy;
  fastcgi_temp_path $tree/nginx/fastcgi;
  uwsgi_temp_path $tree/nginx/uwsgi;
  scgi_temp_path $tree/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root /;
  }
}
CONF

HOME=$tree/home XDG_CONFIG_HOME=$tree/home/.config XDG_RUNTIME_DIR=$tree/home/run \
  "$tree/bin/VardelClient" > "$tree/service.out" 2>&1 &
service_pid=$!
/usr/sbin/nginx -p "$tree/nginx" -c "$tree/nginx/nginx.conf" &
nginx_pid=$!
wait_port "$vardel_port"
wait_port "$nginx_port"
nginx_pids() { echo "$nginx_pid" $(pgrep -P "$nginx_pid"); }

# Both servers take the same URLs: the file's full path.
cat > "$tree/small.lua" <<LUA
local n = 0
request = function()
  n = n % $SMALL_FILES + 1
  return wrk.format("GET", "$tree/share/small/f" .. n .. ".bin", { ["Connection"] = "close" })
end
LUA
# wrk's figures in plain units: transfer bytes/s, requests/s, requests done.
wrk_figures() {
  awk '
    function bytes(v) { u = v; sub(/[0-9.]+/, "", u); v += 0
      return u == "GB" ? v * 1073741824 : u == "MB" ? v * 1048576 : u == "KB" ? v * 1024 : v }
    /requests in/ { done = $1 }
    /Requests\/sec/ { rps = $2 }
    /Transfer\/sec/ { tps = bytes($2) }
    /Non-2xx|Socket errors/ { print "wrk: " $0 > "/dev/stderr" }
    END { print tps, rps, done }'
}
run_big() {  # port: MiB/s
  "$tb" http-get "$1" "$tree/share/big.bin" "$SECONDS_PER_RUN" |
    awk '{ for (i = 1; i <= NF; ++i) if (index($i, "mibs=") == 1) print substr($i, 6) }'
}
run_small() {  # port, seconds, connections
  wrk -t4 -c"$3" -d"${2}s" --timeout 10s -s "$tree/small.lua" "http://127.0.0.1:$1/" |
    wrk_figures
}

echo "VardelClient's replies name no Connection header, so wrk sends once more on each closed"
echo "connection and counts a read error there; only complete replies count as requests."
declare -A big small32 small8
printf '%-6s %-12s %16s %18s %18s\n' round server "1 GiB MiB/s" "4 KiB req/s, c32" "4 KiB req/s, c8"
for round in $(seq "$ROUNDS"); do
  order="vardel nginx"
  [ $((round % 2)) -eq 0 ] && order="nginx vardel"
  for server in $order; do
    port=$vardel_port
    [ "$server" = nginx ] && port=$nginx_port
    mibs=- rps32=- rps8=-
    wants big && mibs=$(run_big "$port")
    wants small32 && read -r _ rps32 _ < <(run_small "$port" "$SECONDS_PER_RUN" 32)
    wants small8 && read -r _ rps8 _ < <(run_small "$port" "$SECONDS_PER_RUN" 8)
    big[$server]+="$mibs "
    small32[$server]+="$rps32 "
    small8[$server]+="$rps8 "
    printf '%-6s %-12s %16s %18s %18s\n' "$round" "$server" "$mibs" "$rps32" "$rps8"
  done
done

echo "== medians over $ROUNDS rounds"
for what in big small32 small8; do
  wants "$what" || continue
  declare -n values=$what
  v=$(tr ' ' '\n' <<<"${values[vardel]}" | grep . | median)
  n=$(tr ' ' '\n' <<<"${values[nginx]}" | grep . | median)
  case $what in
    big) label="1 GiB download, MiB/s" goal=0.9 ;;
    small32) label="4 KiB files, c32, req/s" goal=0.8 ;;
    small8) label="4 KiB files, c8, req/s" goal= ;;
  esac
  # Each round's two runs are next to each other in time: on a busy machine the median of
  # their ratios moves less than the ratio of the medians.
  paired=$(paste -d' ' <(tr ' ' '\n' <<<"${values[vardel]}" | grep .) \
                       <(tr ' ' '\n' <<<"${values[nginx]}" | grep .) |
    awk '{ print ($2 > 0 ? $1 / $2 : 0) }' | median)
  ratio=$(awk -v a="$v" -v b="$n" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
  verdict=
  [ -n "$goal" ] && verdict="goal >= $goal: $(judged "$(awk -v r="$ratio" -v g="$goal" \
    'BEGIN { print (r >= g) ? "pass" : "FAIL" }')")"
  printf '%-26s VardelClient %12s   nginx %12s   ratio %s   (median of the rounds %.3f)   %s\n' \
    "$label" "$v" "$n" "$ratio" "$paired" "$verdict"
  unset -n values
done

wants rss || exit 0
echo "== memory over $RSS_REQUESTS requests of 4 KiB files"
for server in vardel nginx; do
  port=$vardel_port
  pids=$service_pid
  [ "$server" = nginx ] && { port=$nginx_port; pids=$(nginx_pids); }
  before=$(rss_kib $pids)
  total=0
  while [ "$total" -lt "$RSS_REQUESTS" ]; do
    read -r _ _ done < <(run_small "$port" "$([ -n "$QUICK" ] && echo 1 || echo 5)" 32)
    total=$((total + done))
  done
  [ "$server" = nginx ] && pids=$(nginx_pids)
  printf '%-12s VmRSS %8s KiB before, %8s KiB after %s requests\n' "$server" "$before" \
    "$(rss_kib $pids)" "$total"
done
echo "service peak (VmHWM): $(awk '/VmHWM/ { print $2 }' "/proc/$service_pid/status") KiB"
