#!/usr/bin/env bash
# The update check's whole run (page, download, MD5, signature, proof) of an installer of
# SIZE_MIB (100) from a loopback stand-in, beside "curl -o" of the same file followed by
# "openssl pkeyutl -verify", alternating ROUNDS (5) times; medians and pairwise ratios, and the
# longest gap of the GUI's event loop meanwhile. Goals: ratio <= 1.2, gap <= 50 ms.
#   bench/update_bench.sh [--quick]      (--quick: 8 MiB, 2 rounds)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
[ -n "$QUICK" ] && : "${SIZE_MIB:=8}" "${ROUNDS:=2}"
SIZE_MIB=${SIZE_MIB:-100}
ROUNDS=${ROUNDS:-5}
for tool in curl openssl; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup)" >&2; exit 1; }
done
run_gui_bench vardel_bench_update "$SIZE_MIB" "$ROUNDS"
