"""The management processor's command-channel replies and the host's SNMP
service, checked against the byte and line layouts the agent relies on."""
import ipaddress
import struct

import pytest

from simtest import SIM
from zogsim import command_channel as cc
from zogsim.model import load_model
from zogsim.renderers import run

DEFAULT = load_model(SIM / "models" / "default.json")


def test_requests_are_told_from_hello_frames_by_their_mark():
    assert cc.is_command_request(struct.pack("<HHHH", 8, 0xDEAD, 0x32, 0))
    hello = struct.pack("<HHHHHH", 12, 0, 0x0093, 0, 1, 4)
    assert not cc.is_command_request(hello)
    assert not cc.is_command_request(b"\xad\xde")


def test_ipv4_reply_holds_the_address_first_octet_at_byte_35():
    reply = cc.ipv4_reply({"ipv4": "192.0.2.40"})
    assert len(reply) == 276
    assert reply[32:36] == bytes([40, 2, 0, 192])
    assert struct.unpack_from("<I", reply, 8)[0] == 0


@pytest.mark.parametrize("network, flags, in_use", [
    ({"ipv6": ["fe80::1", "2001:db8::5"]}, 1, ["fe80::1", "2001:db8::5"]),
    ({"ipv6": [{"address": "fe80::9", "selector": 2}, "2001:db8::5"]}, 1, ["2001:db8::5"]),
    ({"ipv6": [], "ipv6_enabled": False}, 0, []),
])
def test_ipv6_reply_entries(network, flags, in_use):
    reply = cc.ipv6_reply(network)
    assert len(reply) == 512
    assert struct.unpack_from("<I", reply, 12)[0] == flags
    entries = [reply[20 + 20 * i:40 + 20 * i] for i in range(12)]
    used = [str(ipaddress.IPv6Address(bytes(e[:16]))) for e in entries if e[18] == 0]
    assert used == in_use
    assert all(e[18] in (0, 2, 0xFF) for e in entries)


def snmp_get(snmp):
    out, err, status = run("localcli", dict(DEFAULT, snmp=snmp),
                           ["--formatter=xml", "system", "snmp", "get"])
    assert status == 0 and err == ""
    return out.splitlines()


def line_after(lines, marker, distance=1):
    return lines[next(i for i, line in enumerate(lines) if marker in line) + distance]


def test_snmp_get_puts_each_setting_on_the_lines_the_agent_reads():
    lines = snmp_get({"enabled": True, "communities": ["pub<lic"], "engine_id": "0a0b",
                      "users": ["u1/SHA1/AES128/priv"]})
    assert "xml" in lines[0]
    assert line_after(lines, "communities", 2).strip() == "<string>pub&lt;lic</string>"
    assert "true" in line_after(lines, '"enable"')
    assert line_after(lines, "engineid").strip() == "<string>0a0b</string>"
    assert "<string>" in line_after(lines, '"users"', 2)
    # Nothing before the enable field says "enable", nothing else says "users".
    first_enable = next(i for i, line in enumerate(lines) if "enable" in line)
    assert '"enable"' in lines[first_enable]
    assert sum('"users"' in line for line in lines) == 1


def test_snmp_get_without_users_or_service():
    lines = snmp_get({"enabled": False, "communities": [], "users": []})
    assert "false" in line_after(lines, '"enable"')
    assert "<string>" not in line_after(lines, '"users"', 2)
    unavailable = snmp_get({"unavailable": True})
    assert not any("xml" in line for line in unavailable)
