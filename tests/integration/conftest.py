"""Fixtures that run the whole stack: the virtual host, snmpd as master,
snmptrapd, and the agent. Nothing is built here; the agent binary comes from
ZOG_AGENT (default <repo>/build/zoghelper).

The suite runs in parallel with pytest-xdist (`-n N --dist loadgroup`):
every stack has its own run directory and ports, the tests that share a
module's stack run together on one worker, and the notifications of every
stack are checked once all workers are done."""
import os
import re
import shutil
import tempfile
import traceback

import pytest
from _pytest.reports import TestReport

from zogtest import Stack
from zogtest.notifications import NotificationFolder, load_mib
from zogtest.stack import LIBFAKETIME

# Module-scoped fixtures that hold running stacks: the tests of a module that
# use the same ones run on one worker, so that the module brings each up once.
MODULE_STACK_FIXTURES = {"stack", "bare_host", "module_stack_factory", "host"}  # host: sim/tests


def _run_dir(name):
    # Unix socket paths under the run directory must stay within 107 bytes,
    # so run directories live directly under /tmp rather than in tmp_path.
    name = re.sub(r"[^\w.-]", "_", name.rsplit("/", 1)[-1])
    return tempfile.mkdtemp(prefix=f"zog-{name[:20]}-", dir="/tmp")


def _finish(stack, request, serves_our_mibs=True):
    stack.down()
    if serves_our_mibs:
        request.config.zog_notifications.keep(stack, request.node.nodeid)
    if not os.environ.get("ZOG_KEEP_RUNS"):
        shutil.rmtree(stack.dir, ignore_errors=True)


@pytest.fixture(scope="module")
def stack(request):
    """One running stack on the default model, shared by a test module."""
    running = Stack(_run_dir(request.module.__name__.rsplit(".", 1)[-1]))
    try:
        yield running.up()
    finally:
        _finish(running, request)


def _stacks_made(request):
    """Makes stacks: make(model="no-driver.json", agent=False, agent_args=()).
    serves_our_mibs=False keeps a stack's notifications out of the suite-wide
    MIB check (a stack that runs a test-only sub-agent instead of the agent).
    Brings them down after the fixture's scope."""
    made = []

    def make(model="default.json", agent=True, agent_args=(), serves_our_mibs=True):
        fresh = Stack(_run_dir(request.node.name), model, agent, agent_args)
        made.append((fresh, serves_our_mibs))
        return fresh.up()

    yield make
    for fresh, serves_our_mibs in made:
        _finish(fresh, request, serves_our_mibs)


@pytest.fixture
def stack_factory(request):
    """Fresh stacks for one test (see _stacks_made)."""
    yield from _stacks_made(request)


@pytest.fixture(scope="module")
def module_stack_factory(request):
    """Stacks shared by a module's cases that change only how the virtual host
    answers, and set it back after each case (see _stacks_made)."""
    yield from _stacks_made(request)


@pytest.fixture
def clocked_stack_factory(stack_factory, tmp_path):
    """clocked_stack_factory(ready, prepare=None, model="default.json"): a fresh
    stack whose agent runs on a clock the test moves forward (see
    Stack.start_clocked_agent)."""
    if not os.path.exists(LIBFAKETIME):
        pytest.skip("libfaketime is not installed")

    def make(ready, prepare=None, model="default.json"):
        host = stack_factory(model=model, agent=False)
        return host.start_clocked_agent(tmp_path / f"agent-clock-{host.dir.name}", ready, prepare)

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
        _finish(host, request)


# ---- parallel runs -------------------------------------------------------------

def pytest_configure(config):
    config.addinivalue_line(
        "markers", "runs_long: waits a minute or more on the agent's own pauses; "
                   "scheduled first, so that a parallel run ends sooner")
    shared = getattr(config, "workerinput", {}).get("zog_notifications")
    # The process that made the folder checks it: the controller of a
    # parallel run, or the only process of a serial one.
    config.zog_checks_notifications = shared is None
    config.zog_notifications = NotificationFolder(shared) if shared else NotificationFolder.create()


@pytest.hookimpl(optionalhook=True)
def pytest_configure_node(node):
    """(xdist, controller) Every worker keeps its stacks' notifications in the controller's folder."""
    node.workerinput["zog_notifications"] = str(node.config.zog_notifications.path)


def pytest_collection_modifyitems(items):
    for item in items:
        shared = sorted(MODULE_STACK_FIXTURES & set(item.fixturenames))
        if shared:
            item.add_marker(pytest.mark.xdist_group(f"{item.module.__name__}:{'+'.join(shared)}"))
    # Stable: the rest keep their order.
    items.sort(key=lambda item: item.get_closest_marker("runs_long") is None)


# ---- notifications of every stack, for the suite-wide MIB check --------------

@pytest.fixture(scope="session")
def every_stacks_notifications_checked(request):
    """Asks for the check of every stack's notifications at the end of the run,
    once every stack is down (test_mib_conformance.py)."""
    request.config.zog_notifications.request_check()


def pytest_sessionfinish(session):
    if not session.config.zog_checks_notifications:
        return  # the controller checks, after every worker
    folder = session.config.zog_notifications
    try:
        if folder.check_requested():
            try:
                problems = folder.problems(load_mib())
            except Exception:  # a broken checker must fail the run, not pass it
                problems = [traceback.format_exc()]
            if problems:
                _report_suite_failure(session, "notifications received during the test run "
                                               "that do not match the MIBs:\n" + "\n".join(problems))
    finally:
        folder.remove()


def _report_suite_failure(session, text):
    """A failure of the run as a whole, reported like a test's teardown error."""
    path = "tests/integration/test_mib_conformance.py"
    name = "every stack's notifications"
    report = TestReport(nodeid=f"{path}::{name}", location=(path, None, name), keywords={},
                        outcome="failed", longrepr=text, when="teardown")
    session.config.hook.pytest_runtest_logreport(report=report)
    session.exitstatus = pytest.ExitCode.TESTS_FAILED
