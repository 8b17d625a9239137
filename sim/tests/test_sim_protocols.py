"""The simulator's encoders and decoders on hand-made bytes."""
import struct

import pytest

from zogsim import agentx, frames
from zogsim.syslogd import format_line


@pytest.mark.parametrize("datagram, line", [
    (b"<30>Dec 20 22:30:01 zoghelpr[123]: zoghelper: ERROR: Missing mpx driver.\n",
     b"daemon.info zoghelpr[123]: zoghelper: ERROR: Missing mpx driver.\n"),
    (b"<9>Dec  2 08:00:00 zoghelpr-VRQ[7]: Fan 3 failed 100%s", b"user.alert zoghelpr-VRQ[7]: Fan 3 failed 100%s\n"),
    (b"<27>Dec 20 22:30:01 zoghelpr[1]: two\nlines\n", b"daemon.err zoghelpr[1]: two#012lines\n"),
    (b"<14>zoghelpr: no time, no pid", b"user.info zoghelpr: no time, no pid\n"),
    (b"<191>Jan 01 00:00:00 x[1]: top", b"local7.debug x[1]: top\n"),
])
def test_syslog_line(datagram, line):
    assert format_line(datagram) == line


def agentx_pdu(ptype, payload, network_order=True, packet_id=9):
    order = ">" if network_order else "<"
    return struct.pack(order + "BBBBIIII", 1, ptype, 0x10 if network_order else 0, 0,
                       5, 6, packet_id, len(payload)) + payload


@pytest.mark.parametrize("network_order", [True, False])
def test_master_stream_splits_into_whole_pdus(network_order):
    first = agentx_pdu(5, bytes(40), network_order, 1)
    second = agentx_pdu(18, bytes(8), network_order, 2)
    stream = bytearray()
    seen = []
    for chunk in (first[:7], first[7:] + second[:21], second[21:]):
        stream += chunk
        seen += [p.raw for p in agentx.split_pdus(stream)]
    assert seen == [first, second] and not stream


def test_too_big_answer_keeps_ids_and_byte_order():
    request = agentx.PDU(agentx_pdu(5, bytes(2000), network_order=False, packet_id=77))
    answer = agentx.PDU(agentx.too_big_response(request))
    assert (answer.type, answer.session_id, answer.transaction_id, answer.packet_id) == (18, 5, 6, 77)
    assert answer.order == "<"
    assert agentx.response_error(answer) == (agentx.ERROR_TOO_BIG, 1)


def test_unbelievable_length_is_a_protocol_error():
    with pytest.raises(agentx.AgentXError):
        list(agentx.split_pdus(bytearray(struct.pack(">BBBBIIII", 1, 18, 0x10, 0, 0, 0, 0, 1 << 30))))


def test_frame_layout():
    data = frames.frame(frames.CMD_VRQ_LOG, 3, b"text", status=4)
    assert data == struct.pack("<HHHHII", 20, 3, 0x0095, 0, 4, 4) + b"text"
    assert frames.parse_control(struct.pack("<HHHHHH", 12, 0, 0x0093, 0, 1, 4)) == (1, 4)
    assert frames.parse_control(struct.pack("<HHHHHH", 12, 0, 0x0094, 0, 1, 4)) is None
