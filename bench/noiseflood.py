#!/usr/bin/env python3
"""Floods a segment with ARP replies exchanged between other nodes and with
random UDP datagrams to TARGET_IP:44818, for a fixed time.

    noiseflood.py IFNAME SECONDS ARP_RATE UDP_RATE TARGET_IP
The ARP replies come from 198.51.100.0/24 senders to other such nodes
(unicast to a MAC that is not the pc's). Prints "arp N udp M seconds S".
"""
import os
import random
import socket
import struct
import sys
import time


def arp_reply(k):
    src = bytes([0x02, 0x51, 0x00, 0x00, k >> 8 & 0xFF, k & 0xFF])
    dst = bytes([0x02, 0x52, 0x00, 0x00, 0x00, (k * 7) & 0xFF])
    sip = socket.inet_aton("198.51.100.%d" % (1 + k % 254))
    tip = socket.inet_aton("198.51.100.%d" % (1 + (k * 7) % 254))
    return dst + src + b"\x08\x06" + struct.pack("!HHBBH", 1, 0x0800, 6, 4, 2) + src + sip + dst + tip


def main():
    ifname, seconds = sys.argv[1], float(sys.argv[2])
    arp_rate, udp_rate, target = float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
    raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    raw.bind((ifname, 0))
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    frames = [arp_reply(k) for k in range(512)]
    rnd = random.Random(7)
    blobs = [os.urandom(rnd.randint(0, 600)) for _ in range(256)]
    na = nu = 0
    start = time.monotonic()
    end = start + seconds
    total = arp_rate + udp_rate
    while True:
        now = time.monotonic()
        if now >= end:
            break
        # keep both streams on schedule
        while na < (now - start) * arp_rate:
            try:
                raw.send(frames[na % len(frames)])
            except OSError:
                pass
            na += 1
        while nu < (now - start) * udp_rate:
            try:
                udp.sendto(blobs[nu % len(blobs)], (target, 44818))
            except OSError:
                pass
            nu += 1
        time.sleep(0.002 if total < 20000 else 0)
    print("arp %d udp %d seconds %.2f" % (na, nu, time.monotonic() - start), flush=True)


if __name__ == "__main__":
    main()
