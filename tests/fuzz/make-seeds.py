#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (binary files under corpus/<target>/).

The inputs are the byte tables of the unit tests; run again after changing them.
Files already in a corpus (for example kept crash inputs) are left alone.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def with_crc(body):
    c = crc16(body)
    return body + bytes([c >> 8, c & 0xFF])


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# Maker search reply, laid out at the datagram offsets.
body = bytearray(93)
body[0:5] = h("A5A5005981")
body[5:14] = b"coupler-7"
body[29:53] = b"IO-8DI-24V-SINK-MODULE-X"
body[53:57] = h("0001ABCD")
body[57:61] = h("5602010A")
body[61:65] = h("56010003")
body[65:75] = b"2024-03-15"
body[75:81] = h("001a2b3c4d5e")
body[81:85] = h("C0A8010A")
body[85:89] = h("FFFFFF00")
body[89:93] = h("C0A801FE")
write("fuzz_makerreply", "search_reply", with_crc(bytes(body)))
write("fuzz_makerreply", "search_reply_94", with_crc(bytes(body[:92])))
write("fuzz_makerreply", "search_reply_40", bytes(body[:40]))
write("fuzz_makerreply", "light_reply", with_crc(h("A5A5000282") + bytes(6)))
write("fuzz_makerreply", "set_config_reply", with_crc(h("A5A5000184")))

# BOOTP/DHCP requests.
def request(options, size=-1):
    r = bytearray(236)
    r[0:4] = h("01010600")
    r[4:8] = h("11223344")
    r[28:34] = h("001A2B3C4D5E")
    r += h("63825363") + options
    if size < 0:
        size = max(300, len(r))
    if len(r) < size:
        r += bytes(size - len(r))
    return bytes(r[:size])


write("fuzz_dhcprequest", "bootp_vendor", request(h("2B15") + b"TVL-EIP" + b"\x07" + b"Adapter" + bytes(6) + h("FF")))
write("fuzz_dhcprequest", "dhcp_discover", request(h("350101") + h("0C14") + b"ABCDEFGHIJKLMNOPQRST" + h("FF")))
write("fuzz_dhcprequest", "dhcp_request", request(h("350103") + h("0C0F") + b"host-name-12345" + h("FF")))
write("fuzz_dhcprequest", "bootp_end_first", request(h("FF")))
write("fuzz_dhcprequest", "other_first", request(h("0104FFFFFF00FF")))
write("fuzz_dhcprequest", "l255_end", request(h("3501010CFF"), 245))
write("fuzz_dhcprequest", "l200", request(h("2BC8") + b"ABCDEFGHIJKLMNOP", 258))

# ListIdentity replies.
head = h("6300" "2F00" "00000000" "00000000" "6A00000000000000" "00000000")
head += h("0100" "0C00" "2900" "0100") + h("0002AF12C0A80114" "0000000000000000")
write("fuzz_listidentity", "identity", head + h("0100" "0C00" "2A00" "0105" "3000" "78563412" "07") + b"Adapter" + h("03"))
write("fuzz_listidentity", "identity_utf8",
      head + h("0100" "0C00" "2A00" "0105" "3000" "78563412" "09") + "耦合器".encode() + h("03"))
write("fuzz_listidentity", "head_only", head)

# CIP replies, several in one stream as they arrive on the TCP connection.
def srr(mr, item_length=-1):
    out = bytearray(h("6f00 0000 11223344 00000000 c0a8016405010000 00000000"
                      "00000000 0000 0200 0000 0000 b200"))
    n = len(mr) if item_length < 0 else item_length
    out += struct.pack("<H", n) + mr
    struct.pack_into("<H", out, 2, len(out) - 24)
    return bytes(out)


register = h("6500 0400 78563412 00000000 0000000000000000 00000000 0100 0000")
write("fuzz_cipreply", "register_session", register)
write("fuzz_cipreply", "register_then_vendor", register + srr(h("8e 00 00 00 0100")))
write("fuzz_cipreply", "product_name", srr(h("8e 00 00 00 07 41646170746572")))
write("fuzz_cipreply", "product_name_padded", srr(h("8e 00 00 00 0a 4d6f64756c652058 0000")))
write("fuzz_cipreply", "startup_bootp", srr(h("8e 00 00 00 01000000")))
write("fuzz_cipreply", "refused", srr(h("8e 00 08 00")))
write("fuzz_cipreply", "additional_status", srr(h("90 00 1f 01 3412")))
write("fuzz_cipreply", "item_too_long", srr(h("8e 00 00 00"), 6))
write("fuzz_cipreply", "half_message", srr(h("8e 00 00 00 0100"))[:30])

# ARP frames.
arp = h("02 00 00 00 00 01 02 00 00 00 00 07 08 06 00 01 08 00 06 04 00 02"
        " 02 00 00 00 00 07 C0 00 02 07 02 00 00 00 00 01 C0 00 02 01")
write("fuzz_arpframe", "reply", arp)
write("fuzz_arpframe", "reply_padded", arp + bytes(18))
write("fuzz_arpframe", "request", arp[:20] + b"\x01" + arp[21:])

# ICMP: as a datagram socket gives it, and inside IPv4 as a raw socket gives it.
# The first byte chooses the reader in the target: even = message, odd = packet.
def ip_header(src, total):
    hd = bytearray(h("45 00 0000 0000 0000 40 01 0000") + src + h("C0 00 02 01"))
    struct.pack_into(">H", hd, 2, total)
    return bytes(hd)


reply = h("00 00 0000 1234 0007") + bytes(32)
quoted = h("45 00 003C 0000 0000 40 01 0000 C0000201 C6336407")
error = h("03 01 0000 00000000") + quoted + h("08 00 0000 1234 0003")
write("fuzz_icmpmessage", "echo_reply", b"\x00" + reply)
write("fuzz_icmpmessage", "echo_reply_ip", b"\x01" + ip_header(h("C000020A"), 20 + len(reply)) + reply)
write("fuzz_icmpmessage", "unreachable", b"\x00" + error)
write("fuzz_icmpmessage", "unreachable_ip", b"\x01" + ip_header(h("C00002FE"), 20 + len(error)) + error)
