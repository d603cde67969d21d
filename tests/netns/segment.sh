#!/usr/bin/env bash
# The simulated segment: a "pc" namespace wired at layer 2 to a "segment" namespace
# whose test hosts are macvlan interfaces (each its own MAC and address; the kernel
# answers their ARP and echo). Nothing here touches the root namespace's network.
#
#   segment.sh create [--pc-addr A/P]        prints shell assignments (QV_SEG_ID ...)
#   segment.sh destroy ID                     kills everything in the segment, removes it
#   segment.sh host ADDR/P [--mac M] [--ns]   adds a host; prints "NAMESPACE IFNAME MAC"
#                                              --ns gives the host a namespace of its own
#   segment.sh bare [--mac M]                 a host namespace with an interface and no address
#   segment.sh delhost ADDR                   removes the host holding ADDR
#   segment.sh router ROUTER/P SUBNET/P       a router at ROUTER that answers echo for
#                                              SUBNET with ICMP host-unreachable; the pc
#                                              gets a route to SUBNET through it
#   segment.sh list                           "ADDR NAMESPACE IFNAME MAC" per host
# host, bare, delhost, router and list read QV_SEG_ID (set by create / run-in-segment.sh).
set -eu
cmd=${1:-}; shift || true

state_of() { echo "/run/quorvane-seg/$1"; }

nsx() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

new_mac() {
  # locally administered, unique per segment and host number
  local n=$1
  printf '02:5e:%02x:%02x:%02x:%02x\n' $(( (SEG_NUM >> 8) & 255 )) $(( SEG_NUM & 255 )) $(( (n >> 8) & 255 )) $(( n & 255 ))
}

load() {
  : "${QV_SEG_ID:?QV_SEG_ID is not set}"
  ST=$(state_of "$QV_SEG_ID")
  [ -d "$ST" ] || { echo "no segment $QV_SEG_ID" >&2; exit 1; }
  . "$ST/env"
}

next_host() {
  local n
  exec 9>"$ST/lock"; flock 9
  n=$(( $(cat "$ST/count") + 1 )); echo $n >"$ST/count"
  flock -u 9
  echo $n
}

case "$cmd" in
create)
  pcaddr=192.0.2.1/24
  [ "${1:-}" = "--pc-addr" ] && pcaddr=$2
  mkdir -p /run/quorvane-seg
  id=q$(printf '%x' $$)$(printf '%x' $((RANDOM % 4096)))
  ST=$(state_of "$id"); mkdir -p "$ST"
  SEG_NUM=$(( ($$ * 7 + RANDOM) & 65535 ))
  pc=${id}pc; seg=${id}seg
  ip netns add "$pc"; ip netns add "$seg"
  ip link add "${id}a" type veth peer name "${id}b"
  ip link set "${id}a" netns "$pc"; ip link set "${id}b" netns "$seg"
  nsx "$pc" ip link set "${id}a" name pc0
  nsx "$pc" ip link set pc0 address "$(new_mac 0)"
  nsx "$seg" ip link set "${id}b" name up0
  for ns in "$pc" "$seg"; do
    nsx "$ns" ip link set lo up
    nsx "$ns" sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0
  done
  nsx "$seg" sysctl -qw net.ipv4.conf.all.arp_ignore=1 net.ipv4.conf.all.arp_announce=2 \
      net.ipv4.conf.default.arp_ignore=1 net.ipv4.conf.default.arp_announce=2
  nsx "$pc" ip addr add "$pcaddr" dev pc0
  nsx "$pc" ip link set pc0 up
  nsx "$seg" ip link set up0 up
  # unprivileged ICMP echo sockets for everyone in the pc namespace
  nsx "$pc" sysctl -qw net.ipv4.ping_group_range="0 2147483647" || true
  echo 0 >"$ST/count"; : >"$ST/hosts"
  cat >"$ST/env" <<ENV
QV_SEG_ID=$id
QV_NS_PC=$pc
QV_NS_SEG=$seg
QV_PC_IF=pc0
QV_SEG_STATE=$ST
SEG_NUM=$SEG_NUM
ENV
  cat "$ST/env"
  ;;
destroy)
  id=${1:?id}; ST=$(state_of "$id")
  for ns in $(ip netns list | awk '{print $1}' | grep "^${id}" || true); do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
  done
  for ns in $(ip netns list | awk '{print $1}' | grep "^${id}" || true); do
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$ST"
  ;;
host|bare)
  load
  addr=""; mac=""; own=0
  if [ "$cmd" = host ]; then addr=${1:?address}; shift; else own=1; fi
  while [ $# -gt 0 ]; do
    case $1 in --mac) mac=$2; shift 2;; --ns) own=1; shift;; *) echo "bad option $1" >&2; exit 2;; esac
  done
  n=$(next_host)
  [ -n "$mac" ] || mac=$(new_mac "$n")
  ifn=h$n
  nsx "$QV_NS_SEG" ip link add "$ifn" link up0 address "$mac" type macvlan mode bridge
  ns=$QV_NS_SEG
  if [ $own = 1 ]; then
    ns=${QV_SEG_ID}h$n
    ip netns add "$ns"
    nsx "$QV_NS_SEG" ip link set "$ifn" netns "$ns"
    nsx "$ns" ip link set lo up
    nsx "$ns" sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0
  fi
  [ -n "$addr" ] && nsx "$ns" ip addr add "$addr" dev "$ifn"
  nsx "$ns" ip link set "$ifn" up
  echo "${addr%%/*} $ns $ifn $mac" >>"$ST/hosts"
  echo "$ns $ifn $mac"
  ;;
delhost)
  load
  a=${1:?address}
  line=$(awk -v a="$a" '$1==a {print; exit}' "$ST/hosts")
  [ -n "$line" ] || { echo "no host $a" >&2; exit 1; }
  set -- $line
  nsx "$2" ip link del "$3" 2>/dev/null || true
  if [ "$2" != "$QV_NS_SEG" ]; then
    for p in $(ip netns pids "$2" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
    ip netns del "$2" 2>/dev/null || true
  fi
  awk -v a="$a" '$1!=a' "$ST/hosts" >"$ST/hosts.new"; mv "$ST/hosts.new" "$ST/hosts"
  ;;
router)
  load
  raddr=${1:?router address}; subnet=${2:?subnet}
  set -- $("$0" host "$raddr" --ns)
  rns=$1
  rif=$2
  # The kernel's own "unreachable" route limits its errors to a few per second
  # per sender (a global setting); a small responder answers every echo instead.
  nsx "$rns" sysctl -qw net.ipv4.icmp_ratelimit=0
  nsx "$rns" ip route add blackhole "$subnet"
  ready="$ST/router-$rns.ready"; rm -f "$ready"
  here=$(cd "$(dirname "$0")" && pwd)
  nsx "$rns" setsid python3 "$here/unreachable-responder.py" "$rif" "$subnet" "$ready" \
      </dev/null >/dev/null 2>&1 &
  for _ in $(seq 100); do [ -f "$ready" ] && break; sleep 0.05; done
  [ -f "$ready" ] || { echo "router responder did not start" >&2; exit 1; }
  nsx "$QV_NS_PC" ip route add "$subnet" via "${raddr%%/*}" dev "$QV_PC_IF"
  echo "$rns"
  ;;
list)
  load
  cat "$ST/hosts"
  ;;
*)
  sed -n '2,17p' "$0" >&2; exit 2;;
esac
