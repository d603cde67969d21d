#!/usr/bin/env python3
"""EtherNet/IP explicit messaging of a simulated device (TCP port 44818).

Written from the published EtherNet/IP encapsulation and CIP formats:

  encapsulation header (24 bytes, little-endian): command UINT, length UINT
  (bytes after the header), session handle UDINT, status UDINT, sender
  context 8 bytes (returned unchanged), options UDINT.

  RegisterSession (0x0065)    data: protocol version UINT 1, option flags UINT 0
  UnRegisterSession (0x0066)  no data, no reply; the target closes the connection
  SendRRData (0x006F)         interface handle UDINT, timeout UINT, item count
                              UINT, items (type UINT, length UINT, data): a null
                              address item (0x0000) and an unconnected data item
                              (0x00B2) holding a Message Router request

  Message Router request: service USINT, path size USINT (16-bit words),
  path (logical segments 0x20 class, 0x24 instance, 0x30 attribute; 0x21,
  0x25, 0x31 for 16-bit ids), request data.
  Message Router reply: service | 0x80, reserved 0, general status USINT,
  additional status size USINT (words), additional status, reply data.

Objects served (instance 1):
  Identity (class 0x01): Get_Attribute_Single (0x0E) attribute 1 vendor ID
    (UINT) and 7 product name (SHORT_STRING); Reset (0x05).
  TCP/IP Interface (class 0xF5): Get_Attribute_Single attribute 3
    configuration control (UDINT) and 5 interface configuration;
    Set_Attribute_Single (0x10) attribute 3 and attribute 5 (IP, mask,
    gateway, name server, name server 2 as UDINT, domain name STRING).

A reset applies what was written: configuration control 1 or 2 sends the
device back to BOOTP mode, 0 with a written interface configuration makes it
take that address (device.apply_reset does that).

The device object (devsim's, or the stand-in below) provides: name, mac, ip,
mask, gateway, vendor_id, product_name, config_control, pending_config, knobs,
event(name, **fields) and async apply_reset().

Knobs (device.knobs):
  "refuse": {"KEY": status}     answer with that general status (status may be
                                a list: general status, then additional status words)
  "silent": ["KEY", ...]        never answer (nor perform) these requests;
                                "register" stands for RegisterSession
  "reset_silent": true          perform a Reset without answering it
  "split": N (or true = 3)      send every reply in N TCP segments,
  "split_delay_ms": ms          this far apart (default 20)
  "close_after": N              close the connection after its N-th request
  "delay": {"KEY": ms}          answer these requests this much later
  "break": {"at": N, "how": H}  at the N-th request the device receives (counted
                                over all its connections, from 1), handle it but
                                instead of answering: "close" the connection,
                                "reset" it (TCP RST), or send "half" the reply and
                                close; a Reset so met is not carried out. Once only.
KEY is a service code ("0x10"), optionally with class and attribute
("0x10/0xF5/5", "0x0E/0x01").

Standalone (tests, without devsim):
  python3 eiptcp.py --ip A [--mask M] [--gateway G] [--name N] [--vendor V]
      [--product P] [--config-control C] [--knobs JSON] [--events FILE] [--ifname IF]
prints "ready" once it listens and runs until SIGTERM. With --ifname the
stand-in moves the interface's address when a reset applies a new one.
"""

import asyncio
import itertools
import json
import random
import socket
import struct
import sys
import time

PORT = 44818

CMD_NOP = 0x0000
CMD_LIST_IDENTITY = 0x0063
CMD_REGISTER = 0x0065
CMD_UNREGISTER = 0x0066
CMD_SEND_RR = 0x006F
COMMAND_NAMES = {
    CMD_NOP: "NOP",
    0x0004: "ListServices",
    CMD_LIST_IDENTITY: "ListIdentity",
    0x0064: "ListInterfaces",
    CMD_REGISTER: "RegisterSession",
    CMD_UNREGISTER: "UnRegisterSession",
    CMD_SEND_RR: "SendRRData",
    0x0070: "SendUnitData",
}

# encapsulation status
ENCAP_INVALID_COMMAND = 0x0001
ENCAP_INCORRECT_DATA = 0x0003
ENCAP_INVALID_SESSION = 0x0064
ENCAP_INVALID_LENGTH = 0x0065
ENCAP_UNSUPPORTED_REVISION = 0x0069

HEADER = struct.Struct("<HHII8sI")

# CIP services and general status codes
SVC_RESET = 0x05
SVC_GET_ATTRIBUTE_SINGLE = 0x0E
SVC_SET_ATTRIBUTE_SINGLE = 0x10
GS_SUCCESS = 0x00
GS_PATH_SEGMENT_ERROR = 0x04
GS_PATH_UNKNOWN = 0x05
GS_SERVICE_NOT_SUPPORTED = 0x08
GS_INVALID_ATTRIBUTE_VALUE = 0x09
GS_ATTRIBUTE_NOT_SETTABLE = 0x0E
GS_NOT_ENOUGH_DATA = 0x13
GS_ATTRIBUTE_NOT_SUPPORTED = 0x14
GS_TOO_MUCH_DATA = 0x15
GS_INVALID_PARAMETER = 0x20

CLASS_IDENTITY = 0x01
CLASS_TCPIP = 0xF5

ITEM_NULL = 0x0000
ITEM_UNCONNECTED = 0x00B2

_handles = itertools.count(random.randint(0x1000, 0x7FFF0000))
_servers = {}  # id(device) -> _Server


class _Server:
    def __init__(self):
        self.server = None
        self.connections = set()


class _Connection:
    def __init__(self, writer):
        self.writer = writer
        self.session = 0
        self.requests = 0
        self.muted = False


# ---- wire helpers -------------------------------------------------------

def _ip_to_udint(text):
    a, b, c, d = (int(x) & 0xFF for x in (text or "0.0.0.0").split("."))
    return (a << 24) | (b << 16) | (c << 8) | d


def _udint_to_ip(value):
    return ".".join(str((value >> s) & 0xFF) for s in (24, 16, 8, 0))


def _parse_path(path):
    """Logical segments -> (class, instance, attribute); None where absent.
    Raises ValueError for segments this device does not know."""
    cls = inst = attr = None
    i = 0
    while i < len(path):
        seg = path[i]
        if seg in (0x20, 0x24, 0x30) and i + 1 < len(path):
            value, i = path[i + 1], i + 2
        elif seg in (0x21, 0x25, 0x31) and i + 3 < len(path):
            value, i = struct.unpack_from("<H", path, i + 2)[0], i + 4
        else:
            raise ValueError("path segment")
        kind = seg & 0xFC
        if kind == 0x20:
            cls = value
        elif kind == 0x24:
            inst = value
        else:
            attr = value
    return cls, inst, attr


def _mr_reply(service, status, data=b"", extra=()):
    out = bytes([service | 0x80, 0, status & 0xFF, len(extra)])
    for word in extra:
        out += struct.pack("<H", word & 0xFFFF)
    return out + data


def _cpf(mr_reply):
    return (struct.pack("<IHH", 0, 0, 2) + struct.pack("<HH", ITEM_NULL, 0)
            + struct.pack("<HH", ITEM_UNCONNECTED, len(mr_reply)) + mr_reply)


def _message(command, session, context, data=b"", status=0):
    return HEADER.pack(command, len(data), session, status, context, 0) + data


# ---- knobs --------------------------------------------------------------

def _key_parts(key):
    if isinstance(key, int):
        return (key,)
    try:
        return tuple(int(p, 0) for p in str(key).split("/") if p != "")
    except ValueError:
        return None


def _matches(key, service, cls, attr):
    parts = _key_parts(key)
    if not parts:
        return False
    want = (service, cls, attr)[:len(parts)]
    return tuple(parts) == want


def _knob(device, name, kind):
    knobs = getattr(device, "knobs", None) or {}
    value = knobs.get(name)
    return value if isinstance(value, kind) else None


def _lookup(device, name, service, cls, attr):
    """Value of a per-request knob (a dict keyed by KEY) for this request."""
    table = _knob(device, name, dict) or {}
    best = None
    for key, value in table.items():
        if _matches(key, service, cls, attr):
            parts = _key_parts(key)
            if best is None or len(parts) > best[0]:
                best = (len(parts), value)
    return None if best is None else best[1]


def _silent(device, service, cls, attr):
    for key in _knob(device, "silent", list) or []:
        if key != "register" and _matches(key, service, cls, attr):
            return True
    return False


# ---- CIP objects ----------------------------------------------------------

def _identity(device, service, attr, data):
    if service == SVC_GET_ATTRIBUTE_SINGLE:
        if attr == 1:
            return GS_SUCCESS, struct.pack("<H", int(device.vendor_id) & 0xFFFF)
        if attr == 7:
            name = (device.product_name or "").encode("utf-8")[:255]
            return GS_SUCCESS, bytes([len(name)]) + name
        return GS_ATTRIBUTE_NOT_SUPPORTED, b""
    if service == SVC_RESET:
        if attr is not None:
            return GS_PATH_SEGMENT_ERROR, b""
        if len(data) > 1:
            return GS_TOO_MUCH_DATA, b""
        if data and data[0] > 1:
            return GS_INVALID_PARAMETER, b""
        return GS_SUCCESS, b""
    return GS_SERVICE_NOT_SUPPORTED, b""


def _interface_config(device):
    return (struct.pack("<IIIII", _ip_to_udint(device.ip), _ip_to_udint(device.mask),
                        _ip_to_udint(device.gateway), 0, 0) + struct.pack("<H", 0))


def _tcpip(device, service, attr, data):
    if service == SVC_GET_ATTRIBUTE_SINGLE:
        if attr == 3:
            return GS_SUCCESS, struct.pack("<I", int(device.config_control))
        if attr == 5:
            return GS_SUCCESS, _interface_config(device)
        return GS_ATTRIBUTE_NOT_SUPPORTED, b""
    if service == SVC_SET_ATTRIBUTE_SINGLE:
        if attr == 3:
            if len(data) < 4:
                return GS_NOT_ENOUGH_DATA, b""
            if len(data) > 4:
                return GS_TOO_MUCH_DATA, b""
            value = struct.unpack("<I", data)[0]
            if value not in (0, 1, 2):
                return GS_INVALID_ATTRIBUTE_VALUE, b""
            device.config_control = value
            device.event("config_control_set", value=value)
            return GS_SUCCESS, b""
        if attr == 5:
            if len(data) < 22:
                return GS_NOT_ENOUGH_DATA, b""
            ip, mask, gw, ns1, ns2 = (_udint_to_ip(v) for v in struct.unpack_from("<IIIII", data))
            dlen = struct.unpack_from("<H", data, 20)[0]
            need = 22 + dlen + (dlen & 1)
            if len(data) < need:
                return GS_NOT_ENOUGH_DATA, b""
            if len(data) > need:
                return GS_TOO_MUCH_DATA, b""
            if ip == "0.0.0.0" or mask == "0.0.0.0":
                return GS_INVALID_ATTRIBUTE_VALUE, b""
            device.pending_config = (ip, mask, gw)
            device.event("interface_config_set", ip=ip, mask=mask, gateway=gw,
                         name_server=ns1, name_server2=ns2,
                         domain=data[22:22 + dlen].decode("latin-1"))
            return GS_SUCCESS, b""
        if attr in (1, 2, 4, 6):
            return GS_ATTRIBUTE_NOT_SETTABLE, b""
        return GS_ATTRIBUTE_NOT_SUPPORTED, b""
    return GS_SERVICE_NOT_SUPPORTED, b""


# ---- connection -----------------------------------------------------------

async def _send(device, conn, data):
    parts = _knob(device, "split", (int, bool))
    if parts is True:
        parts = 3
    if not parts or parts < 2 or len(data) < 2:
        conn.writer.write(data)
        await conn.writer.drain()
        return
    delay = (_knob(device, "split_delay_ms", (int, float)) or 20) / 1000.0
    parts = min(int(parts), len(data))
    # the first cut falls inside the header, so even the length comes late
    cuts = sorted(set([min(10, len(data) - 1)] + [len(data) * k // parts for k in range(1, parts)]))
    start = 0
    for cut in cuts + [len(data)]:
        if cut <= start:
            continue
        conn.writer.write(data[start:cut])
        await conn.writer.drain()
        start = cut
        if start < len(data):
            await asyncio.sleep(delay)


async def _handle_send_rr(device, conn, session, context, body, fields):
    """Returns (reply message or None, action) for one SendRRData request."""
    if conn.session == 0 or session != conn.session:
        return _message(CMD_SEND_RR, session, context, status=ENCAP_INVALID_SESSION), None
    try:
        _handle_if, _timeout, count = struct.unpack_from("<IHH", body, 0)
        items, off = [], 8
        for _ in range(count):
            itype, ilen = struct.unpack_from("<HH", body, off)
            items.append((itype, body[off + 4:off + 4 + ilen]))
            if off + 4 + ilen > len(body):
                raise ValueError("item length")
            off += 4 + ilen
        mr = [d for t, d in items if t == ITEM_UNCONNECTED]
        if len(items) != 2 or items[0][0] != ITEM_NULL or len(mr) != 1 or len(mr[0]) < 2:
            raise ValueError("items")
        mr = mr[0]
        service, words = mr[0], mr[1]
        if 2 + 2 * words > len(mr):
            raise ValueError("path size")
        path, data = mr[2:2 + 2 * words], mr[2 + 2 * words:]
    except (struct.error, ValueError):
        return _message(CMD_SEND_RR, session, context, status=ENCAP_INCORRECT_DATA), None

    try:
        cls, inst, attr = _parse_path(path)
    except ValueError:
        cls = inst = attr = None
        status, rdata = GS_PATH_SEGMENT_ERROR, b""
    else:
        status = None
    fields.update(service="0x%02X" % service, cls=cls, instance=inst, attribute=attr, data=data.hex())
    device.event("enip_request", **fields)

    if _silent(device, service, cls, attr):
        device.event("enip_unanswered", reason="silent", service="0x%02X" % service, cls=cls, attribute=attr)
        return None, None
    delay = _lookup(device, "delay", service, cls, attr)
    if isinstance(delay, (int, float)) and delay > 0:
        await asyncio.sleep(delay / 1000.0)

    refusal = _lookup(device, "refuse", service, cls, attr)
    action = None
    extra = ()
    if status is not None:
        pass
    elif refusal is not None:
        if isinstance(refusal, list) and refusal:
            status, extra = int(refusal[0]), tuple(int(w) for w in refusal[1:])
        else:
            status = int(refusal) or GS_SERVICE_NOT_SUPPORTED
        rdata = b""
        device.event("enip_refused", service="0x%02X" % service, cls=cls, attribute=attr, status=status)
    elif inst != 1:
        status, rdata = GS_PATH_UNKNOWN, b""
    elif cls == CLASS_IDENTITY:
        status, rdata = _identity(device, service, attr, data)
        if service == SVC_RESET and status == GS_SUCCESS:
            action = "reset"
    elif cls == CLASS_TCPIP:
        status, rdata = _tcpip(device, service, attr, data)
    else:
        status, rdata = GS_PATH_UNKNOWN, b""

    if action == "reset" and _knob(device, "reset_silent", bool):
        device.event("enip_unanswered", reason="reset", service="0x%02X" % service, cls=cls, attribute=attr)
        return None, "reset"
    reply = _message(CMD_SEND_RR, session, context, _cpf(_mr_reply(service, status, rdata, extra)))
    return reply, action


RESET_DELAY = 0.1
_tasks = set()


def _spawn(coro):
    task = asyncio.ensure_future(coro)
    _tasks.add(task)
    task.add_done_callback(_tasks.discard)


async def _reset(device, delay=0.0):
    device.event("reset_request")
    if delay:
        await asyncio.sleep(delay)
    await device.apply_reset()


def _break_now(device):
    """How the connection breaks at this request (None: it does not)."""
    plan = _knob(device, "break", dict)
    if not plan:
        return None
    seen = getattr(device, "_break_seen", 0) + 1
    device._break_seen = seen
    if seen != int(plan.get("at", 0)):
        return None
    how = plan.get("how", "close")
    return how if how in ("close", "reset", "half") else "close"


async def _break(device, conn, reply, how):
    device.event("enip_break", how=how, request=conn.requests)
    if how == "half" and reply:
        conn.writer.write(reply[:max(1, len(reply) // 2)])
        await conn.writer.drain()
    elif how == "reset":
        sock = conn.writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.writer.transport.abort()


def _register_silent(device):
    return "register" in (_knob(device, "silent", list) or [])


async def _serve(device, conn, reader):
    writer = conn.writer
    peer = writer.get_extra_info("peername")
    peer = "%s:%s" % peer[:2] if peer else "?"
    sock = writer.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
    device.event("tcp_connect", peer=peer)
    reason = "peer closed"
    try:
        while True:
            head = await reader.readexactly(HEADER.size)
            command, length, session, status, context, options = HEADER.unpack(head)
            body = await reader.readexactly(length) if length else b""
            if conn.muted:
                continue  # a device that went away hears nothing
            conn.requests += 1
            breaking = _break_now(device)
            fields = dict(command=COMMAND_NAMES.get(command, "0x%04X" % command),
                          session=session, context=context.hex())
            reply, action = None, None
            if command == CMD_REGISTER:
                device.event("enip_request", **fields, data=body.hex())
                if _register_silent(device):
                    device.event("enip_unanswered", reason="silent", command="RegisterSession")
                elif length != 4:
                    reply = _message(command, 0, context, status=ENCAP_INVALID_LENGTH)
                elif struct.unpack("<HH", body)[0] != 1:
                    reply = _message(command, 0, context, struct.pack("<HH", 1, 0),
                                     status=ENCAP_UNSUPPORTED_REVISION)
                else:
                    conn.session = next(_handles) & 0xFFFFFFFF or 1
                    reply = _message(command, conn.session, context, body)
            elif command == CMD_UNREGISTER:
                device.event("enip_request", **fields)
                if session == conn.session and session != 0:
                    device.event("session_closed", session=session)
                    reason = "unregistered"
                    break
                reply = _message(command, session, context, status=ENCAP_INVALID_SESSION)
            elif command == CMD_SEND_RR:
                reply, action = await _handle_send_rr(device, conn, session, context, body, fields)
            elif command == CMD_NOP:
                device.event("enip_request", **fields)
            else:
                device.event("enip_request", **fields)
                reply = _message(command, session, context, status=ENCAP_INVALID_COMMAND)

            if breaking:
                await _break(device, conn, reply, breaking)
                reason = "break " + breaking
                break
            if reply is not None and not conn.muted:
                hdr = HEADER.unpack_from(reply)
                general = None
                if hdr[0] == CMD_SEND_RR and hdr[3] == 0:
                    general = reply[24 + 16 + 2]
                device.event("enip_reply", command=COMMAND_NAMES.get(hdr[0], "0x%04X" % hdr[0]),
                             status=hdr[3], general_status=general, reply=reply.hex())
                await _send(device, conn, reply)
            if action == "reset":
                if reply is None:
                    await _reset(device)
                else:
                    # restarts a moment after its reply, as a device does; what
                    # arrives meanwhile is still served
                    _spawn(_reset(device, RESET_DELAY))
            limit = _knob(device, "close_after", int)
            if limit and conn.requests >= limit and not conn.muted:
                reason = "close_after"
                break
        # fall through: close
    except (asyncio.IncompleteReadError, ConnectionError, OSError):
        pass
    except asyncio.CancelledError:
        reason = "cancelled"
    except Exception as exc:  # a bad knob must not kill the simulator
        reason = "error: %r" % (exc,)
    finally:
        device.event("tcp_close", peer=peer, reason=reason)
        try:
            writer.close()
        except Exception:
            pass


# ---- start / stop -----------------------------------------------------------

async def start(device):
    """Listens on (device.ip, 44818) for this device."""
    await _stop_listening(device)
    state = _servers.setdefault(id(device), _Server())
    # A restarted device knows nothing of its earlier connections.
    for conn in list(state.connections):
        if conn.muted:
            conn.writer.transport.abort()
            state.connections.discard(conn)
    if not device.ip:
        return

    async def accept(reader, writer):
        conn = _Connection(writer)
        state.connections.add(conn)
        try:
            await _serve(device, conn, reader)
        finally:
            state.connections.discard(conn)

    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # the address may arrive on the interface a moment later
    sock.setsockopt(socket.IPPROTO_IP, getattr(socket, "IP_FREEBIND", 15), 1)
    sock.bind((device.ip, PORT))
    sock.setblocking(False)
    state.server = await asyncio.start_server(accept, sock=sock)
    device.event("tcp_listen", ip=device.ip, port=PORT)


async def _stop_listening(device):
    state = _servers.get(id(device))
    if state and state.server is not None:
        state.server.close()
        state.server = None


async def stop(device):
    """Stops listening; open connections go silent, as those of a device
    that has restarted or left its address."""
    state = _servers.get(id(device))
    if not state:
        return
    await _stop_listening(device)
    for conn in state.connections:
        conn.muted = True
    device.event("tcp_stop")


# ---- standalone stand-in ------------------------------------------------------

class StandaloneDevice:
    def __init__(self, args):
        self.name = args.name
        self.mac = bytes.fromhex(args.mac.replace(":", "").replace("-", ""))
        self.ip = args.ip
        self.mask = args.mask
        self.gateway = args.gateway
        self.vendor_id = int(args.vendor, 0)
        self.product_name = args.product
        self.config_control = args.config_control
        self.pending_config = None
        self.knobs = json.loads(args.knobs) if args.knobs else {}
        self.ifname = args.ifname
        self._events = open(args.events, "a", buffering=1) if args.events else sys.stderr

    def event(self, name, **fields):
        record = {"time": round(time.time(), 3), "device": self.name, "event": name}
        record.update(fields)
        self._events.write(json.dumps(record) + "\n")
        self._events.flush()

    async def _ip(self, *args):
        if not self.ifname:
            return
        proc = await asyncio.create_subprocess_exec("ip", *args)
        await proc.wait()

    async def apply_reset(self):
        if self.config_control in (1, 2):
            await stop(self)
            await self._ip("addr", "flush", "dev", self.ifname)
            self.ip = None
            self.pending_config = None
            self.event("reset_applied", mode="bootp", ip=None, mask=None, gateway=None)
        elif self.pending_config:
            ip, mask, gw = self.pending_config
            self.pending_config = None
            await stop(self)
            prefix = bin(_ip_to_udint(mask)).count("1")
            await self._ip("addr", "flush", "dev", self.ifname)
            await self._ip("addr", "add", "%s/%d" % (ip, prefix), "dev", self.ifname)
            self.ip, self.mask, self.gateway = ip, mask, gw
            await start(self)
            self.event("reset_applied", mode="static", ip=ip, mask=mask, gateway=gw)
        else:
            self.event("reset_applied", mode="static", ip=self.ip, mask=self.mask, gateway=self.gateway)


async def _standalone(args):
    import signal
    device = StandaloneDevice(args)
    await start(device)
    print("ready", flush=True)
    done = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, done.set)
    await done.wait()
    await stop(device)


def main(argv=None):
    import argparse
    p = argparse.ArgumentParser(description="EtherNet/IP TCP side of one simulated device")
    p.add_argument("--ip", required=True)
    p.add_argument("--mask", default="255.255.255.0")
    p.add_argument("--gateway", default="0.0.0.0")
    p.add_argument("--name", default="device")
    p.add_argument("--mac", default="02:00:00:00:00:01")
    p.add_argument("--vendor", default="0x0001")
    p.add_argument("--product", default="Adapter")
    p.add_argument("--config-control", type=int, default=0)
    p.add_argument("--knobs", default="")
    p.add_argument("--events", default="")
    p.add_argument("--ifname", default="")
    asyncio.run(_standalone(p.parse_args(argv)))


if __name__ == "__main__":
    main()
