"""Fixtures that run the whole stack: the virtual host, snmpd as master,
snmptrapd, and the agent. Nothing is built here; the agent binary comes from
ZOG_AGENT (default <repo>/build/zoghelper)."""
import os
import shutil
import tempfile

import pytest

from zogtest import Stack
from zogtest.stack import LIBFAKETIME


def _run_dir(name):
    # Unix socket paths under the run directory must stay within 107 bytes,
    # so run directories live directly under /tmp rather than in tmp_path.
    return tempfile.mkdtemp(prefix=f"zog-{name[:20]}-", dir="/tmp")


def _finish(stack, serves_our_mibs=True):
    stack.down()
    if serves_our_mibs:
        _received_notifications.extend(stack.traps())
    if not os.environ.get("ZOG_KEEP_RUNS"):
        shutil.rmtree(stack.dir, ignore_errors=True)


@pytest.fixture(scope="module")
def stack(request):
    """One running stack on the default model, shared by a test module."""
    running = Stack(_run_dir(request.module.__name__.rsplit(".", 1)[-1]))
    try:
        yield running.up()
    finally:
        _finish(running)


@pytest.fixture
def stack_factory(request):
    """Makes fresh stacks: stack_factory(model="no-driver.json", agent=False, agent_args=()).
    serves_our_mibs=False keeps a stack's notifications out of the suite-wide
    MIB check (a stack that runs a test-only sub-agent instead of the agent)."""
    made = []

    def make(model="default.json", agent=True, agent_args=(), serves_our_mibs=True):
        fresh = Stack(_run_dir(request.node.name), model, agent, agent_args)
        made.append((fresh, serves_our_mibs))
        return fresh.up()

    yield make
    for fresh, serves_our_mibs in made:
        _finish(fresh, serves_our_mibs)


@pytest.fixture
def clocked_stack_factory(stack_factory, tmp_path):
    """clocked_stack_factory(ready, prepare=None): a stack whose agent runs on
    a clock the test moves forward (host.move_clock(seconds)). `prepare(host)`
    changes the host before the agent starts; `ready(host)` waits, once the
    session is registered, until what the test reads is served."""
    if not os.path.exists(LIBFAKETIME):
        pytest.skip("libfaketime is not installed")

    def make(ready, prepare=None):
        host = stack_factory(agent=False)
        if prepare:
            prepare(host)
        host.use_movable_clock(tmp_path / f"agent-clock-{host.dir.name}")
        since = host.events.mark()
        host.start_agent()
        host.wait_registered(since)
        ready(host)
        return host

    return make


@pytest.fixture(scope="module")
def bare_host(request):
    """bare_host(model): a virtual host without agent, one per model for the module,
    for tests that run the agent themselves."""
    hosts = {}

    def get(model="default.json"):
        if model not in hosts:
            hosts[model] = Stack(_run_dir(f"bare-{model.split('.')[0]}"), model, agent=False)
            hosts[model].up()
        return hosts[model]

    yield get
    for host in hosts.values():
        _finish(host)


# ---- notifications of every stack, for the suite-wide MIB check --------------
# A stack's trap log goes with its run directory, so _finish keeps what each
# stack received; test_mib_conformance.py checks it all at the end of the run.
_received_notifications = []


@pytest.fixture(scope="session")
def received_notifications():
    """Notifications of every stack brought down so far; the list grows."""
    return _received_notifications
