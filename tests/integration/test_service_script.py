"""The host's service script, /etc/init.d/zoghelper, installed into the
virtual host's root with the rest of the install tree and run by busybox's
shell and applets (the host's own userland), drives the agent: start,
status, a second start, restart and stop seen at the master, and the
installer's two-word calls (an upgrade leaves the new binary running),
each logged to the host's syslog."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from zogtest import REPO, agent_path, wait_for
from zogtest.service import BUSYBOX, ServiceScript, host_applets

BUILD_DIR = Path(agent_path()).resolve().parent
NOT_RUNNING = 3

pytestmark = pytest.mark.skipif(not (BUILD_DIR / "CMakeCache.txt").exists(),
                                reason=f"the agent under test is not in a build tree: {BUILD_DIR}")


@pytest.fixture(scope="module")
def applets(tmp_path_factory):
    return host_applets(tmp_path_factory.mktemp("applets"))


@pytest.fixture
def service(stack_factory, applets):
    made = []

    def make(model="default.json"):
        host = stack_factory(model=model, agent=False)
        subprocess.run(["cmake", "--install", str(BUILD_DIR)], check=True, capture_output=True,
                       env=dict(os.environ, DESTDIR=str(host.host_root)))
        made.append(ServiceScript(host, applets))
        return made[-1]

    yield make
    for s in made:
        s.stop_leftovers()


def byes(host, since):
    return host.events.named("bye", since)


def replace_daemon(svc):
    """What an upgrade does to the daemon's file: a new file in its place
    (the running daemon keeps the old one)."""
    shutil.copyfile(svc.daemon, svc.daemon + ".new")
    os.chmod(svc.daemon + ".new", 0o755)
    os.replace(svc.daemon + ".new", svc.daemon)


def test_start_status_restart_and_stop(service):
    svc = service()
    host = svc.host
    # A pid file left from another boot whose pid now belongs to another
    # program is not a running daemon.
    svc.pidfile.parent.mkdir(parents=True, exist_ok=True)
    svc.pidfile.write_text(f"{os.getpid()}\n")
    assert svc.run("status").returncode == NOT_RUNNING

    since = host.events.mark()
    started = svc.run("start")
    assert started.returncode == 0, started.stdout + started.stderr
    pid = svc.recorded_pid()
    assert f"started (pid {pid})" in started.stdout
    session = host.wait_started(since)
    assert svc.daemons() == [pid]
    assert os.getsid(pid) == pid          # detached: a session of its own
    status = svc.run("status")
    assert (status.returncode, status.stdout.strip()) == (0, f"zoghelper: running (pid {pid})")

    again = svc.run("start")
    assert again.returncode == 0 and "already running" in again.stdout
    assert svc.daemons() == [pid] and svc.recorded_pid() == pid

    since = host.events.mark()
    restarted = svc.run("restart")
    assert restarted.returncode == 0, restarted.stdout + restarted.stderr
    new_pid = svc.recorded_pid()
    assert new_pid != pid and svc.daemons() == [new_pid]
    assert [e["session"] for e in byes(host, since)] == [session]
    session = host.wait_started(since)

    since = host.events.mark()
    stopped = svc.run("stop")
    assert stopped.returncode == 0, stopped.stdout + stopped.stderr
    assert f"stopped (pid {new_pid})" in stopped.stdout
    assert svc.daemons() == [] and not svc.pidfile.exists()
    # The clean exit: the agent closed its AgentX session (the master drops
    # its registrations), said goodbye, and the session ended.
    assert host.events.named("agentx-in", since, session=session, type_name="Close")
    assert [e["session"] for e in byes(host, since)] == [session]
    assert host.events.named("session-end", since, session=session, reason="bye")
    assert any("zoghelper has shutdown." in e.text for e in host.syslog())
    assert svc.run("status").returncode == NOT_RUNNING
    assert svc.run("stop").returncode == 0
    # What the script did is in the host's syslog, as the daemon facility.
    lines = [(e.facility, e.priority, e.text) for e in svc.script_lines()]
    for text in (f"started (pid {pid})", f"started (pid {new_pid})", f"stopped (pid {new_pid})"):
        assert ("daemon", "info", text) in lines, text


@pytest.mark.parametrize("steps", [["stop upgrade", "start upgrade"], ["start upgrade"]],
                         ids=["stop-then-start", "start-alone"])
def test_an_upgrade_leaves_the_new_binary_running(service, steps):
    """The installer replaces the package's files between its calls; with or
    without "stop upgrade" first, "start upgrade" ends the old daemon cleanly
    and starts the file that now lies at the daemon's path."""
    svc = service()
    host = svc.host
    since = host.events.mark()
    installed = svc.run("start", "install")
    assert installed.returncode == 0, installed.stdout + installed.stderr
    old_pid = svc.recorded_pid()
    session = host.wait_started(since)

    since = host.events.mark()
    if steps[0] == "stop upgrade":
        stopped = svc.run("stop", "upgrade")
        assert stopped.returncode == 0 and svc.daemons() == []
    replace_daemon(svc)
    upgraded = svc.run("start", "upgrade")
    assert upgraded.returncode == 0, upgraded.stdout + upgraded.stderr
    new_pid = svc.recorded_pid()
    assert new_pid != old_pid and svc.daemons() == [new_pid]
    assert svc.runs_the_installed_file(new_pid)
    assert [e["session"] for e in byes(host, since)] == [session]
    host.wait_started(since)
    assert ("daemon", "info", "start upgrade (the host's installer)") in \
        [(e.facility, e.priority, e.text) for e in svc.script_lines()]


def test_install_and_remove_calls(service):
    svc = service()
    host = svc.host
    # Nothing runs yet: the removal of a package whose daemon is stopped.
    assert svc.run("stop", "remove").returncode == 0

    since = host.events.mark()
    installed = svc.run("start", "install")
    assert installed.returncode == 0, installed.stdout + installed.stderr
    pid = svc.recorded_pid()
    session = host.wait_started(since)
    assert svc.daemons() == [pid]

    since = host.events.mark()
    removed = svc.run("stop", "remove")
    assert removed.returncode == 0, removed.stdout + removed.stderr
    assert f"stopped (pid {pid})" in removed.stdout
    assert svc.daemons() == [] and not svc.pidfile.exists()
    assert [e["session"] for e in byes(host, since)] == [session]


def test_a_daemon_that_may_not_run_here_fails_the_start_but_not_the_install(service):
    svc = service("no-driver.json")
    started = svc.run("start")
    assert started.returncode == 1
    assert "exited at start-up" in started.stdout
    assert not svc.pidfile.exists() and svc.daemons() == []
    wait_for(lambda: any("Missing mpx driver" in e.text for e in svc.host.syslog()), 10,
             what="the driver gate's message")
    assert svc.run("status").returncode == NOT_RUNNING
    # The host still takes the package; why nothing runs is in syslog.
    installed = svc.run("start", "install")
    assert installed.returncode == 0 and svc.daemons() == []
    assert ("daemon", "err", "exited at start-up; see the host's syslog (ident zoghelpr)") in \
        [(e.facility, e.priority, e.text) for e in svc.script_lines()]


@pytest.mark.parametrize("words", [[], ["reload"], ["start", "bogus"], ["stop", "install"],
                                   ["start", "install", "now"]],
                         ids=lambda words: " ".join(words) or "none")
def test_unknown_calls_are_refused(words):
    script = REPO / "install" / "etc" / "init.d" / "zoghelper"
    refused = subprocess.run([BUSYBOX, "sh", str(script), *words], capture_output=True,
                             text=True, timeout=10)
    assert refused.returncode == 2 and "usage:" in refused.stderr
