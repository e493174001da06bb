#!/usr/bin/env python3
"""Checks the capture reader of bench/peers on a small hand-built loopback capture."""

import struct
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import capture  # noqa: E402

SERVER, SERVICE = 5060, 18080


def frame(protocol, source, destination, payload):
    """An Ethernet frame of loopback with one IPv4 packet (UDP, or TCP with a 20-byte header)."""
    if protocol == capture.UDP:
        segment = struct.pack("!HHHH", source, destination, 8 + len(payload), 0) + payload
    else:
        segment = struct.pack("!HHIIBBHHH", source, destination, 0, 0, 5 << 4, 0x18, 0, 0, 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(segment), 0, 0, 64, protocol, 0,
                     bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
    return bytes(12) + b"\x08\x00" + ip + segment


def pcap(packets, nanoseconds=False):
    magic = 0xA1B23C4D if nanoseconds else 0xA1B2C3D4
    data = struct.pack("<IHHiIII", magic, 2, 4, 0, 0, 262144, capture.ETHERNET)
    for time, raw in packets:
        fraction = round((time % 1) * (1e9 if nanoseconds else 1e6))
        data += struct.pack("<IIII", int(time), fraction, len(raw), len(raw)) + raw
    return data


def invite(user, call_id="c1"):
    return (f"INVITE sip:5000@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1\r\n"
            f"From: <sip:{user}@127.0.0.1>;tag=1\r\nTo: <sip:5000@127.0.0.1>\r\n"
            f"Call-ID: {call_id}\r\nCSeq: 20 INVITE\r\n\r\n").encode()


def message(first_line, call_id, cseq):
    return f"{first_line}\r\ni: {call_id}\r\nCSeq: {cseq}\r\n\r\n".encode()


class CaptureTest(unittest.TestCase):
    def read(self, packets, nanoseconds=False):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "lo.pcap"
            path.write_bytes(pcap(packets, nanoseconds))
            return capture.read_packets(path)

    # Only the caller's own INVITE towards the server counts: not one sent before the command, not
    # the server's copy to the far end, not another user's, not other SIP requests.
    def test_the_first_invite_is_the_callers_own_towards_the_server(self):
        for nanoseconds in (False, True):
            packets = self.read([
                (99.5, frame(capture.UDP, 40000, SERVER, invite("111"))),  # before the command
                (100.1, frame(capture.UDP, 40000, SERVER, b"REGISTER sip:127.0.0.1 SIP/2.0\r\n"
                                                          b"From: <sip:111@127.0.0.1>\r\n\r\n")),
                (100.2, frame(capture.UDP, 40002, SERVER, invite("222"))),  # another user
                (100.22, frame(capture.UDP, SERVER, 40009, invite("111"))),  # forwarded by the server
                (100.25, frame(capture.UDP, 40000, SERVER, invite("111"))),
                (100.3, frame(capture.UDP, 40000, SERVER, invite("111"))),  # the authenticated retry
            ], nanoseconds)
            self.assertAlmostEqual(capture.first_invite(packets, "111", SERVER, 100.0), 100.25, places=5)
            self.assertIsNone(capture.first_invite(packets, "333", SERVER, 100.0))

    # The verification answer ends with the account service's last data segment before the INVITE;
    # empty segments (acknowledgements) and segments outside the call do not count.
    def test_the_service_answer_is_its_last_data_segment_before_the_invite(self):
        packets = self.read([
            (99.0, frame(capture.TCP, SERVICE, 50000, b"HTTP/1.1 200 OK\r\n\r\nOK\n")),  # earlier call
            (100.10, frame(capture.TCP, SERVICE, 50001, b"HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n")),
            (100.12, frame(capture.TCP, SERVICE, 50001, b"OK\n1;2;3;4;5;6\n")),
            (100.13, frame(capture.TCP, SERVICE, 50001, b"")),
            (100.20, frame(capture.TCP, 50001, SERVICE, b"GET /next HTTP/1.1\r\n\r\n")),
            (100.50, frame(capture.TCP, SERVICE, 50002, b"HTTP/1.1 200 OK\r\n\r\n")),  # after the INVITE
        ])
        self.assertAlmostEqual(capture.last_service_answer(packets, 100.0, 100.25, SERVICE), 100.12, places=5)
        self.assertIsNone(capture.last_service_answer(packets, 100.13, 100.25, SERVICE))

    # The call is the caller's first INVITE after the command; its 200 OK is the server's first
    # answer to that INVITE towards the caller (not the far end's to the server, not a 200 to
    # another request, not a retransmission), its ACK the caller's own towards the server.
    def test_the_ack_follows_the_first_ok_of_the_callers_invite(self):
        packets = self.read([
            (100.0, frame(capture.UDP, 40000, SERVER, invite("111", "other"))),  # before the command
            (101.0, frame(capture.UDP, 40000, SERVER, invite("111", "call"))),
            (101.1, frame(capture.UDP, 40100, SERVER, message("SIP/2.0 200 OK", "call", "20 INVITE"))),
            (101.2, frame(capture.UDP, SERVER, 40000, message("SIP/2.0 200 OK", "other", "20 INVITE"))),
            (101.3, frame(capture.UDP, SERVER, 40000, message("SIP/2.0 200 OK", "call", "21 INFO"))),
            (101.4, frame(capture.UDP, SERVER, 40000, message("SIP/2.0 200 OK", "call", "20 INVITE"))),
            (101.42, frame(capture.UDP, SERVER, 40100, message("ACK sip:5000@x SIP/2.0", "call", "20 ACK"))),
            (101.45, frame(capture.UDP, SERVER, 40000, message("SIP/2.0 200 OK", "call", "20 INVITE"))),
            (101.46, frame(capture.UDP, 40000, SERVER, message("ACK sip:5000@x SIP/2.0", "call", "20 ACK"))),
        ])
        self.assertAlmostEqual(capture.answer_to_ack(packets, "111", SERVER, 100.5), 0.06, places=5)
        self.assertIsNone(capture.answer_to_ack(packets, "111", SERVER, 101.5))

    def test_a_file_that_is_no_capture_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "not.pcap"
            path.write_bytes(b"not a capture file at all")
            with self.assertRaises(ValueError):
                capture.read_packets(path)


if __name__ == "__main__":
    unittest.main()
