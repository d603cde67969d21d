#!/usr/bin/env python3
"""Floods an interface with small non-ARP frames (UDP in IPv4, unicast to a MAC
nobody holds, like cyclic I/O traffic between other nodes) for a fixed time.

    flood.py IFNAME SECONDS [RATE]     RATE frames per second, 0 or none: as fast as it goes
Prints "frames N seconds S rate R" when done.
"""
import socket
import struct
import sys
import time


def main():
    ifname, seconds = sys.argv[1], float(sys.argv[2])
    rate = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.bind((ifname, 0))
    dst = bytes.fromhex("020000000001")
    src = bytes.fromhex("020000000002")
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 46, 0, 0, 64, 17, 0,
                     socket.inet_aton("203.0.113.2"), socket.inet_aton("203.0.113.1"))
    udp = struct.pack("!HHHH", 2222, 2222, 26, 0) + bytes(18)
    frame = dst + src + b"\x08\x00" + ip + udp
    send = s.send
    n = 0
    start = time.monotonic()
    end = start + seconds
    batch = 100
    while True:
        for _ in range(batch):
            try:
                send(frame)
            except OSError:
                pass
        n += batch
        now = time.monotonic()
        if now >= end:
            break
        if rate > 0:
            ahead = start + n / rate - now
            if ahead > 0:
                time.sleep(ahead)
    took = time.monotonic() - start
    print("frames %d seconds %.2f rate %.0f" % (n, took, n / took), flush=True)


if __name__ == "__main__":
    main()
