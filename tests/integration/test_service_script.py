"""The host's service script, /etc/init.d/zoghelper, installed into the
virtual host's root with the rest of the install tree and run by busybox's
shell and applets (the host's own userland), drives the agent: start,
status, a second start, restart and stop, seen at the master."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from zogtest import REPO, agent_path, wait_for

BUILD_DIR = Path(agent_path()).resolve().parent
BUSYBOX = shutil.which("busybox")
NOT_RUNNING = 3

pytestmark = pytest.mark.skipif(not (BUILD_DIR / "CMakeCache.txt").exists(),
                                reason=f"the agent under test is not in a build tree: {BUILD_DIR}")


@pytest.fixture(scope="module")
def applets(tmp_path_factory):
    """A folder of busybox's applets, first on the script's PATH."""
    assert BUSYBOX, "busybox is not installed (tools/setup installs it)"
    folder = tmp_path_factory.mktemp("applets")
    subprocess.run([BUSYBOX, "--install", "-s", str(folder)], check=True)
    return folder


class Service:
    def __init__(self, host, applets):
        self.host = host
        subprocess.run(["cmake", "--install", str(BUILD_DIR)], check=True, capture_output=True,
                       env=dict(os.environ, DESTDIR=str(host.host_root)))
        self.script = host.host_path("/etc/init.d/zoghelper")
        self.daemon = str(host.host_path("/opt/zoghelpr/bin/zoghelper"))
        self.pidfile = host.host_path("/var/run/zoghelper.pid")
        self.env = dict(host.agent_environment(), PATH=f"{applets}:{os.environ['PATH']}")

    def run(self, verb):
        return subprocess.run([BUSYBOX, "sh", str(self.script), verb], env=self.env,
                              capture_output=True, text=True, timeout=120)

    def recorded_pid(self):
        return int(self.pidfile.read_text())

    def daemons(self):
        """Pids of every process running the installed daemon."""
        found = []
        for entry in Path("/proc").iterdir():
            try:
                argv = (entry / "cmdline").read_bytes().split(b"\0")
                state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
            except (OSError, IndexError):
                continue
            if argv[0].decode(errors="replace") == self.daemon and state not in "ZX":
                found.append(int(entry.name))
        return found

    def stop_leftovers(self):
        for pid in self.daemons():
            os.kill(pid, 9)


@pytest.fixture
def service(stack_factory, applets):
    made = []

    def make(model="default.json"):
        made.append(Service(stack_factory(model=model, agent=False), applets))
        return made[-1]

    yield make
    for s in made:
        s.stop_leftovers()


def byes(host, since):
    return host.events.named("bye", since)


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


def test_a_daemon_that_may_not_run_here_fails_the_start(service):
    svc = service("no-driver.json")
    started = svc.run("start")
    assert started.returncode == 1
    assert "exited at start-up" in started.stdout
    assert not svc.pidfile.exists() and svc.daemons() == []
    wait_for(lambda: any("Missing mpx driver" in e.text for e in svc.host.syslog()), 10,
             what="the driver gate's message")
    assert svc.run("status").returncode == NOT_RUNNING


def test_unknown_verbs_are_refused():
    script = REPO / "install" / "etc" / "init.d" / "zoghelper"
    for verb in ([], ["reload"]):
        refused = subprocess.run([BUSYBOX, "sh", str(script), *verb], capture_output=True,
                                 text=True, timeout=10)
        assert refused.returncode == 2 and "usage:" in refused.stderr, verb
