"""Reads the loopback capture of bench/peers (a pcap file written by tcpdump) without other tools."""

import struct
from dataclasses import dataclass

ETHERNET, LINUX_COOKED, LINUX_COOKED_V2 = 1, 113, 276
IPV4 = 0x0800
TCP, UDP = 6, 17


@dataclass
class Packet:
    time: float  # wall clock, seconds since the epoch
    protocol: int
    source_port: int
    destination_port: int
    payload: bytes


def read_packets(path):
    data = path.read_bytes()
    if len(data) < 24:
        return []
    endian, scale = file_format(data[:4])
    _, _, _, _, _, link_type = struct.unpack(endian + "HHiIII", data[4:24])
    packets, offset = [], 24
    while offset + 16 <= len(data):
        seconds, fraction, captured, _ = struct.unpack(endian + "IIII", data[offset:offset + 16])
        frame = data[offset + 16:offset + 16 + captured]
        offset += 16 + captured
        packet = parse_frame(frame, link_type, seconds + fraction * scale)
        if packet is not None:
            packets.append(packet)
    return packets


def file_format(magic):
    """(struct byte order, seconds per fraction unit) from the file's magic number."""
    for endian in ("<", ">"):
        (value,) = struct.unpack(endian + "I", magic)
        if value == 0xA1B2C3D4:
            return endian, 1e-6
        if value == 0xA1B23C4D:
            return endian, 1e-9
    raise ValueError("not a pcap file")


def parse_frame(frame, link_type, time):
    if link_type == ETHERNET:
        ether_type, ip = frame[12:14], frame[14:]
    elif link_type == LINUX_COOKED:
        ether_type, ip = frame[14:16], frame[16:]
    elif link_type == LINUX_COOKED_V2:
        ether_type, ip = frame[0:2], frame[20:]
    else:
        return None
    if len(ip) < 20 or struct.unpack("!H", ether_type)[0] != IPV4:
        return None
    header = (ip[0] & 0x0F) * 4
    protocol = ip[9]
    segment = ip[header:struct.unpack("!H", ip[2:4])[0]]
    if protocol == UDP and len(segment) >= 8:
        payload = segment[8:]
    elif protocol == TCP and len(segment) >= 20:
        payload = segment[(segment[12] >> 4) * 4:]
    else:
        return None
    source, destination = struct.unpack("!HH", segment[:4])
    return Packet(time, protocol, source, destination, payload)


def first_invite(packets, user, server_port, after):
    """When the first INVITE from USER reached the SIP server at or after AFTER (None: none)."""
    sender = f"sip:{user}@".encode()
    for packet in packets:
        if (packet.time >= after and packet.protocol == UDP and packet.destination_port == server_port
                and packet.payload.startswith(b"INVITE ") and sender in from_header(packet.payload)):
            return packet.time
    return None


def from_header(message):
    return header(message, b"from", b"f")


def header(message, name, compact):
    """The first line of the header NAME (or its compact form), else b""."""
    for line in message.split(b"\r\n"):
        key = line.split(b":", 1)[0].strip().lower()
        if key in (name, compact):
            return line
    return b""


def header_value(message, name, compact=b""):
    line = header(message, name, compact)
    return line.split(b":", 1)[1].strip() if line else b""


def answer_to_ack(packets, user, server_port, after):
    """Seconds from the server's first 200 OK to USER's first INVITE at or after AFTER until the
    ACK for it reached the server (None: no such call)."""
    sender = f"sip:{user}@".encode()
    call_id, ok_time = None, None
    for packet in packets:
        if packet.time < after or packet.protocol != UDP:
            continue
        message = packet.payload
        if call_id is None:
            if (packet.destination_port == server_port and message.startswith(b"INVITE ")
                    and sender in from_header(message)):
                call_id = header_value(message, b"call-id", b"i")
            continue
        if header_value(message, b"call-id", b"i") != call_id:
            continue
        if (ok_time is None and packet.source_port == server_port and message.startswith(b"SIP/2.0 200")
                and header_value(message, b"cseq").endswith(b"INVITE")):
            ok_time = packet.time
        elif ok_time is not None and packet.destination_port == server_port and message.startswith(b"ACK "):
            return packet.time - ok_time
    return None


def last_service_answer(packets, after, before, service_port):
    """When the last bytes of the account service's answer between AFTER and BEFORE were sent."""
    times = [p.time for p in packets
             if p.protocol == TCP and p.source_port == service_port and p.payload and after <= p.time <= before]
    return max(times) if times else None
