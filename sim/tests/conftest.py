"""Fixtures for the simulator's own tests: a virtual host without the agent,
and mpx-probe as a stand-in sub-agent."""
import shutil
import tempfile

import pytest

from simtest import Probe
from zogtest import Stack


@pytest.fixture(scope="module")
def host():
    running = Stack(tempfile.mkdtemp(prefix="zog-sim-", dir="/tmp"), agent=False)
    try:
        yield running.up()
    finally:
        running.down()
        shutil.rmtree(running.dir, ignore_errors=True)


@pytest.fixture
def probe(host):
    """probe(*args): a started mpx-probe; stopped after the test, and the MPX reset."""
    started = []

    def start(*args):
        started.append(Probe(host, *args))
        return started[-1]

    yield start
    for p in started:
        p.stop()
    host.ctl("release")
    host.ctl("hello", "normal")
    host.ctl("bye", "normal")
