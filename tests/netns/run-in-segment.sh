#!/usr/bin/env bash
# Runs one command inside the "pc" namespace of a simulated segment made for this run,
# and tears the segment down afterwards, whatever happens. Exit 77 (skipped) without root.
#   run-in-segment.sh [--pc-addr A/P] command args...
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null; then
  echo "SKIP: the simulated segment needs root and iproute2"
  exit 77
fi
pcaddr=192.0.2.1/24
if [ "${1:-}" = "--pc-addr" ]; then pcaddr=$2; shift 2; fi

eval "$("$here/segment.sh" create --pc-addr "$pcaddr")" || { echo "segment set-up failed"; exit 1; }
cleanup() { "$here/segment.sh" destroy "$QV_SEG_ID" >/dev/null 2>&1; }
trap cleanup EXIT
trap 'exit 130' INT TERM

export QV_SEG_ID QV_NS_PC QV_NS_SEG QV_PC_IF QV_SEG_STATE
export QV_SEGMENT_SCRIPT="$here/segment.sh"
ip netns exec "$QV_NS_PC" "$@"
rc=$?
exit $rc
