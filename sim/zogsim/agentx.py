"""Just enough AgentX (RFC 2741) for the bridge: framing, a few decoders,
and the tooBig answer.

Header (20 bytes): version, type, flags, reserved, then session id,
transaction id, packet id and payload length as 32-bit words in the byte
order that flag NETWORK_BYTE_ORDER chooses.
"""
import struct

HEADER_SIZE = 20
FLAG_NON_DEFAULT_CONTEXT = 0x08
FLAG_NETWORK_BYTE_ORDER = 0x10

TYPE_NAMES = {
    1: "Open", 2: "Close", 3: "Register", 4: "Unregister", 5: "Get", 6: "GetNext",
    7: "GetBulk", 8: "TestSet", 9: "CommitSet", 10: "UndoSet", 11: "CleanupSet",
    12: "Notify", 13: "Ping", 14: "IndexAllocate", 15: "IndexDeallocate",
    16: "AddAgentCaps", 17: "RemoveAgentCaps", 18: "Response",
}
OPEN, REGISTER, UNREGISTER, NOTIFY, RESPONSE = 1, 3, 4, 12, 18
# Requests a master sends that expect a Response from the sub-agent.
MASTER_REQUESTS = {5, 6, 7, 8, 9, 10}

ERROR_TOO_BIG = 1
ERROR_NAMES = {
    0: "noError", 1: "tooBig", 2: "noSuchName", 5: "genErr", 256: "openFailed",
    257: "notOpen", 258: "indexWrongType", 259: "indexAlreadyAllocated",
    260: "indexNonAvailable", 261: "indexNotAllocated", 262: "unsupportedContext",
    263: "duplicateRegistration", 264: "unknownRegistration", 265: "unknownAgentCaps",
    266: "parseError", 267: "requestDenied", 268: "processingError",
}

SNMP_TRAP_OID = "1.3.6.1.6.3.1.1.4.1.0"
# Payloads bigger than this mean a corrupt stream rather than a big PDU.
MAX_SANE_PAYLOAD = 1 << 20


class AgentXError(ValueError):
    pass


class PDU:
    __slots__ = ("raw", "version", "type", "flags", "session_id", "transaction_id",
                 "packet_id", "payload_length", "order")

    def __init__(self, raw):
        if len(raw) < HEADER_SIZE:
            raise AgentXError("short AgentX header")
        self.raw = bytes(raw)
        self.version, self.type, self.flags = raw[0], raw[1], raw[2]
        self.order = ">" if self.flags & FLAG_NETWORK_BYTE_ORDER else "<"
        (self.session_id, self.transaction_id, self.packet_id,
         self.payload_length) = struct.unpack_from(self.order + "IIII", raw, 4)

    @property
    def type_name(self):
        return TYPE_NAMES.get(self.type, f"type-{self.type}")

    @property
    def payload(self):
        return self.raw[HEADER_SIZE:HEADER_SIZE + self.payload_length]


def pdu_length(buffer):
    """Total length of the PDU at the start of `buffer`, or None until 20 bytes are there."""
    if len(buffer) < HEADER_SIZE:
        return None
    order = ">" if buffer[2] & FLAG_NETWORK_BYTE_ORDER else "<"
    (payload_length,) = struct.unpack_from(order + "I", buffer, 16)
    if payload_length > MAX_SANE_PAYLOAD:
        raise AgentXError(f"AgentX payload length {payload_length} is not believable")
    return HEADER_SIZE + payload_length


def split_pdus(buffer):
    """Removes and yields every whole PDU at the front of the bytearray `buffer`."""
    while True:
        length = pdu_length(buffer)
        if length is None or len(buffer) < length:
            return
        pdu = bytes(buffer[:length])
        del buffer[:length]
        yield PDU(pdu)


def too_big_response(request):
    """A Response-PDU with error tooBig for `request`.

    The index names the first varbind: snmpd (5.9) turns a sub-agent error
    with index 0 into genError, but passes tooBig on when the index is set.
    """
    header = struct.pack(request.order + "BBBBIIII", 1, RESPONSE,
                         request.flags & FLAG_NETWORK_BYTE_ORDER, 0, request.session_id,
                         request.transaction_id, request.packet_id, 8)
    return header + struct.pack(request.order + "IHH", 0, ERROR_TOO_BIG, 1)


# ---- decoders of the parts the bridge reports --------------------------

class _Reader:
    def __init__(self, pdu):
        self.data, self.pos, self.order = pdu.payload, 0, pdu.order

    def take(self, fmt):
        fmt = self.order + fmt
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise AgentXError("AgentX payload ends early")
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values

    def octets(self):
        (length,) = self.take("I")
        start = self.pos
        self.pos += (length + 3) & ~3
        if self.pos > len(self.data):
            raise AgentXError("AgentX octet string ends early")
        return self.data[start:start + length]

    def oid(self):
        n_subid, prefix, _include, _ = self.take("BBBB")
        subids = list(self.take("I" * n_subid)) if n_subid else []
        if prefix:
            subids = [1, 3, 6, 1, prefix] + subids
        return ".".join(str(s) for s in subids)

    def skip_context(self, pdu):
        if pdu.flags & FLAG_NON_DEFAULT_CONTEXT:
            self.octets()


def register_subtree(pdu):
    r = _Reader(pdu)
    r.skip_context(pdu)
    r.take("BBBB")  # timeout, priority, range_subid, reserved
    return r.oid()


def response_error(pdu):
    """(error status, error index) of a Response-PDU."""
    _uptime, error, index = _Reader(pdu).take("IHH")
    return error, index


def varbinds(pdu, reader=None):
    """(oid, type, value) of each varbind; values of unknown types are None."""
    r = reader or _Reader(pdu)
    result = []
    while r.pos < len(r.data):
        vtype, _ = r.take("HH")
        name = r.oid()
        if vtype in (2, 65, 66, 67):
            (value,) = r.take("I")
        elif vtype == 70:
            (value,) = r.take("Q")
        elif vtype in (4, 64, 68):
            value = r.octets()
        elif vtype == 6:
            value = r.oid()
        else:
            value = None
        result.append((name, vtype, value))
    return result


def notify_trap_oid(pdu):
    r = _Reader(pdu)
    r.skip_context(pdu)
    for name, _vtype, value in varbinds(pdu, r):
        if name == SNMP_TRAP_OID:
            return value
    return None
