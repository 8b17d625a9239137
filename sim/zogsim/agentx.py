"""Just enough AgentX (RFC 2741) for the bridge: framing, the decoders of
what it reports, the parts it splits requests into and merges answers from,
and the Response-PDUs it answers with itself.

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
GET, GETNEXT, GETBULK = 5, 6, 7
# Requests a master sends that expect a Response from the sub-agent.
MASTER_REQUESTS = {5, 6, 7, 8, 9, 10}

ERROR_TOO_BIG = 1
ERROR_PROCESSING = 268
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


def _header(order, version, ptype, flags, session_id, transaction_id, packet_id, payload):
    return struct.pack(order + "BBBBIIII", version, ptype, flags, 0, session_id, transaction_id,
                       packet_id, len(payload)) + payload


def response(request, uptime, error, index, varbinds=()):
    """A Response-PDU to `request`, in its byte order; `varbinds` already encoded in it."""
    payload = struct.pack(request.order + "IHH", uptime, error, index) + b"".join(varbinds)
    return _header(request.order, 1, RESPONSE, request.flags & FLAG_NETWORK_BYTE_ORDER,
                   request.session_id, request.transaction_id, request.packet_id, payload)


def too_big_response(request, index=1):
    """A Response-PDU with error tooBig for `request`.

    The index names a varbind (the first by default): snmpd (5.9) turns a
    sub-agent error with index 0 into genError, but passes tooBig on when
    the index is set.
    """
    return response(request, 0, ERROR_TOO_BIG, index)


# ---- reading PDU bodies -------------------------------------------------

_WIDTH = {"B": 1, "H": 2, "I": 4, "Q": 8}
_NUMBER, _COUNTER64, _OCTETS, _OBJECT_ID, _NO_VALUE = range(5)
# How the value of each VarBind type is encoded (RFC 2741, 5.4).
VALUE_LAYOUT = {
    2: _NUMBER, 65: _NUMBER, 66: _NUMBER, 67: _NUMBER, 70: _COUNTER64,
    4: _OCTETS, 64: _OCTETS, 68: _OCTETS, 6: _OBJECT_ID,
    5: _NO_VALUE, 128: _NO_VALUE, 129: _NO_VALUE, 130: _NO_VALUE,
}


class _Reader:
    """Reads a PDU body in the PDU's byte order.

    It notes where every multi-byte number sits, so that a field read here
    can be copied into a PDU of the other byte order.
    """

    def __init__(self, pdu):
        self.data, self.pos, self.order = pdu.payload, 0, pdu.order
        self.numbers = []  # (offset, width) of each number read, in order

    def take(self, fmt):
        size = sum(_WIDTH[code] for code in fmt)
        if self.pos + size > len(self.data):
            raise AgentXError("AgentX payload ends early")
        values = struct.unpack_from(self.order + fmt, self.data, self.pos)
        offset = self.pos
        for code in fmt:
            if _WIDTH[code] > 1:
                self.numbers.append((offset, _WIDTH[code]))
            offset += _WIDTH[code]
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

    def varbind(self):
        """(name, type, value) of the next VarBind; value None for types without one."""
        vtype, _ = self.take("HH")
        name = self.oid()
        layout = VALUE_LAYOUT.get(vtype)
        if layout is None:
            raise AgentXError(f"VarBind of unknown type {vtype}")
        if layout == _NUMBER:
            (value,) = self.take("I")
        elif layout == _COUNTER64:
            (value,) = self.take("Q")
        elif layout == _OCTETS:
            value = self.octets()
        elif layout == _OBJECT_ID:
            value = self.oid()
        else:
            value = None
        return name, vtype, value

    def skip_context(self, pdu):
        if pdu.flags & FLAG_NON_DEFAULT_CONTEXT:
            self.octets()

    def more(self):
        return self.pos < len(self.data)

    def field(self, read, order):
        """The bytes of the field `read()` consumes, with their numbers in `order`."""
        start, first_number = self.pos, len(self.numbers)
        read()
        raw = self.data[start:self.pos]
        if order == self.order:
            return bytes(raw)
        turned = bytearray(raw)
        for offset, width in self.numbers[first_number:]:
            at = offset - start
            turned[at:at + width] = turned[at:at + width][::-1]
        return bytes(turned)


def register_subtree(pdu):
    r = _Reader(pdu)
    r.skip_context(pdu)
    r.take("BBBB")  # timeout, priority, range_subid, reserved
    return r.oid()


def _response_reader(pdu):
    # net-snmp's sub-agents keep the request's context flag in their Response
    # and then encode the context there too.
    r = _Reader(pdu)
    r.skip_context(pdu)
    return r


def response_error(pdu):
    """(error status, error index) of a Response-PDU."""
    _uptime, error, index = _response_reader(pdu).take("IHH")
    return error, index


def varbinds(pdu, reader=None):
    """(oid, type, value) of each VarBind of `pdu`'s VarBindList."""
    r = reader or _Reader(pdu)
    result = []
    while r.more():
        result.append(r.varbind())
    return result


def notify_trap_oid(pdu):
    r = _Reader(pdu)
    r.skip_context(pdu)
    for name, _vtype, value in varbinds(pdu, r):
        if name == SNMP_TRAP_OID:
            return value
    return None


# ---- the parts a split request is made of -------------------------------

class RequestBody:
    """A Get, GetNext or GetBulk body: its context (as encoded, or empty), the
    GetBulk counts (None for the others) and each SearchRange as encoded."""
    __slots__ = ("context", "non_repeaters", "max_repetitions", "ranges")

    def __init__(self, context, non_repeaters, max_repetitions, ranges):
        self.context, self.ranges = context, ranges
        self.non_repeaters, self.max_repetitions = non_repeaters, max_repetitions

    @property
    def fixed_size(self):
        """Bytes of a request with this body besides its search ranges."""
        return HEADER_SIZE + len(self.context) + (4 if self.max_repetitions is not None else 0)


def request_body(pdu):
    r = _Reader(pdu)
    r.skip_context(pdu)
    context = bytes(r.data[:r.pos])
    non_repeaters = max_repetitions = None
    if pdu.type == GETBULK:
        non_repeaters, max_repetitions = r.take("HH")

    def search_range():
        r.oid()
        r.oid()

    ranges = []
    while r.more():
        ranges.append(r.field(search_range, r.order))
    return RequestBody(context, non_repeaters, max_repetitions, ranges)


def chunk_request(request, body, packet_id, ranges, non_repeaters=0):
    """`request` asking for `ranges` only (a GetBulk treating `non_repeaters` of them so),
    under `packet_id`."""
    payload = body.context
    if request.type == GETBULK:
        payload += struct.pack(request.order + "HH", non_repeaters, body.max_repetitions)
    payload += b"".join(ranges)
    return _header(request.order, request.version, request.type, request.flags,
                   request.session_id, request.transaction_id, packet_id, payload)


class ResponseBody:
    __slots__ = ("uptime", "error", "index", "varbinds")

    def __init__(self, uptime, error, index, varbinds):
        self.uptime, self.error, self.index, self.varbinds = uptime, error, index, varbinds


def response_body(pdu, order):
    """A Response-PDU's fields, each VarBind encoded in byte order `order`."""
    r = _response_reader(pdu)
    uptime, error, index = r.take("IHH")
    encoded = []
    while r.more():
        encoded.append(r.field(r.varbind, order))
    return ResponseBody(uptime, error, index, encoded)
