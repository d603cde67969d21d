#!/usr/bin/env bash
# Try Quorvane without hardware: a simulated segment in network namespaces with a mix
# of devices, and Quorvane inside its "pc" namespace on your display. Everything is
# removed when the window closes or the script is interrupted; nothing leaves the
# namespaces (addresses from 192.0.2.0/24 only).
#   tools/demo.sh [path/to/quorvane]     (as root: sudo make demo)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/release/quorvane}
seg=$here/tests/netns/segment.sh
devsim=$here/tools/devsim/devsim.py
py=/usr/bin/python3; [ -x "$py" ] || py=python3

if [ "$(id -u)" != 0 ]; then
  echo "The demo creates network namespaces and needs root: sudo make demo"; exit 1
fi
[ -x "$bin" ] || { echo "No program at $bin; run make build first"; exit 1; }

eval "$("$seg" create)"
export QV_SEG_ID
work=$(mktemp -d /tmp/quorvane-demo.XXXXXX)
cleanup() {
  trap - EXIT INT TERM
  "$seg" destroy "$QV_SEG_ID" >/dev/null 2>&1 || true
  rm -rf "$work"
  echo "Demo segment removed."
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# One EtherNet/IP device per namespace: the table keys rows by the MAC that answers ARP.
eip_device() {  # name product vendor [ip]
  local name=$1 product=$2 vendor=$3 ip=${4:-} ns ifn mac
  if [ -n "$ip" ]; then read -r ns ifn mac < <("$seg" host "$ip/24" --ns)
  else read -r ns ifn mac < <("$seg" bare); fi
  ip netns exec "$ns" ip addr flush dev "$ifn"
  local ipkey=""; [ -n "$ip" ] && ipkey="\"ip\": \"$ip\", \"gateway\": \"192.0.2.1\","
  cat >"$work/$name.json" <<JSON
{"devices": [{"name": "$name", "kind": "eip", "mac": "$mac", $ipkey
  "vendor": $vendor, "device_type": 12, "product_code": 42, "revision": [1, 5],
  "serial": $((0x10000000 + RANDOM)), "product_name": "$product", "knobs": {"bootp_interval_ms": 2000}}]}
JSON
  ip netns exec "$ns" "$py" "$devsim" --config "$work/$name.json" --iface "$ifn" \
    --events "$work/$name.events" >"$work/$name.log" 2>&1 &
}

eip_device io1 "TVL-EIP-8DI" $((0x05A1)) 192.0.2.20
eip_device io2 "TVL-EIP-16DO" $((0x05A2)) 192.0.2.21
eip_device io3 "Generic EtherNet/IP Adapter" 1 192.0.2.22
eip_device new1 "TVL-EIP-4AI" $((0x05A1))
eip_device new2 "TVL-EIP-8DIO" $((0x05A2))

# A device that asks by DHCP.
read -r dns difn dmac < <("$seg" bare)
ip netns exec "$dns" busybox udhcpc -f -i "$difn" -x hostname:dhcp-device -s /bin/true >"$work/dhcp.log" 2>&1 &

# Three maker devices answering the maker protocol.
read -r mns mifn mmac < <("$seg" host 192.0.2.30/24 --ns)
cat >"$work/maker.json" <<'JSON'
{"devices": [
 {"name": "m1", "kind": "maker", "mac": "02-4D-00-00-00-31", "ip": "192.0.2.31", "gateway": "192.0.2.1",
  "device_name": "Coupler-A", "model": "TVL-MB-CPL", "hex_code": "0001A001", "hardware_version": "V1.2.0",
  "software_version": "V2.1.10", "software_date": "2025-06-30"},
 {"name": "m2", "kind": "maker", "mac": "02-4D-00-00-00-32", "ip": "192.0.2.32", "gateway": "192.0.2.1",
  "device_name": "IO-8DI", "model": "TVL-MB-8DI", "hex_code": "0001A002", "hardware_version": "V1.0.3",
  "software_version": "V1.4.2", "software_date": "2025-03-12", "knobs": {"delay_ms": 50}},
 {"name": "m3", "kind": "maker", "mac": "02-4D-00-00-00-33", "ip": "10.0.0.7", "mask": "255.0.0.0",
  "gateway": "10.0.0.1", "device_name": "IO-4AO", "model": "TVL-MB-4AO", "hex_code": "0001A003",
  "hardware_version": "V1.1.0", "software_version": "V1.0.9", "software_date": "2024-11-02",
  "knobs": {"delay_ms": 100}}]}
JSON
ip netns exec "$mns" ip addr flush dev "$mifn"
ip netns exec "$mns" ip addr add 192.0.2.30/24 dev "$mifn"
ip netns exec "$mns" "$py" "$devsim" --config "$work/maker.json" --events "$work/maker.events" >"$work/maker.log" 2>&1 &

# Plain hosts: they answer ARP and echo, nothing else.
for a in 40 41 42 43; do "$seg" host "192.0.2.$a/24" >/dev/null; done

cp -f "$(dirname "$bin")/Quorvane_ZH.pdf" "$work/" 2>/dev/null || true
cat <<MSG
Demo segment ready (pc 192.0.2.1). Devices:
  EtherNet/IP, fixed IP: 192.0.2.20 TVL-EIP-8DI, .21 TVL-EIP-16DO, .22 another vendor's adapter
  BOOTP mode: TVL-EIP-4AI and TVL-EIP-8DIO (they ask for an address every 2 s)
  DHCP: one client asking for an address
  maker protocol (Modbus/TCP tab): Coupler-A, IO-8DI, IO-4AO
  plain hosts: 192.0.2.40-43
Close the window or press Ctrl-C to end the demo.
MSG

# The window runs as the user who asked for the demo, with the program's own capabilities.
run=("$bin")
if [ -n "${SUDO_UID:-}" ] && command -v setpriv >/dev/null; then
  setcap cap_net_raw,cap_net_admin,cap_net_bind_service+eip "$bin" 2>/dev/null || true
  chown "$SUDO_UID:$SUDO_GID" "$work"
  run=(setpriv --reuid="$SUDO_UID" --regid="$SUDO_GID" --init-groups --inh-caps=-all "$bin")
fi
cd "$work"
ip netns exec "$QV_NS_PC" "${run[@]}" || true
