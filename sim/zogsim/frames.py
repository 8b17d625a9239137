"""MPX channel frames: 16-byte little-endian header, then the payload.

    pktsz u16 | seq u16 | cmd u16 | reserved u16 | status u32 | payload length u32

The host's HELLO/BYE control request is 12 bytes: pktsz, seq, cmd 0x0093,
reserved, sub-command u16, hello_param u16.
"""
import struct

HEADER = struct.Struct("<HHHHII")
CONTROL = struct.Struct("<HHHHHH")
HEADER_SIZE = HEADER.size
CONTROL_SIZE = CONTROL.size
MAX_PAYLOAD = 1472

REPLY = 0x8000
CMD_HELLO = 0x0093
CMD_HELLO_REPLY = 0x8093
CMD_AGENTX = 0x0094
CMD_AGENTX_REPLY = 0x8094
CMD_VRQ_LOG = 0x0095
CMD_VRQ_LOG_REPLY = 0x8095

HELLO_HELLO = 1
HELLO_BYE = 2


def frame(cmd, seq, payload=b"", status=0, pktsz=None, payload_length=None):
    """One frame; `pktsz` and `payload_length` may be forced to lie."""
    if pktsz is None:
        pktsz = HEADER_SIZE + len(payload)
    if payload_length is None:
        payload_length = len(payload)
    return HEADER.pack(pktsz & 0xFFFF, seq & 0xFFFF, cmd, 0, status & 0xFFFFFFFF,
                       payload_length) + payload


def control_reply(seq=0, status=0):
    return frame(CMD_HELLO_REPLY, seq, status=status)


class Header:
    __slots__ = ("pktsz", "seq", "cmd", "reserved", "status", "payload_length")

    def __init__(self, data):
        (self.pktsz, self.seq, self.cmd, self.reserved, self.status,
         self.payload_length) = HEADER.unpack_from(data)


def parse_control(data):
    """(sub-command, hello_param) of a 12-byte control request, or None."""
    if len(data) != CONTROL_SIZE:
        return None
    _, _, cmd, _, sub, param = CONTROL.unpack(data)
    return (sub, param) if cmd == CMD_HELLO else None
