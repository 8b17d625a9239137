"""The "zqmpx:" transport against the virtual management processor and a
real snmpd master: device search, the HELLO handshake and its failures,
frames, big requests, and recovery after faults."""
import re

import pytest

from zogtest import ENTERPRISE, SnmpError, wait_for

OS_NAME = f"1.3.6.1.4.1.{ENTERPRISE}.11.2.2.1.0"
RECONNECT = 45   # the library re-opens 15 s after a loss; handshakes add their own waits
AGENTX_RESPONSE = 18


def library_errors(stack, since=0):
    """Texts the agent's net-snmp library logged to syslog at err priority."""
    return [e.text for e in stack.syslog()[since:] if e.ident == "zoghelpr" and e.priority == "err"]


def wait_for_new_session(stack, mark, timeout=RECONNECT):
    session = stack.wait_registered(mark, timeout)
    stack.wait_serving(OS_NAME)
    return session


# ---- one shared agent --------------------------------------------------------

@pytest.mark.sanitizer_smoke
def test_get_of_sixty_varbinds_keeps_the_session(stack):
    mark = stack.events.mark()
    try:
        answer = stack.snmp.get(*[OS_NAME] * 60, timeout=10, retries=0)
        assert len(answer) == 60 and all(vb.value == answer[0].value for vb in answer)
    except SnmpError as e:
        assert e.reason == "tooBig", str(e)
    assert not stack.events.named("hello", mark), "the session was dropped"
    assert not stack.events.named("session-end", mark)
    assert stack.snmp.get_value(OS_NAME)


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


# ---- fresh agents, each with its own virtual host ----------------------------

def test_held_devices_make_the_agent_take_the_next_lower_one(stack_factory):
    host = stack_factory(agent=False)
    host.ctl("hold", "15", "14")
    agent = host.start_agent()
    session = host.wait_registered()
    opens = host.events.named("open")
    assert [(o["device"], o["result"], o["errno"]) for o in opens[:3]] == \
        [(15, "refused", 16), (14, "refused", 16), (13, "accepted", 0)]
    assert host.events.last("session-start", session=session)["device"] == 13
    assert any(re.search(r"Opened MPX \S*/vmfs/devices/char/vmkdriver/zqmpx-d0ccb13, "
                         r"fd = \[\d+\]\.", e.text) for e in host.syslog()), \
        "the opened device's path is not in the log"
    host.wait_serving(OS_NAME)
    assert agent.terminate() == 0


def test_old_replies_in_every_round_still_give_a_session(stack_factory):
    host = stack_factory(agent=False)
    host.ctl("hello", "stale")
    host.start_agent()
    session = host.wait_registered(timeout=60)
    assert host.events.last("hello-reply", session=session)["seq"] == 7
    host.wait_serving(OS_NAME)


def test_unanswered_hello_gives_no_session_until_the_mpx_answers(stack_factory):
    host = stack_factory(agent=False)
    host.ctl("hello", "silent")
    host.start_agent()
    wait_for(lambda: host.events.named("hello"), 20, what="the first HELLO")
    # Three 10 s rounds without an answer, then BYE.
    bye = wait_for(lambda: host.events.named("bye"), 45, what="BYE after the HELLO time-out")[0]
    assert bye["session"] is None and not host.events.named("session-start")
    assert "Failed: Timed outwaiting for SNMP_HELLO_HELLO response" in library_errors(host)
    mark = host.events.mark()
    host.ctl("hello", "normal")
    wait_for_new_session(host, mark, timeout=50)
