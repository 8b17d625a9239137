"""A minimal SNMPv2c manager on one UDP socket: GET and GETNEXT of one
varbind, timed without a client process start in the measurement."""
import os
import socket
import time


def _length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def _tlv(tag, body):
    return bytes([tag]) + _length(len(body)) + body


def _integer(value):
    body = value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=True)
    return _tlv(0x02, body)


def _oid(text):
    arcs = [int(a) for a in text.strip(".").split(".")]
    body = bytearray([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        body += bytes(reversed(chunk))
    return _tlv(0x06, bytes(body))


def _read_tlv(data, at):
    tag, n = data[at], data[at + 1]
    at += 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, data[at:at + n], at + n


def _decode_oid(body):
    first = body[0]
    arcs, value = [first // 40, first % 40], 0
    for byte in body[1:]:
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            arcs.append(value)
            value = 0
    return ".".join(map(str, arcs))


GET, GETNEXT = 0xA0, 0xA1
END_OF_MIB_VIEW = 0x82


class Manager:
    """One manager: a socket of its own, request ids of its own."""

    def __init__(self, address, community, timeout=2.0):
        host, port = address.split(":")[-2:]
        self.target = (host, int(port))
        self.community = community.encode()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.settimeout(timeout)
        self.request_id = int.from_bytes(os.urandom(3), "big")

    def close(self):
        self.sock.close()

    def request(self, pdu_type, oid):
        """(error-status, varbind OID, value tag); raises TimeoutError."""
        self.request_id = (self.request_id + 1) & 0x7FFFFFFF
        varbind = _tlv(0x30, _oid(oid) + b"\x05\x00")
        pdu = _tlv(pdu_type, _integer(self.request_id) + _integer(0) + _integer(0) +
                   _tlv(0x30, varbind))
        message = _tlv(0x30, _integer(1) + _tlv(0x04, self.community) + pdu)
        self.sock.sendto(message, self.target)
        while True:
            data = self.sock.recv(65535)
            answer = self._parse(data)
            if answer[0] == self.request_id:
                return answer[1:]

    @staticmethod
    def _parse(data):
        _, message, _ = _read_tlv(data, 0)
        _, _, at = _read_tlv(message, 0)          # version
        _, _, at = _read_tlv(message, at)         # community
        _, pdu, _ = _read_tlv(message, at)
        _, rid, at = _read_tlv(pdu, 0)
        _, status, at = _read_tlv(pdu, at)
        _, _, at = _read_tlv(pdu, at)             # error index
        _, varbinds, _ = _read_tlv(pdu, at)
        _, varbind, _ = _read_tlv(varbinds, 0)
        _, name, at = _read_tlv(varbind, 0)
        tag, _, _ = _read_tlv(varbind, at)
        return (int.from_bytes(rid, "big"), int.from_bytes(status, "big"),
                _decode_oid(name), tag)

    def timed(self, pdu_type, oid):
        """(seconds, answer) of one request."""
        start = time.perf_counter()
        answer = self.request(pdu_type, oid)
        return time.perf_counter() - start, answer

    def walk(self, root):
        """GETNEXT walk of `root`; the number of varbinds inside it."""
        count, oid, prefix = 0, root, root.strip(".") + "."
        while True:
            status, oid, tag = self.request(GETNEXT, oid)
            if status or tag == END_OF_MIB_VIEW or not oid.startswith(prefix):
                return count
            count += 1
