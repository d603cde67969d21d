#!/usr/bin/env python3
"""Answers every ICMP echo request for SUBNET seen on IFNAME with an ICMP
host-unreachable, as a router with no route there would, but without the
kernel's fixed per-sender limit on such errors (a few per second), so that
checks running side by side all get their answer.

    unreachable-responder.py IFNAME SUBNET/PREFIX READYFILE
"""
import ipaddress
import socket
import struct
import sys

ETH_P_IP = 0x0800


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def main():
    ifname, subnet, ready = sys.argv[1], ipaddress.ip_network(sys.argv[2]), sys.argv[3]
    rx = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_IP))
    rx.bind((ifname, ETH_P_IP))
    tx = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    with open(ready, "w") as f:
        f.write("ready\n")
    while True:
        frame, addr = rx.recvfrom(65535)
        if addr[2] == socket.PACKET_OUTGOING or len(frame) < 14 + 20 + 8:
            continue
        ip = frame[14:]
        ihl = (ip[0] & 0x0F) * 4
        if ip[0] >> 4 != 4 or ihl < 20 or ip[9] != 1 or len(ip) < ihl + 8:
            continue
        if ip[ihl] != 8 or ipaddress.ip_address(ip[16:20]) not in subnet:
            continue
        quoted = ip[:ihl + 8]
        msg = bytearray(struct.pack("!BBHI", 3, 1, 0, 0) + quoted)
        struct.pack_into("!H", msg, 2, checksum(bytes(msg)))
        try:
            tx.sendto(bytes(msg), (socket.inet_ntoa(ip[12:16]), 0))
        except OSError:
            pass


if __name__ == "__main__":
    main()
