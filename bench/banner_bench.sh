#!/usr/bin/env bash
# The banner view against a hostile banner host (nested tables at depths 15, 20, 25, 4000 and
# 5000, words of 60 KiB and 1 MiB; the usual picture banner and hostile pictures: 2048 x 2048,
# over 256 KiB, a 60000 x 60000 header, no end, a redirect off the host, eight, another host's):
# the longest gap of the GUI's event loop while the real view fetches and shows each page,
# beside the same probe with the view idle. Goal: <= 50 ms.
#   bench/banner_bench.sh [--quick]      (--quick: 1 round; ROUNDS=3 otherwise)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
[ -n "$QUICK" ] && : "${ROUNDS:=1}"
ROUNDS=${ROUNDS:-3}
run_gui_bench vardel_bench_banner "$ROUNDS"
