"""The trap queue while the master cannot be reached: the agent keeps at
most 32 traps, drops the oldest beyond that with a log line that says how
many went, and sends what it kept, in order, once a session is up again.

The links of the scaled-up host (bench-10x.json, 70 adapters up) change
while every channel is held and the master restarts, so that the link
check finds them with no session to send into."""
import json
import os
import re

import pytest

from zogtest import ENTERPRISE, wait_for
from zogtest.stack import resolved_model

E = f"1.3.6.1.4.1.{ENTERPRISE}"
PHYS = f"{E}.18.2.3.1.1"
TRAP_LOST = f"{E}.0.18012"
TRAP_RESTORED = f"{E}.0.18011"
QUEUE = 32
CHANNELS = [str(n) for n in range(16)]
MODEL_FILE = "bench-10x.json"
MODEL = resolved_model(MODEL_FILE)


def natural(name):
    return [int(p) if p.isdigit() else p for p in re.split(r"(\d+)", name)]


ADAPTERS = sorted(MODEL["network"]["nics"], key=natural)   # ifIndex = position + 1
UP = [a for a in ADAPTERS if MODEL["network"]["nics"][a].get("link", "up") == "up"]
CHECK_DONE = "tvxNic: check_nic_link_status returns"


def if_index(name):
    return ADAPTERS.index(name) + 1


def link_traps(host, since):
    """(trap OID, ifIndex) of the link traps since `since`, in arrival order."""
    found = []
    for trap in host.traps()[since:]:
        if trap.trap_oid in (TRAP_LOST, TRAP_RESTORED):
            index = next(int(vb.oid.rsplit(".", 1)[1]) for vb in trap.varbinds
                         if vb.oid.startswith(PHYS + ".5."))
            found.append((trap.trap_oid, index))
    return found


def agent_lines(host, text):
    return [e.text for e in host.syslog() if e.ident == "zoghelpr" and text in e.text]


def start_with_link_check_log(host):
    """The link check's debug lines say when it has run, with no session to ask."""
    tmp = host.host_path("/tmp")
    for marker in ("zogdebug.text", "tvxnic.text"):
        (tmp / marker).write_text("")
        os.chown(tmp / marker, 0, 0)


def links_change_while_the_master_is_away(host, changes):
    """The master goes (every channel held, so no new session either), the
    links change ({adapter: "up"|"down"}) and a link check sends its traps
    into the queue; then the master comes back. Returns where the new traps
    start."""
    since, mark = len(host.traps()), host.events.mark()
    host.ctl("hold", *CHANNELS)
    host.ctl("restart-master")
    wait_for(lambda: host.events.named("session-end", mark), 60, what="the session's end")
    nics = host.ctl("get", "network.nics")
    for name, state in changes.items():
        nics[name]["link"] = state
    host.ctl("set", "network.nics", json.dumps(nics))
    checks = len(agent_lines(host, CHECK_DONE))
    host.move_clock(31)
    wait_for(lambda: len(agent_lines(host, CHECK_DONE)) > checks, 60, interval=0.5,
             what="a link check with the master away")
    assert link_traps(host, since) == []
    host.ctl("release")
    return since


def arrived(host, since, count):
    """The link traps since `since` once `count` have come; a link check
    later, no more have followed."""
    traps = wait_for(lambda: len(link_traps(host, since)) >= count and link_traps(host, since),
                     120, interval=0.5, what=f"{count} link traps after the outage")
    checks = len(agent_lines(host, CHECK_DONE))
    host.move_clock(31)
    wait_for(lambda: len(agent_lines(host, CHECK_DONE)) > checks, 60, interval=0.5,
             what="the next link check")
    assert link_traps(host, since) == traps, "more traps than the queue keeps"
    return traps


@pytest.mark.runs_long
def test_the_queue_keeps_the_latest_32_traps_of_an_outage(clocked_stack_factory):
    host = clocked_stack_factory(model=MODEL_FILE, prepare=start_with_link_check_log,
                                 ready=lambda h: h.wait_serving(f"{E}.11.2.10.7.0"))

    # Below the limit, nothing is lost: every trap comes, in detection order.
    first, rest = UP[:20], UP[20:]
    since = links_change_while_the_master_is_away(host, {name: "down" for name in first})
    assert arrived(host, since, 20) == [(TRAP_LOST, if_index(n)) for n in first]
    assert agent_lines(host, "dropped") == []

    # 70 traps in one check: the 38 oldest are dropped, the 32 latest kept.
    detected = sorted([(TRAP_RESTORED, if_index(n)) for n in first] +
                      [(TRAP_LOST, if_index(n)) for n in rest], key=lambda t: t[1])
    since = links_change_while_the_master_is_away(
        host, {**{name: "up" for name in first}, **{name: "down" for name in rest}})
    assert arrived(host, since, QUEUE) == detected[-QUEUE:]
    dropped = agent_lines(host, "dropped")
    assert any("32 traps wait for the master: the oldest are dropped from now on" in line
               for line in dropped), dropped
    assert any("38 traps were dropped while the master could not take them" in line
               for line in dropped), dropped
