#!/usr/bin/env bash
# Screenshot series of one BOOTP device getting a fixed address (BOOTP row, IP
# settings dialog, wait dialog, fixed-IP row), plus the IP settings dialog, into
# docs/images/. Runs in a simulated segment torn down afterwards; needs root.
#   tools/screenshots-flow3.sh [BUILD_DIR]   (default build/dev; builds flowshots)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/dev}
case $build in /*) ;; *) build=$PWD/$build ;; esac
cmake --build "$build" --target flowshots -j2 >/dev/null
export QV_FLOWSHOTS="$build/flowshots" QV_ROOT="$root"

exec "$root/tests/netns/run-in-segment.sh" bash -c '
  set -eu
  work=$(mktemp -d)
  read -r ns ifname mac < <("$QV_SEGMENT_SCRIPT" bare)
  mac=$(echo "$mac" | tr a-f: A-F-)
  cat >"$work/devices.json" <<JSON
{"devices": [{"name": "demo", "kind": "eip", "mac": "$mac", "vendor": "maker",
  "product_name": "TVL-EIP-16DI", "knobs": {"bootp_interval_ms": 500}}]}
JSON
  ip netns exec "$ns" python3 "$QV_ROOT/tools/devsim/devsim.py" --config "$work/devices.json" \
     --iface "$ifname" --events "$work/events.jsonl" &
  sim=$!
  trap "kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf $work" EXIT
  QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 QT_LOGGING_RULES="*.debug=false" \
     "$QV_FLOWSHOTS" "$QV_ROOT/docs/images" 192.0.2.50
'
