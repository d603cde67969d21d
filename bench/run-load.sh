#!/usr/bin/env bash
# Load runs against the main window, each in a simulated segment of its own;
# prints figures (about 4 minutes with the defaults). Needs root.
#   bench/run-load.sh [BUILD_DIR]    default build/bench
#   LOAD_DHCP_SECONDS (60), LOAD_MAKERS (500), LOAD_DAY_SECONDS (120) shorten or lengthen the runs.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
seg=$root/tests/netns/run-in-segment.sh
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target bench_load >/dev/null
export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='*.debug=false'
status=0
echo "== 1. BOOTP/DHCP requests into the responder =="
bash "$seg" "$build/bench/bench_load" dhcp "${LOAD_DHCP_SECONDS:-60}" || status=1
echo
echo "== 2. maker devices answering one search =="
bash "$seg" "$build/bench/bench_load" maker "${LOAD_MAKERS:-500}" || status=1
echo
echo "== 3. sweep during an ARP and UDP flood =="
bash "$seg" "$build/bench/bench_load" flood || status=1
echo
echo "== 4. a commissioning day of online checks, compressed =="
bash "$seg" "$build/bench/bench_load" day "${LOAD_DAY_SECONDS:-120}" || status=1
exit $status
