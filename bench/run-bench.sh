#!/usr/bin/env bash
# Builds the benchmarks (release) and runs each in a simulated segment of its own.
#   bench/run-bench.sh [BUILD_DIR]      default build/bench; needs root
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
seg=$root/tests/netns/run-in-segment.sh
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target bench_sweep bench_echo bench_window >/dev/null

echo "== 1. sweep pace =="
bash "$seg" "$build/bench/bench_sweep"
echo
echo "== 2. sweep under a non-ARP flood =="
bash "$seg" "$build/bench/bench_sweep" --flood
echo
echo "== 3. echo checks at scale =="
bash "$seg" "$build/bench/bench_echo" 2>/dev/null
echo
echo "== 4. window: from \"开始搜索\" to the last row =="
QT_QPA_PLATFORM=offscreen bash "$seg" "$build/bench/bench_window" --sweep 2>/dev/null | grep -v -e "^PacketSend succeed" -e "^$"
echo
echo "== 5. window: online checks of a 250-row table =="
QT_QPA_PLATFORM=offscreen bash "$seg" "$build/bench/bench_window" --echo 2>/dev/null | grep -v -e "^PacketSend succeed" -e "^$"
