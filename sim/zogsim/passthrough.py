"""Storage pass-through on virtual device nodes: one request, one reply.

A storage node (a disk, a SCSI generic node, a controller's control device)
takes one request per message and answers it with one reply message. No
pointer crosses the socket: buffers travel inside the messages. Every
message starts with the request's tag, which the reply repeats, so the host
can drop a late reply to a request it gave up on. Little-endian throughout.

Requests:

    flat ioctl    tag u32 | request u32 | size u32 | buffer (size bytes)
    SCSI command  tag u32 | 0x2285 u32 | direction u8 | cdb length u8 |
                  max sense length u8 | 0 u8 | data length u32 |
                  time-out ms u32 | cdb | outgoing data (direction 1 only)

Replies:

    flat ioctl    tag u32 | result i32 | errno u32 | length u32 | buffer
    SCSI command  tag u32 | result i32 | errno u32 | status u8 |
                  sense length u8 | host status u16 | driver status u16 |
                  0 u16 | residual i32 | data length u32 | sense | data

A result of -1 carries the errno the host's call fails with. Direction: 0
none, 1 to the device, 2 from the device. The host copies back no more
sense or data than its own buffers hold, whatever a reply says.
"""
import errno
import struct
from dataclasses import dataclass

from .devices import DeviceHandler

SG_IO = 0x2285
SG_GET_SCSI_ID = 0x2276
DIRECTION_NONE, DIRECTION_TO_DEVICE, DIRECTION_FROM_DEVICE = 0, 1, 2

IOCTL_REQUEST = struct.Struct("<III")
IOCTL_REPLY = struct.Struct("<IiII")
SCSI_REQUEST = struct.Struct("<IIBBBxII")
SCSI_REPLY = struct.Struct("<IiIBBHHxxiI")
TAG = struct.Struct("<I")

# SCSI status bytes, sense keys, and the driver's "sense data valid" bit.
GOOD = 0x00
CHECK_CONDITION = 0x02
NO_SENSE, RECOVERED_ERROR, NOT_READY, MEDIUM_ERROR, HARDWARE_ERROR, ILLEGAL_REQUEST = range(6)
DRIVER_SENSE = 0x08


class ProtocolError(ValueError):
    pass


@dataclass
class IoctlRequest:
    tag: int
    request: int
    buffer: bytes


@dataclass
class IoctlReply:
    result: int = 0
    error: int = 0
    buffer: bytes = b""


@dataclass
class ScsiRequest:
    tag: int
    direction: int
    cdb: bytes
    max_sense_length: int
    data_length: int
    timeout_ms: int
    data: bytes  # what the host sends (direction 1), else empty


@dataclass
class ScsiReply:
    status: int = GOOD
    sense: bytes = b""
    data: bytes = b""          # what the device returns (direction 2)
    host_status: int = 0
    driver_status: int = None  # default: DRIVER_SENSE when there is sense data
    residual: int = None       # default: the data length less the data returned
    result: int = 0
    error: int = 0


def decode_request(message):
    """An IoctlRequest or ScsiRequest; ProtocolError for bytes that are neither."""
    if len(message) < IOCTL_REQUEST.size:
        raise ProtocolError(f"request of {len(message)} bytes is shorter than any header")
    tag, request = struct.unpack_from("<II", message)
    if request != SG_IO:
        _, _, size = IOCTL_REQUEST.unpack_from(message)
        buffer = bytes(message[IOCTL_REQUEST.size:])
        if len(buffer) != size:
            raise ProtocolError(f"ioctl 0x{request:x} says {size} buffer bytes, carries {len(buffer)}")
        return IoctlRequest(tag, request, buffer)
    if len(message) < SCSI_REQUEST.size:
        raise ProtocolError(f"SCSI command of {len(message)} bytes is shorter than its header")
    _, _, direction, cdb_length, max_sense, data_length, timeout = SCSI_REQUEST.unpack_from(message)
    if direction not in (DIRECTION_NONE, DIRECTION_TO_DEVICE, DIRECTION_FROM_DEVICE):
        raise ProtocolError(f"unknown data direction {direction}")
    body = bytes(message[SCSI_REQUEST.size:])
    outgoing = data_length if direction == DIRECTION_TO_DEVICE else 0
    if cdb_length == 0 or len(body) != cdb_length + outgoing:
        raise ProtocolError(f"SCSI command with a {cdb_length}-byte cdb and {outgoing} data bytes "
                            f"carries {len(body)} bytes")
    return ScsiRequest(tag, direction, body[:cdb_length], max_sense, data_length, timeout,
                       body[cdb_length:])


def encode_ioctl_reply(tag, reply):
    return IOCTL_REPLY.pack(tag, reply.result, reply.error, len(reply.buffer)) + reply.buffer


def encode_scsi_reply(request, reply):
    """The reply as the device gives it: nothing is cut to the host's sizes."""
    driver_status = reply.driver_status
    if driver_status is None:
        driver_status = DRIVER_SENSE if reply.sense else 0
    residual = reply.residual
    if residual is None:
        residual = max(0, request.data_length - len(reply.data)) \
            if request.direction == DIRECTION_FROM_DEVICE else 0
    sense = reply.sense[:255]
    return SCSI_REPLY.pack(request.tag, reply.result, reply.error, reply.status, len(sense),
                           reply.host_status, driver_status, residual,
                           len(reply.data)) + sense + reply.data


def error_reply(tag, error):
    """A failed call, readable in either reply layout."""
    return SCSI_REPLY.pack(tag, -1, error, 0, 0, 0, 0, 0, 0)


# ---- sense data -------------------------------------------------------------

def fixed_sense(key, asc, ascq):
    """Fixed-format sense data (response code 70h), 18 bytes."""
    return bytes([0x70, 0, key & 0x0F, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0])


def descriptor_sense(key, asc, ascq, descriptors=b""):
    """Descriptor-format sense data (response code 72h)."""
    return bytes([0x72, key & 0x0F, asc, ascq, 0, 0, 0, len(descriptors)]) + descriptors


def check_condition(key, asc, ascq):
    return ScsiReply(status=CHECK_CONDITION, sense=fixed_sense(key, asc, ascq))


def invalid_opcode():
    return check_condition(ILLEGAL_REQUEST, 0x20, 0x00)


def invalid_field_in_cdb():
    return check_condition(ILLEGAL_REQUEST, 0x24, 0x00)


# ---- the device side ------------------------------------------------------------

class PassThroughDevice(DeviceHandler):
    """A storage node: shared opens, one reply per request.

    A device kind overrides scsi_command (a ScsiRequest in, a ScsiReply out)
    and ioctl (an IoctlRequest in, an IoctlReply out); either may return
    None to leave the request unanswered. By default every SCSI command is
    an invalid operation code and every ioctl fails with ENOTTY, as a device
    answers what it does not know.
    """

    max_message = 1 << 20

    def __init__(self, on_bad_request=None):
        self.on_bad_request = on_bad_request or (lambda reason: None)

    def scsi_command(self, request):
        return invalid_opcode()

    def ioctl(self, request):
        return IoctlReply(result=-1, error=errno.ENOTTY)

    def received(self, connection, message):
        try:
            request = decode_request(message)
        except ProtocolError as e:
            self.on_bad_request(str(e))
            if len(message) >= TAG.size:
                connection.send(error_reply(TAG.unpack_from(message)[0], errno.EINVAL))
            return
        if isinstance(request, ScsiRequest):
            reply = self.scsi_command(request)
            encoded = None if reply is None else encode_scsi_reply(request, reply)
        else:
            reply = self.ioctl(request)
            encoded = None if reply is None else encode_ioctl_reply(request.tag, reply)
        if encoded is not None:
            self.send_reply(connection, encoded)

    def send_reply(self, connection, encoded):
        """Sends one encoded reply; a device kind may delay it."""
        connection.send(encoded)
