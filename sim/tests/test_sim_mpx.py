"""The virtual management processor and the real master, with mpx-probe as
the sub-agent."""
import socket
import struct

import pytest

from simtest import wait_for

PROBE_OID = "1.3.6.1.4.1.32473.99.1.0"


def open_device(host, index):
    """Opens a channel device like the agent does; returns (socket or None, errno)."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.settimeout(5)
    s.connect(str(host.host_root / f"vmfs/devices/char/vmkdriver/zqmpx-d0ccb{index}"))
    error = struct.unpack("<I", s.recv(4))[0]
    if error:
        s.close()
        return None, error
    return s, 0


def test_bridge_serves_the_probe(host, probe):
    # Requests too big for one frame: test_sim_split.py.
    mark = host.events.mark()
    p = probe()
    assert p.wait_ready()
    assert host.snmp.get_value(PROBE_OID) == "mpx-probe"
    assert len(host.events.named("session-start", mark)) == 1
    out = [e for e in host.events.named("agentx-out", mark) if "seq" in e]
    assert [e["seq"] for e in out] == list(range(1, len(out) + 1))
    assert all(e["cmd"] == (0x8094 if e["type"] == 18 else 0x0094) for e in out)


def test_open_is_exclusive_and_held_devices_refuse(host, probe):
    host.ctl("hold", "15")
    p = probe()
    assert p.wait_ready()
    assert "READY device=14" in p.output()
    sock, error = open_device(host, 14)
    assert (sock, error) == (None, 16)
    sock, error = open_device(host, 3)
    assert error == 0
    sock.close()
    refused = host.events.named("open", result="refused")
    assert {(e["device"], e["reason"]) for e in refused} >= {(15, "held"), (14, "in-use")}


def test_enodev_answers_every_open(host):
    host.ctl("enodev", "2")
    assert open_device(host, 7) == (None, 19)
    wait_for(lambda: open_device(host, 7)[1] == 0, 5, what="the end of the ENODEV period")


@pytest.mark.parametrize("mode, ready", [(["stale"], True), (["status", "5"], False)])
def test_hello_misbehaviour(host, probe, mode, ready):
    mark = host.events.mark()
    host.ctl("hello", *mode)
    p = probe()
    assert p.wait_ready() is ready
    if not ready:
        assert p.wait_exit() == 3
        assert host.events.named("bye", mark)


def test_event_log_push_is_acknowledged(host, probe):
    p = probe()
    assert p.wait_ready()
    mark = host.events.mark()
    sent = host.ctl("vrq-log", "Fan 3 failed")
    wait_for(lambda: "VRQ Fan 3 failed" in p.output(), 5)
    ack = wait_for(lambda: host.events.last("vrq-ack", mark), 5)
    assert (ack["cmd"], ack["pktsz"], ack["session"]) == (0x8095, 16, sent["session"])


@pytest.mark.parametrize("action", [["restart-master"], ["inject", "unknown-cmd"],
                                    ["inject", "late-hello-reply", "5"], ["drop-channel"]])
def test_session_loss_reaches_the_host(host, probe, action):
    p = probe()
    assert p.wait_ready()
    mark = host.events.mark()
    host.ctl(*action)
    assert p.wait_exit() == 4
    ended = wait_for(lambda: host.events.named("session-end", mark), 5)
    assert len(ended) == 1
    wait_for(lambda: host.events.named("channel-close", mark), 5)
    assert host.ctl("status")["channels"] == []


@pytest.mark.parametrize("args", [["bogus"], ["hold"], ["hold", "16"], ["hello", "loud"],
                                  ["inject", "nothing"], ["enodev", "x"], ["drop-channel"],
                                  ["vrq-log", "no session"]])
def test_bad_requests_get_an_error(host, args):
    with pytest.raises(RuntimeError, match="failed"):
        host.ctl(*args)
    assert host.ctl("status")["master"]["exited"] == []


@pytest.mark.parametrize("subtree", ["1.3.6.1.2.1.25", "1.3.6.1.2.1.2", "1.3.6.1.2.1.4",
                                     "1.3.6.1.2.1.47", "1.3.6.1.2.1.31"])
def test_master_serves_none_of_the_tables_the_agent_registers(host, subtree):
    # Host resources, interfaces, ip and entity MIB belong to the sub-agent alone.
    assert all(vb.type in ("noSuchObject", "noSuchInstance", "endOfMibView")
               for vb in host.snmp.walk(subtree))
    assert host.snmp.get_value("1.3.6.1.2.1.1.5.0") == "esx01"
