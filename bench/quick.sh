#!/usr/bin/env bash
# Runs every benchmark once in its quick mode (tiny sizes, one round, no goal judged), so a
# benchmark that no longer works fails the test command (scripts/test runs this after the
# suite). A script that finds a tool of its own missing says so and counts as skipped (exit
# 77). Each one's output goes to build/bench/quick/NAME.log. Needs a full build.
set -uo pipefail
cd "$(dirname "$0")/.."

# One line per benchmark script.
scripts=(
  transfer_bench.sh
  http_bench.sh
  http_slots_bench.sh
  thumb_bench.sh
  tiding_bench.sh
  udt_bench.sh
  p2p_flood_bench.sh
  relay_bench.sh
  gui_start.sh
  gui_loop_bench.sh
  update_bench.sh
  banner_bench.sh
  sync_bench.sh
)

logs=build/bench/quick
mkdir -p "$logs"
failed=()
for script in "${scripts[@]}"; do
  name=${script%.sh}
  start=$EPOCHREALTIME
  # A benchmark that hangs fails here rather than stalling the test command.
  timeout --kill-after=10 600 bench/"$script" --quick > "$logs/$name.log" 2>&1
  rc=$?
  took=$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.1f", e - s }')
  case $rc in
    0) printf 'bench %-22s ok       %6s s\n' "$name" "$took" ;;
    77) printf 'bench %-22s skipped  %6s s  (%s)\n' "$name" "$took" "$(tail -n 1 "$logs/$name.log")" ;;
    *)
      printf 'bench %-22s FAILED   %6s s  (exit %d; %s):\n' "$name" "$took" "$rc" "$logs/$name.log"
      tail -n 15 "$logs/$name.log" | sed 's/^/    /'
      failed+=("$name") ;;
  esac
done
[ ${#failed[@]} -eq 0 ] || { echo "benchmarks that failed their quick run: ${failed[*]}"; exit 1; }
