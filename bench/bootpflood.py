#!/usr/bin/env python3
"""Sends BOOTP and DHCPDISCOVER requests to port 67 at a fixed rate, the
client MACs taken in turn from a set, for a fixed time.

    bootpflood.py IFNAME SECONDS RATE MACS
Prints "sent N seconds S rate R macs M" when done.
"""
import socket
import struct
import sys
import time


def request(i, mac):
    r = bytearray(236)
    r[0:4] = b"\x01\x01\x06\x00"
    struct.pack_into("!I", r, 4, 0x10000000 + i)
    r[10] = 0x80
    r[28:34] = mac
    r += b"\x63\x82\x53\x63"
    if i % 2:
        name = b"node-%d" % (mac[5] + 256 * mac[4])
        r += b"\x2b" + bytes([14 + len(name)]) + b"TVL-EIP" + bytes([len(name)]) + name + bytes(6) + b"\xff"
    else:
        r += b"\x35\x01\x01" + b"\x0c\x08" + b"host%04d" % (i % 10000) + b"\xff"
    return bytes(r) + bytes(max(0, 300 - len(r)))


def main():
    ifname, seconds, rate, macs = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, ifname.encode())
    s.bind(("0.0.0.0", 68))
    table = [bytes([0x02, 0x00, 0x5E, 0x10, k >> 8, k & 0xFF]) for k in range(macs)]
    frames = [request(i, table[i % macs]) for i in range(2 * macs)]
    n = 0
    start = time.monotonic()
    end = start + seconds
    while True:
        try:
            s.sendto(frames[n % len(frames)], ("255.255.255.255", 67))
        except OSError:
            pass
        n += 1
        now = time.monotonic()
        if now >= end:
            break
        ahead = start + n / rate - now
        if ahead > 0:
            time.sleep(ahead)
    took = time.monotonic() - start
    print("sent %d seconds %.2f rate %.0f macs %d" % (n, took, n / took, macs), flush=True)


if __name__ == "__main__":
    main()
