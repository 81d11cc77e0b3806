#!/usr/bin/env bash
# Relayed downloads: the service's relay sender (linked from the service, bench/relay_bench.cpp)
# pushing a SIZE_MIB file to a device server stand-in on loopback that takes every push at
# once, against a plain stop-and-wait sender of the same pushes, alternating for ROUNDS rounds;
# prints each round's MiB/s and the sending thread's CPU seconds per GiB, then the medians.
# Goal: the service's CPU per GiB at most 2x the plain sender's. Sizes: SIZE_MIB (256),
# ROUNDS (5). Needs a build (scripts/build).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
[ -n "$QUICK" ] && : "${SIZE_MIB:=2}" "${ROUNDS:=1}"
SIZE_MIB=${SIZE_MIB:-256}
ROUNDS=${ROUNDS:-5}

cmake --build build --target vardel_bench_relay >/dev/null
work=$(mktemp -d /tmp/vardel-relay-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
head -c "${SIZE_MIB}M" /dev/urandom > "$work/file.bin"
build/bench/relay_bench "$work/file.bin" "$ROUNDS" 2> "$work/err" | tee "$work/rounds" ||
  { cat "$work/err" >&2; exit 1; }

field() { awk -v k="$1" '{ for (i = 1; i <= NF; ++i) if (index($i, k "=") == 1) print substr($i, length(k) + 2) }' "$work/rounds"; }
s_mibs=$(field service_mibs | median) p_mibs=$(field plain_mibs | median)
s_cpu=$(field service_cpu_s_per_gib | median) p_cpu=$(field plain_cpu_s_per_gib | median)
ratio=$(field cpu_ratio | median)
echo "== medians over $ROUNDS rounds of ${SIZE_MIB} MiB"
echo "MiB/s: service $s_mibs, plain stop-and-wait $p_mibs"
echo "CPU s/GiB: service $s_cpu, plain stop-and-wait $p_cpu; median of the rounds' ratios $ratio" \
  "(goal <= 2: $(judged "$(awk -v r="$ratio" 'BEGIN { print (r <= 2) ? "pass" : "FAIL" }')"))"
