"""The debug log of a running agent: the root-owned master marker decides at
start-up, topic markers select lines."""
import os

import pytest

from zogtest import ENTERPRISE, wait_for

OS_NAME = f"1.3.6.1.4.1.{ENTERPRISE}.11.2.2.1.0"
INIT_LINE = "zogd: ****CALLING INIT_TVXNIC()...****"


def debug_lines(host, pid):
    return [e.text for e in host.syslog() if e.pid == pid and e.ident == "zoghelpr"]


def start_with_markers(host, owner, markers):
    tmp = host.host_path("/tmp")
    for name in ["zogdebug.text", "zogd.text", "zogAll.text", "tvxhost.text"]:
        (tmp / name).unlink(missing_ok=True)
    (tmp / "zogdebug.text").write_text("")
    os.chown(tmp / "zogdebug.text", owner, 0)
    for name in markers:
        (tmp / name).write_text("")
    mark = host.events.mark()
    agent = host.start_agent()
    host.wait_started(mark)
    host.wait_serving(OS_NAME)
    return agent


@pytest.mark.parametrize("owner, logged", [(0, True), (65534, False)], ids=["root", "nobody"])
def test_master_marker_must_be_owned_by_root(bare_host, owner, logged):
    host = bare_host()
    agent = start_with_markers(host, owner, ["zogd.text"])
    try:
        lines = debug_lines(host, agent.pid)
        assert (INIT_LINE in lines) == logged
        # Only the zogd topic is selected: the identity trace stays out.
        assert not any(line.startswith("tvxHost getDistro()") for line in lines)
    finally:
        assert agent.terminate() == 0


def test_all_marker_selects_every_topic(bare_host):
    host = bare_host()
    agent = start_with_markers(host, 0, ["zogAll.text"])
    try:
        lines = wait_for(lambda: debug_lines(host, agent.pid) or None, 10, what="debug lines")
        assert INIT_LINE in lines
        assert any(line.startswith("tvxHost getDistro(): Product:        [VMware ESXi]")
                   for line in lines)
    finally:
        assert agent.terminate() == 0
