"""One simulated device: its identity, address state and the hooks other
protocol modules (eiptcp) use. The simulator (devsim.py) owns the sockets."""

import ipaddress


def parse_mac(text):
    """'00-1A-2B-3C-4D-5E', '00:1a:...' or 12 hex digits -> 6 bytes."""
    digits = text.replace("-", "").replace(":", "").replace(".", "")
    raw = bytes.fromhex(digits)
    if len(raw) != 6:
        raise ValueError("bad MAC %r" % text)
    return raw


def mac_text(raw):
    return "-".join("%02X" % b for b in raw)


def prefix_len(mask):
    return ipaddress.IPv4Network("0.0.0.0/" + mask).prefixlen


class Device:
    """Fields other modules may read or set:

    name, kind ('maker' or 'eip'), mac (bytes), ip (str or None), mask, gateway,
    vendor_id, device_type, product_code, revision (major, minor), status,
    serial, product_name, state, config_control (0 static, 1 BOOTP, 2 DHCP),
    pending_config (None or (ip, mask, gateway) strings), knobs (dict),
    tcp (bool), iface (str or None), managed (bool: devsim changes the
    interface's addresses).

    event(name, **fields) writes one line to the events file.
    await apply_reset() applies what a reset takes (see devsim.README).
    """

    def __init__(self, sim, cfg):
        self._sim = sim
        self.name = str(cfg["name"])
        self.kind = cfg.get("kind", "eip")
        if self.kind not in ("maker", "eip"):
            raise ValueError("device %s: kind must be 'maker' or 'eip'" % self.name)
        self.mac = parse_mac(cfg["mac"])
        self.ip = cfg.get("ip") or None
        self.mask = cfg.get("mask", "255.255.255.0")
        self.gateway = cfg.get("gateway", "0.0.0.0")
        self.knobs = dict(cfg.get("knobs", {}))

        # maker protocol identity
        self.device_name = cfg.get("device_name", self.name)
        self.model = cfg.get("model", "IO-MODULE")
        self.hex_code = bytes.fromhex(cfg.get("hex_code", "00010000"))
        self.hardware_version = _version_bytes(cfg.get("hardware_version", "V1.0.0"))
        self.software_version = _version_bytes(cfg.get("software_version", "V1.0.0"))
        self.software_date = cfg.get("software_date", "2024-01-01")

        # EtherNet/IP identity
        self.vendor_id = _vendor(cfg.get("vendor", 1))
        self.device_type = int(cfg.get("device_type", 12))
        self.product_code = int(cfg.get("product_code", 1))
        self.revision = _revision(cfg.get("revision", [1, 1]))
        self.status = int(cfg.get("status", 0))
        self.serial = int(cfg.get("serial", 0))
        self.product_name = cfg.get("product_name", self.name)
        self.state = int(cfg.get("state", 3))
        self.tcp = bool(cfg.get("tcp", True))

        bootp_at_start = cfg.get("mode") == "bootp" or (self.kind == "eip" and self.ip is None)
        self.config_control = int(cfg.get("config_control", 1 if bootp_at_start else 0))
        self.bootp = bootp_at_start
        if self.bootp:
            self.ip = None
        self.pending_config = None
        self.offered = None  # DHCP mode: the address offered, asked for next

        self.iface = None
        self.managed = False

    def event(self, name, **fields):
        self._sim.write_event(self.name, name, **fields)

    @property
    def prefix(self):
        return prefix_len(self.mask)

    async def apply_reset(self):
        """Configuration control 1 or 2: drop the address and broadcast BOOTP
        requests again. Otherwise a pending (ip, mask, gateway) becomes the
        address. Nothing pending: the device keeps what it has."""
        await self._sim.apply_reset(self)

    def __repr__(self):
        return "Device(%s %s %s)" % (self.name, mac_text(self.mac), self.ip)


def _version_bytes(value):
    """'V1.0.3' -> b'V\\x01\\x00\\x03'; a list of four numbers is taken as is."""
    if isinstance(value, (list, tuple)):
        return bytes(int(v) & 0xFF for v in value[:4]).ljust(4, b"\0")
    text = str(value)
    letter = text[:1]
    parts = [int(p) for p in text[1:].split(".") if p != ""]
    return (letter.encode("latin-1") + bytes(p & 0xFF for p in parts[:3])).ljust(4, b"\0")


# The maker's own EtherNet/IP vendor IDs, as Quorvane's settings hold them.
MAKER_VENDOR_IDS = {"maker": 0x05A1, "maker2": 0x05A2}


def _vendor(value):
    """A number, "maker"/"maker2", or four hexadecimal digits ("05A1")."""
    if isinstance(value, str):
        if value in MAKER_VENDOR_IDS:
            return MAKER_VENDOR_IDS[value]
        return int(value, 16) & 0xFFFF
    return int(value) & 0xFFFF


def _revision(value):
    if isinstance(value, (list, tuple)):
        return int(value[0]) & 0xFF, int(value[1]) & 0xFF
    major, _, minor = str(value).partition(".")
    return int(major) & 0xFF, int(minor or 0) & 0xFF
