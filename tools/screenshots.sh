#!/usr/bin/env bash
# Screenshots of the main window with both tabs filled, taken in a simulated segment
# (devsim devices and plain hosts) under Xvfb; written to docs/images/.
#   tools/screenshots.sh [BUILD_DIR]      default build/shots (configured if new); needs root
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/shots}
if [ "${QV_SHOTS_INSIDE:-}" != 1 ]; then
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF >/dev/null
  cmake --build "$build" -j 2 --target qv_screenshots >/dev/null
  QV_SHOTS_INSIDE=1 exec bash "$root/tests/netns/run-in-segment.sh" bash "$root/tools/screenshots.sh" "$build"
fi

# inside the "pc" namespace from here on
seg=$QV_SEGMENT_SCRIPT
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# one devsim per namespace: each device answers ARP with a MAC of its own
device() {  # device NAME ADDR|bare JSON
  local name=$1 addr=$2 json=$3 ns ifn mac
  if [ "$addr" = bare ]; then read -r ns ifn mac < <(bash "$seg" bare)
  else read -r ns ifn mac < <(bash "$seg" host "$addr/24" --ns); fi
  echo "{\"devices\": [$json]}" > "$work/$name.json"
  ip netns exec "$ns" python3 "$root/tools/devsim/devsim.py" --config "$work/$name.json" \
      --events "$work/$name.events" --iface "$ifn" >/dev/null 2>&1 &
  pids+=($!)
}
eip() {  # eip NAME ADDR PRODUCT VENDOR
  device "$1" "$2" "{\"name\": \"$1\", \"kind\": \"eip\", \"mac\": \"02-00-00-00-0e-$(printf %02x "${2##*.}")\", \"ip\": \"$2\", \"product_name\": \"$3\", \"vendor\": $4}"
}
eip io-1 192.0.2.21 "TVL-EIP 8DI/8DO" 1441
eip io-2 192.0.2.22 "TVL-EIP 16DI" 1441
eip io-3 192.0.2.23 "TVL-EIP 4AI" 1442
eip drive 192.0.2.40 "Drive 750W" 1
device boot bare '{"name": "boot", "kind": "eip", "mac": "02-00-00-00-0b-01", "product_name": "TVL-EIP 8DO"}'
device makers 192.0.2.60 '{"name": "m1", "kind": "maker", "mac": "00-1A-2B-3C-4D-5E", "ip": "192.0.2.30", "gateway": "192.0.2.254", "model": "IO-8DI", "device_name": "coupler-1", "hardware_version": "V2.1.10", "software_version": "V1.0.3", "software_date": "2024-03-15"},
 {"name": "m2", "kind": "maker", "mac": "00-1A-2B-3C-4D-5F", "ip": "192.0.2.31", "gateway": "192.0.2.254", "model": "AO-4", "device_name": "coupler-2", "knobs": {"delay_ms": 200}}'
for a in 192.0.2.50 192.0.2.51; do bash "$seg" host "$a/24" >/dev/null; done  # plain hosts
sleep 2

out=$root/docs/images
if command -v xvfb-run >/dev/null; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" "$1/qv_screenshots" "$out" 4
else
  QT_QPA_PLATFORM=offscreen "$1/qv_screenshots" "$out" 4
fi
