"""The "zqmpx:" transport against the virtual management processor and a
real snmpd master: device search, the HELLO handshake and its failures,
frames, big requests, and recovery after faults."""
import itertools
import re

import pytest

from zogtest import ENTERPRISE, wait_for
from zogtest.walks import settled_walk

ENTERPRISE_TREE = f"1.3.6.1.4.1.{ENTERPRISE}.11"
HOST_OS = f"{ENTERPRISE_TREE}.2.2"
OS_NAME = f"{HOST_OS}.1.0"
LONG_TEXT = f"{HOST_OS}.13.0"   # the sysDescr-like description, some 90 characters
RECONNECT = 45   # the library re-opens 15 s after a loss; handshakes add their own waits
AGENTX_RESPONSE = 18
RESET_PAUSE = 90  # the agent's pause after it meets ENODEV (a management-processor reset)
RESET_MESSAGE = "zog-snmp detected MPX reset."


def library_errors(stack, since=0):
    """Texts the agent's net-snmp library logged to syslog at err priority."""
    return [e.text for e in stack.syslog()[since:] if e.ident == "zoghelpr" and e.priority == "err"]


def wait_for_new_session(stack, mark, timeout=RECONNECT):
    session = stack.wait_registered(mark, timeout)
    stack.wait_serving(OS_NAME)
    return session


# ---- one shared agent --------------------------------------------------------

def assert_session_kept(stack, mark):
    assert not stack.events.named("hello", mark), "the session was dropped"
    assert not stack.events.named("session-end", mark)


@pytest.mark.sanitizer_smoke
def test_get_of_sixty_varbinds_keeps_the_session(stack):
    # The request is too big for one frame: the management processor splits
    # it, and halves the chunks whose answers the agent finds too big.
    mark = stack.events.mark()
    answer = stack.snmp.get(*[LONG_TEXT] * 60, timeout=10, retries=0)
    assert [vb.oid for vb in answer] == [LONG_TEXT] * 60
    assert answer[0].value and all(vb.value == answer[0].value for vb in answer)
    assert stack.events.last("agentx-split", mark)["reason"] == "request-too-big"
    assert stack.events.named("agentx-halve", mark)
    assert_session_kept(stack, mark)
    assert stack.snmp.get_value(OS_NAME)


def test_get_of_forty_varbinds_returns_every_value_in_order(stack):
    # The request fits one frame, the agent's answer does not.
    expected = {vb.oid: vb.value for vb in stack.snmp.walk(HOST_OS) if vb.oid.endswith(".0")}
    assert LONG_TEXT in expected and len(expected) >= 3
    # Every other one the long text, so the answer cannot fit one frame.
    others = itertools.cycle(oid for oid in expected if oid != LONG_TEXT)
    asked = [LONG_TEXT if i % 2 else next(others) for i in range(40)]
    mark = stack.events.mark()
    answer = stack.snmp.get(*asked, timeout=10, retries=0)
    assert [(vb.oid, vb.value) for vb in answer] == [(oid, expected[oid]) for oid in asked]
    merged = stack.events.last("agentx-merge", mark)
    assert (merged["varbinds"], merged["error"]) == (40, 0)
    assert_session_kept(stack, mark)


def test_bulkwalk_of_fifty_repetitions_matches_the_walk(stack):
    mark = stack.events.mark()
    walked = stack.snmp.walk(ENTERPRISE_TREE, timeout=10)
    bulk = stack.snmp.bulkwalk(ENTERPRISE_TREE, repetitions=50, timeout=10)
    assert len(walked) > 50
    assert [tuple(vb) for vb in bulk] == [tuple(vb) for vb in walked]
    assert_session_kept(stack, mark)


@pytest.mark.parametrize("kind", ["short-pktsz", "unknown-cmd", "late-hello-reply"])
def test_bad_frame_ends_in_bye_and_a_new_session(stack, kind):
    mark, logged = stack.events.mark(), len(stack.syslog())
    old = stack.events.sessions()[-1]
    injected = stack.ctl("inject", kind)
    assert injected["session"] == old
    bye = wait_for(lambda: stack.events.last("bye", mark), 15, what="BYE after the bad frame")
    assert bye["device"] == injected["device"]
    new = wait_for_new_session(stack, mark)
    assert new != old
    errors = library_errors(stack, logged)
    if kind == "short-pktsz":
        expected = (f"snmpMPXDomain: Unexpected rcv pktsz [{injected['pktsz']}] greater than "
                    f"bytes read [{injected['length']}]...")
        assert expected in errors, errors
    elif kind == "unknown-cmd":
        assert f"snmpMPXDomain: Unexpected pkt recvd (cmd = 0x{injected['cmd']:04x})" in errors, errors


def test_master_restart_the_agent_registers_again(stack):
    mark = stack.events.mark()
    old = stack.events.sessions()[-1]
    stack.ctl("restart-master")
    ended = wait_for(lambda: stack.events.last("session-end", mark, session=old), 10,
                     what="the end of the session the master dropped")
    assert ended["reason"] == "master-closed"
    assert wait_for_new_session(stack, mark) != old


def test_frames_from_agent_carry_reply_cmd_and_count_seq_per_session(stack):
    # Runs last in this module, so it sees every session the tests above made.
    stack.ctl("vrq-log", "seq check")
    wait_for(lambda: stack.events.named("vrq-ack"), 10)
    sessions = stack.events.sessions()
    assert sessions
    for session in sessions:
        frames = stack.events.frames_from_agent(session)
        assert [f["seq"] for f in frames] == list(range(1, len(frames) + 1)), session
        for f in frames:
            if f["event"] == "agentx-in":
                expected = 0x8094 if f.get("type") == AGENTX_RESPONSE else 0x0094
                assert f["cmd"] == expected, f
                assert f["pktsz"] == f["length"] == f["payload_length"] + 16, f
    first = stack.events.frames_from_agent(sessions[0])
    assert first[0]["type_name"] == "Open" and first[0]["cmd"] == 0x0094


# ---- fresh agents on the module's virtual host, one mode set per case -------

@pytest.fixture
def idle_host(bare_host):
    """The module's virtual host without agent: the case sets how the
    management processor answers and starts an agent; afterwards the agent
    stops and the management processor answers normally again."""
    host = bare_host()
    yield host
    host.stop_agents()
    for reset in (("release",), ("hello", "normal"), ("bye", "normal")):
        host.ctl(*reset)


def test_held_devices_make_the_agent_take_the_next_lower_one(idle_host):
    host = idle_host
    mark, logged = host.events.mark(), len(host.syslog())
    host.ctl("hold", "15", "14")
    agent = host.start_agent()
    session = host.wait_registered(mark)
    opens = host.events.named("open", mark)
    assert [(o["device"], o["result"], o["errno"]) for o in opens[:3]] == \
        [(15, "refused", 16), (14, "refused", 16), (13, "accepted", 0)]
    assert host.events.last("session-start", mark, session=session)["device"] == 13
    assert any(re.search(r"Opened MPX \S*/vmfs/devices/char/vmkdriver/zqmpx-d0ccb13, "
                         r"fd = \[\d+\]\.", e.text) for e in host.syslog()[logged:]), \
        "the opened device's path is not in the log"
    host.wait_serving(OS_NAME)
    assert agent.terminate() == 0


def test_old_replies_in_every_round_still_give_a_session(idle_host):
    host = idle_host
    mark = host.events.mark()
    host.ctl("hello", "stale")
    host.start_agent()
    session = host.wait_registered(mark, timeout=60)
    assert host.events.last("hello-reply", mark, session=session)["seq"] == 7
    host.wait_serving(OS_NAME)


def test_unanswered_hello_gives_no_session_until_the_mpx_answers(idle_host):
    host = idle_host
    mark, logged = host.events.mark(), len(host.syslog())
    host.ctl("hello", "silent")
    host.start_agent()
    wait_for(lambda: host.events.named("hello", mark), 20, what="the first HELLO")
    # Three 10 s rounds without an answer, then BYE.
    bye = wait_for(lambda: host.events.named("bye", mark), 45,
                   what="BYE after the HELLO time-out")[0]
    assert bye["session"] is None and not host.events.named("session-start", mark)
    assert "Failed: Timed outwaiting for SNMP_HELLO_HELLO response" in library_errors(host, logged)
    mark = host.events.mark()
    host.ctl("hello", "normal")
    wait_for_new_session(host, mark, timeout=50)


# ---- the channel lost from the device side: a management-processor reset ----

@pytest.mark.runs_long
@pytest.mark.parametrize("fault, refuses_opens", [
    # gone longer than the agent's pause: its first opens after it are refused
    (("enodev", str(RESET_PAUSE + 10)), True),
    (("drop-channel",), False),
], ids=["enodev", "drop-channel"])
def test_lost_channel_pauses_then_the_agent_registers_again_and_serves(stack_factory, fault,
                                                                       refuses_opens):
    host = stack_factory()
    served = settled_walk(host)
    old = host.events.sessions()[-1]
    mark, logged = host.events.mark(), len(host.syslog())
    host.ctl(*fault)
    lost = wait_for(lambda: host.events.last("session-end", mark, session=old), 10,
                    what="the end of the session on the lost channel")

    # The BYE on the closed channel meets ENODEV: the agent takes it for a
    # reset and pauses before it opens a channel again.
    wait_for(lambda: RESET_MESSAGE in [e.text for e in host.syslog()[logged:]], 10,
             what="the reset message in syslog")
    assert "Failed: Writing SNMP_HELLO_BYE send=-1 errno =19" in library_errors(host, logged)
    new = host.wait_registered(mark, timeout=RESET_PAUSE + RECONNECT + 30)
    opens = host.events.named("open", mark)
    assert opens[0]["t"] - lost["t"] >= RESET_PAUSE - 1, "an open during the pause"
    refused = [o for o in opens if o["result"] == "refused"]
    assert all(o["errno_name"] == "ENODEV" for o in refused), refused
    assert bool(refused) == refuses_opens
    assert new != old and host.events.last("session-start", mark)["session"] == new
    assert settled_walk(host) == served
