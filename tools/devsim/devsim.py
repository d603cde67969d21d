#!/usr/bin/env python3
"""devsim: plays the devices Quorvane commissions, inside a network namespace.

  devsim.py --config FILE.json [--events FILE.jsonl] [--iface IF]

Maker devices answer the maker's UDP protocol on port 398, EtherNet/IP devices
answer ListIdentity on UDP 44818 (and, through eiptcp.py when present, CIP over
TCP 44818), and devices in BOOTP mode broadcast BOOTP requests until a server
gives them an address. Everything notable is written as one JSON object per
line to the events file (stdout without --events). See README.md.

Standard library only.
"""

import argparse
import asyncio
import importlib
import importlib.util
import ipaddress
import json
import os
import random
import signal
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device import Device, mac_text  # noqa: E402

IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)
IP_FREEBIND = getattr(socket, "IP_FREEBIND", 15)
SO_BINDTODEVICE = getattr(socket, "SO_BINDTODEVICE", 25)

MAKER_PORT = 398        # devices listen here
MAKER_TOOL_PORT = 399   # the tool's port, where broadcast replies go
EIP_PORT = 44818
BOOTP_SERVER_PORT = 67
BOOTP_CLIENT_PORT = 68
BOOTP_MIN_SIZE = 300
MAGIC_COOKIE = b"\x63\x82\x53\x63"

# command -> (event name, payload length, length byte, reply code)
MAKER_COMMANDS = {
    0x01: ("search", 0, 0x01, 0x81),
    0x02: ("light", 6, 0x07, 0x82),
    0x03: ("reset", 6, 0x07, 0x83),
    0x04: ("config", 18, 0x12, 0x84),
}


# ---------------------------------------------------------------- wire formats

def crc16_modbus(data):
    """CRC-16/MODBUS: reflected polynomial 0xA001, initial 0xFFFF, no final XOR."""
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def with_crc(body):
    """The maker protocol sends its CRC most significant byte first."""
    crc = crc16_modbus(body)
    return bytes(body) + bytes([crc >> 8, crc & 0xFF])


def ip_bytes(text):
    return ipaddress.IPv4Address(text or "0.0.0.0").packed


def fixed_text(text, width):
    raw = str(text).encode("utf-8")[:width]
    return raw.ljust(width, b"\0")


def maker_search_reply(dev):
    body = bytearray(93)
    body[0:5] = bytes([0xA5, 0xA5, 0x00, 88 + 1, 0x81])
    body[5:29] = fixed_text(dev.device_name, 24)
    body[29:53] = fixed_text(dev.model, 24)
    body[53:57] = dev.hex_code[:4].ljust(4, b"\0")
    body[57:61] = dev.hardware_version
    body[61:65] = dev.software_version
    body[65:75] = fixed_text(dev.software_date, 10)
    body[75:81] = dev.mac
    body[81:85] = ip_bytes(dev.ip)
    body[85:89] = ip_bytes(dev.mask)
    body[89:93] = ip_bytes(dev.gateway)
    return with_crc(body)


def maker_short_reply(dev, code):
    return with_crc(bytes([0xA5, 0xA5, 0x00, 0x07, code]) + dev.mac)


def spoil_crc(frame):
    """Swap the two CRC bytes; when they are equal, alter the last one."""
    hi, lo = frame[-2], frame[-1]
    if hi == lo:
        lo ^= 0x01
        return frame[:-2] + bytes([hi, lo])
    return frame[:-2] + bytes([lo, hi])


def list_identity_reply(dev, context):
    name = dev.product_name.encode("utf-8")[:255]
    item = struct.pack("<H", 1)  # encapsulation protocol version
    item += struct.pack(">hHI8x", socket.AF_INET, EIP_PORT, int(ipaddress.IPv4Address(dev.ip)))
    item += struct.pack("<HHHBBHI", dev.vendor_id & 0xFFFF, dev.device_type & 0xFFFF,
                        dev.product_code & 0xFFFF, dev.revision[0], dev.revision[1],
                        dev.status & 0xFFFF, dev.serial & 0xFFFFFFFF)
    item += bytes([len(name)]) + name + bytes([dev.state & 0xFF])
    cpf = struct.pack("<HHH", 1, 0x000C, len(item)) + item
    header = struct.pack("<HHII8sI", 0x0063, len(cpf), 0, 0, context, 0)
    return header + cpf


def bootp_request(dev, xid, secs, dhcp_type=None, requested=None):
    """BOOTP request with the DHCP cookie. First option 43 carries a 7-byte tag,
    a length byte and the product name, or the options end at once (0xFF).
    With dhcp_type it is a DHCP message: option 53 comes first, and a
    DHCPREQUEST names the offered address in option 50 after option 43."""
    pkt = bytearray(236)
    pkt[0:4] = b"\x01\x01\x06\x00"
    pkt[4:8] = xid
    struct.pack_into(">HH", pkt, 8, min(secs, 0xFFFF), 0x8000)  # ask for a broadcast reply
    pkt[28:34] = dev.mac
    pkt += MAGIC_COOKIE
    if dhcp_type is not None:
        pkt += bytes([0x35, 1, dhcp_type])
    first = int(dev.knobs.get("bootp_first_option", 0x2B))
    if first == 0x2B:
        tag = fixed_text(dev.knobs.get("bootp_tag", "TVL-EIP"), 7)
        name = dev.product_name.encode("utf-8")[:241]
        data = tag + bytes([len(name)]) + name + bytes(6)
        pkt += bytes([0x2B, len(data)]) + data
    if requested:
        pkt += bytes([0x32, 4]) + socket.inet_aton(requested)
    pkt += b"\xff"
    if len(pkt) < BOOTP_MIN_SIZE:
        pkt += bytes(BOOTP_MIN_SIZE - len(pkt))
    return bytes(pkt)


def bootp_options(pkt):
    """Options after the cookie as {code: bytes}; stops at end or truncation."""
    out = {}
    i = 240
    if pkt[236:240] != MAGIC_COOKIE:
        return out
    while i < len(pkt):
        code = pkt[i]
        if code == 0xFF:
            break
        if code == 0x00:
            i += 1
            continue
        if i + 1 >= len(pkt):
            break
        n = pkt[i + 1]
        out.setdefault(code, pkt[i + 2:i + 2 + n])
        i += 2 + n
    return out


# ------------------------------------------------------------------ simulator

def pick_iface():
    """The only interface besides loopback, if there is exactly one."""
    try:
        names = [n for n in os.listdir("/sys/class/net") if n != "lo"]
    except OSError:
        return None
    return names[0] if len(names) == 1 else None


def load_eiptcp():
    """eiptcp.py (the EtherNet/IP TCP side) is optional; only its absence is silent."""
    if importlib.util.find_spec("eiptcp") is None:
        return None
    return importlib.import_module("eiptcp")


class Simulator:
    def __init__(self, config, events, iface, managed):
        self.events = events
        self.iface = iface
        self.managed = managed
        self.loop = None
        self.eiptcp = load_eiptcp()
        self.stopping = None
        self.maker_sock = None
        self.bootp_sock = None
        self.eip_socks = {}      # device name -> socket
        self.tcp_started = set()
        self.bootp_tasks = {}    # device name -> task
        self.xids = {}           # device name -> current xid
        self.added = set()       # "ip/prefix" this process put on the interface
        self.devices = []
        for cfg in config.get("devices", []):
            dev = Device(self, cfg)
            dev.iface = iface
            dev.managed = managed
            self.devices.append(dev)
        names = [d.name for d in self.devices]
        if len(set(names)) != len(names):
            raise ValueError("device names must be unique")

    # events -------------------------------------------------------------
    def write_event(self, dev, event, **fields):
        rec = {"t": round(time.time(), 6), "dev": dev, "event": event}
        rec.update(fields)
        self.events.write(json.dumps(rec, sort_keys=False) + "\n")
        self.events.flush()

    # sockets ------------------------------------------------------------
    def udp_socket(self, addr, port, freebind=False, pktinfo=False):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        if self.iface and addr == "0.0.0.0":
            s.setsockopt(socket.SOL_SOCKET, SO_BINDTODEVICE, self.iface.encode())
        if freebind:
            s.setsockopt(socket.IPPROTO_IP, IP_FREEBIND, 1)
        if pktinfo:
            s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        s.setblocking(False)
        s.bind((addr, port))
        return s

    @staticmethod
    def receive(sock):
        """(data, 'ip:port' of the sender, 'ip' the datagram was sent to or None)"""
        data, anc, _flags, src = sock.recvmsg(65535, socket.CMSG_SPACE(12))
        dst = None
        for level, kind, payload in anc:
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(payload) >= 12:
                dst = socket.inet_ntoa(payload[8:12])
        return data, src, dst

    def send(self, sock, data, dest):
        try:
            sock.sendto(data, dest)
        except OSError as e:
            self.write_event(None, "error", what="send to %s:%d" % dest, error=str(e))

    # interface addresses -------------------------------------------------
    async def ip_cmd(self, *args):
        proc = await asyncio.create_subprocess_exec(
            "ip", *args, stdout=asyncio.subprocess.DEVNULL, stderr=asyncio.subprocess.PIPE)
        _, err = await proc.communicate()
        return proc.returncode, err.decode(errors="replace").strip()

    async def add_address(self, dev):
        if not (self.managed and dev.ip):
            return
        cidr = "%s/%d" % (dev.ip, dev.prefix)
        rc, err = await self.ip_cmd("addr", "add", cidr, "dev", self.iface)
        if rc == 0:
            self.added.add(cidr)
        elif "File exists" not in err:
            dev.event("error", what="ip addr add " + cidr, error=err)

    async def del_address(self, dev):
        if not (self.managed and dev.ip):
            return
        cidr = "%s/%d" % (dev.ip, dev.prefix)
        rc, err = await self.ip_cmd("addr", "del", cidr, "dev", self.iface)
        self.added.discard(cidr)
        if rc != 0 and "Cannot assign" not in err:
            dev.event("error", what="ip addr del " + cidr, error=err)

    # EtherNet/IP --------------------------------------------------------
    async def go_online(self, dev):
        await self.add_address(dev)
        try:
            s = self.udp_socket(dev.ip, EIP_PORT, freebind=True, pktinfo=True)
        except OSError as e:
            dev.event("error", what="bind %s:%d" % (dev.ip, EIP_PORT), error=str(e))
        else:
            self.eip_socks[dev.name] = s
            self.loop.add_reader(s.fileno(), self.on_list_identity, dev, s)
        if dev.tcp and self.eiptcp is not None:
            await self.eiptcp.start(dev)
            self.tcp_started.add(dev.name)

    async def go_offline(self, dev):
        if dev.name in self.tcp_started:
            self.tcp_started.discard(dev.name)
            await self.eiptcp.stop(dev)
        s = self.eip_socks.pop(dev.name, None)
        if s is not None:
            self.loop.remove_reader(s.fileno())
            s.close()
        await self.del_address(dev)

    def on_list_identity(self, dev, sock):
        try:
            data, src, dst = self.receive(sock)
        except OSError:
            return
        command = struct.unpack_from("<H", data)[0] if len(data) >= 2 else None
        is_request = command == 0x0063 and len(data) >= 24
        silent = dev.knobs.get("silent") is True  # a list belongs to the CIP side
        dev.event("listidentity", raw=data.hex(), src="%s:%d" % src,
                  dst="%s:%d" % (dst or dev.ip, EIP_PORT), valid=is_request,
                  answered=is_request and not silent)
        if not is_request or silent:
            return
        reply = list_identity_reply(dev, data[12:20])
        port = int(dev.knobs.get("reply_port", EIP_PORT))
        out = sock
        if port != EIP_PORT:
            out = self.udp_socket(dev.ip, port, freebind=True)
        for _ in range(int(dev.knobs.get("replies", 1))):
            self.send(out, reply, src)
        if out is not sock:
            out.close()

    # BOOTP --------------------------------------------------------------
    def ensure_bootp_socket(self):
        if self.bootp_sock is None:
            self.bootp_sock = self.udp_socket("0.0.0.0", BOOTP_CLIENT_PORT, pktinfo=True)
            self.loop.add_reader(self.bootp_sock.fileno(), self.on_bootp_reply)

    def enter_bootp(self, dev):
        self.ensure_bootp_socket()
        dev.bootp = True
        self.xids[dev.name] = random.getrandbits(32).to_bytes(4, "big")
        old = self.bootp_tasks.pop(dev.name, None)
        if old:
            old.cancel()
        self.bootp_tasks[dev.name] = self.loop.create_task(self.bootp_requests(dev))

    async def bootp_requests(self, dev):
        interval = float(dev.knobs.get("bootp_interval_ms", 1000)) / 1000.0
        started = time.monotonic()
        dev.offered = None
        while dev.bootp:
            xid = self.xids[dev.name]
            secs = int(time.monotonic() - started)
            if dev.knobs.get("dhcp"):
                # DHCPDISCOVER until an offer came, then DHCPREQUEST for it
                kind = 3 if dev.offered else 1
                pkt = bootp_request(dev, xid, secs, kind, dev.offered)
                dev.event("dhcp_request", xid=xid.hex(), mac=mac_text(dev.mac), len=len(pkt),
                          type=kind, requested=dev.offered)
            else:
                pkt = bootp_request(dev, xid, secs)
                dev.event("bootp_request", xid=xid.hex(), mac=mac_text(dev.mac), len=len(pkt))
            self.send(self.bootp_sock, pkt, ("255.255.255.255", BOOTP_SERVER_PORT))
            await asyncio.sleep(interval)

    def on_bootp_reply(self):
        try:
            data, src, dst = self.receive(self.bootp_sock)
        except OSError:
            return
        if len(data) < 240 or data[0] != 2:
            return
        xid, chaddr = data[4:8], data[28:34]
        dev = next((d for d in self.devices if d.mac == chaddr), None)
        taken = bool(dev and dev.bootp and self.xids.get(dev.name) == xid)
        self.write_event(dev.name if dev else None, "bootp_reply", raw=data.hex(), len=len(data),
                         src="%s:%d" % src, dst="%s:%d" % (dst, BOOTP_CLIENT_PORT) if dst else None,
                         xid=xid.hex(), chaddr=mac_text(chaddr), taken=taken)
        if not taken:
            return
        yiaddr = socket.inet_ntoa(data[16:20])
        if dev.knobs.get("dhcp"):
            kind = bootp_options(data).get(0x35)
            if kind == b"\x02":  # offer: ask for it at once
                dev.offered = yiaddr
                pkt = bootp_request(dev, xid, 0, 3, yiaddr)
                dev.event("dhcp_request", xid=xid.hex(), mac=mac_text(dev.mac), len=len(pkt),
                          type=3, requested=yiaddr)
                self.send(self.bootp_sock, pkt, ("255.255.255.255", BOOTP_SERVER_PORT))
                return
            if kind != b"\x05":  # only an acknowledgement gives the address
                return
        dev.bootp = False
        task = self.bootp_tasks.pop(dev.name, None)
        if task:
            task.cancel()
        mask = bootp_options(data).get(1)
        if mask and len(mask) == 4:
            dev.mask = socket.inet_ntoa(mask)
        dev.ip = yiaddr
        self.loop.create_task(self.take_address(dev, "bootp"))

    async def take_address(self, dev, how):
        await self.go_online(dev)
        dev.event("address", ip=dev.ip, mask=dev.mask, gateway=dev.gateway, via=how)

    async def apply_reset(self, dev):
        reboot = float(dev.knobs.get("reboot_ms", 0)) / 1000.0
        if dev.config_control in (1, 2):
            if dev.ip:
                await self.go_offline(dev)
            dev.ip = None
            dev.pending_config = None
            dev.event("address", ip=None, via="reset")
            await asyncio.sleep(reboot)
            self.enter_bootp(dev)
        elif dev.pending_config:
            ip, mask, gateway = dev.pending_config
            dev.pending_config = None
            if dev.ip:
                await self.go_offline(dev)
            dev.ip, dev.mask, dev.gateway = ip, mask, gateway
            await asyncio.sleep(reboot)
            await self.take_address(dev, "config")
        else:
            dev.event("reset_applied", ip=dev.ip)

    # maker protocol ---------------------------------------------------------
    def on_maker(self):
        try:
            data, src, dst = self.receive(self.maker_sock)
        except OSError:
            return
        where = {"raw": data.hex(), "src": "%s:%d" % src,
                 "dst": "%s:%d" % (dst, MAKER_PORT) if dst else None}
        problem = None
        if len(data) < 7 or data[0:3] != b"\xa5\xa5\x00":
            problem = "header"
        elif with_crc(data[:-2]) != data:
            problem = "crc"
        elif data[4] not in MAKER_COMMANDS:
            problem = "command"
        else:
            name, size, length_byte, reply_code = MAKER_COMMANDS[data[4]]
            payload = data[5:-2]
            if len(payload) != size or data[3] != length_byte:
                problem = "length"
        if problem:
            self.write_event(None, "bad_frame", reason=problem, **where)
            return

        targets = [d for d in self.devices if d.kind == "maker"]
        if name != "search":
            targets = [d for d in targets if d.mac == payload[:6]]
        for dev in targets:
            fields = dict(where)
            if name == "config":
                dev.ip = socket.inet_ntoa(payload[6:10])
                dev.mask = socket.inet_ntoa(payload[10:14])
                dev.gateway = socket.inet_ntoa(payload[14:18])
                fields.update(ip=dev.ip, mask=dev.mask, gateway=dev.gateway)
            silent = dev.knobs.get("silent", False)
            if isinstance(silent, list):
                silent = data[4] in silent or name in silent
            fields["answered"] = not silent
            dev.event(name, **fields)
            if silent:
                continue
            reply = maker_search_reply(dev) if name == "search" else maker_short_reply(dev, reply_code)
            if dev.knobs.get("bad_crc"):
                reply = spoil_crc(reply)
            if dev.knobs.get("reply", "broadcast") == "unicast":
                dest = src
            else:
                dest = ("255.255.255.255", MAKER_TOOL_PORT)
            delay = float(dev.knobs.get("delay_ms", 0)) / 1000.0
            self.loop.call_later(delay, self.send, self.maker_sock, reply, dest)

    # run ------------------------------------------------------------------
    async def run(self):
        self.loop = asyncio.get_running_loop()
        self.stopping = asyncio.Event()
        for sig in (signal.SIGTERM, signal.SIGINT):
            self.loop.add_signal_handler(sig, self.stopping.set)
        if self.managed:
            try:
                with open("/proc/sys/net/ipv4/conf/%s/promote_secondaries" % self.iface, "w") as f:
                    f.write("1")
            except OSError:
                pass

        if any(d.kind == "maker" for d in self.devices):
            self.maker_sock = self.udp_socket("0.0.0.0", MAKER_PORT, pktinfo=True)
            self.loop.add_reader(self.maker_sock.fileno(), self.on_maker)
        for dev in self.devices:
            if dev.kind != "eip":
                continue
            if dev.bootp:
                self.enter_bootp(dev)
            else:
                await self.take_address(dev, "start")

        self.write_event(None, "ready", devices=[d.name for d in self.devices], iface=self.iface,
                         managed=self.managed, eiptcp=self.eiptcp is not None)
        await self.stopping.wait()

        for task in self.bootp_tasks.values():
            task.cancel()
        for dev in self.devices:
            if dev.name in self.tcp_started:
                self.tcp_started.discard(dev.name)
                await self.eiptcp.stop(dev)
        for cidr in sorted(self.added):
            await self.ip_cmd("addr", "del", cidr, "dev", self.iface)
        self.write_event(None, "exit")


def main(argv=None):
    ap = argparse.ArgumentParser(description="Simulated maker, EtherNet/IP and BOOTP devices.")
    ap.add_argument("--config", required=True, help="JSON file with the devices")
    ap.add_argument("--events", help="JSON-lines file to append events to (default: stdout)")
    ap.add_argument("--iface", help="interface of this namespace; devsim then manages its addresses")
    args = ap.parse_args(argv)

    with open(args.config, encoding="utf-8") as f:
        config = json.load(f)
    if isinstance(config, list):
        config = {"devices": config}
    iface = args.iface or config.get("iface") or pick_iface()
    events = open(args.events, "a", encoding="utf-8") if args.events else sys.stdout
    try:
        asyncio.run(Simulator(config, events, iface, managed=bool(args.iface)).run())
    finally:
        if events is not sys.stdout:
            events.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
