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
[ -f build/CMakeCache.txt ] || { echo "build first: scripts/build" >&2; exit 1; }
cmake --build build -j"$(nproc)" --target vardel_bench_update >/dev/null
work=$(mktemp -d /tmp/vardel-update-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The stand-in serves on 127.0.0.1 only; no proxy may take the loopback traffic elsewhere.
env -u http_proxy -u HTTP_PROXY -u all_proxy -u ALL_PROXY \
  QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
  build/bench/vardel_bench_update "$work" "$SIZE_MIB" "$ROUNDS"
