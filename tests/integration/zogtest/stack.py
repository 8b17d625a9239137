"""One virtual host with its master, trap receiver and (optionally) the agent,
driven through sim/zog-sim."""
import json
import os
import shlex
import signal
import socket
import subprocess
import uuid
from pathlib import Path

from .logs import MpxEvents, read_syslog, read_traps
from .snmp import SnmpClient, SnmpError
from .wait import wait_for

REPO = Path(__file__).resolve().parents[3]
ZOG_SIM = REPO / "sim" / "zog-sim"
MODELS = REPO / "sim" / "models"
PYTHON = "/usr/bin/python3"
ENTERPRISE = int(os.environ.get("ZOG_ENTERPRISE_NUMBER", "32473"))
AGENT_STOP_TIMEOUT = 60
LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
SYSLOG_SYNC_IDENT = "zogtest-sync"
COLD_START = "1.3.6.1.6.3.1.1.5.1"


def mib_dirs():
    """The agent's MIB modules, and the standard base modules when the MIB setup fetched them."""
    dirs = [REPO / "mibs", REPO / "build" / "mib-base" / "mibs"]
    return [str(d) for d in dirs if d.is_dir()]


def agent_path():
    return os.environ.get("ZOG_AGENT") or str(REPO / "build" / "zoghelper")


def resolved_model(name):
    """A model of sim/models as the virtual host runs it: its base merged in."""
    import sys
    if str(REPO / "sim") not in sys.path:
        sys.path.insert(0, str(REPO / "sim"))
    from zogsim.model import load_model
    return load_model(str(MODELS / name))


class Stack:
    def __init__(self, directory, model="default.json", agent=True, agent_args=(), sim_libs=None):
        self.dir = Path(directory)
        self.model = str(MODELS / model) if "/" not in model else model
        self.agent_binary = agent_path()
        self.with_agent = agent
        self.agent_args = list(agent_args)
        self.sim_libs = sim_libs   # the stand-in libraries' folder, when not the agent's build's
        self.env = {}
        self.snmp = None
        self.events = MpxEvents(str(self.dir / "mpx-events.jsonl"))
        self._agents = []

    # ---- life ----------------------------------------------------------------

    def up(self):
        command = [PYTHON, str(ZOG_SIM), "up", "--dir", str(self.dir), "--model", self.model,
                   "--agent", self.agent_binary if self.with_agent else "none"]
        for arg in self.agent_args:
            command.append(f"--agent-arg={arg}")
        if self.sim_libs:
            command.append(f"--sim-libs={self.sim_libs}")
        done = subprocess.run(command, capture_output=True, text=True, timeout=180)
        if done.returncode != 0:
            raise RuntimeError(f"zog-sim up failed:\n{done.stderr}")
        for line in done.stdout.splitlines():
            key, _, value = line.partition("=")
            self.env[key] = shlex.split(value)[0] if value else ""
        self.snmp = SnmpClient(self.env["SNMP_AGENT"], self.env["SNMP_COMMUNITY"],
                               self.env["SNMP_RW_COMMUNITY"], mib_dirs())
        return self

    def down(self):
        self.stop_agents()
        subprocess.run([PYTHON, str(ZOG_SIM), "down", "--dir", str(self.dir)],
                       capture_output=True, text=True, timeout=180)

    # ---- where things are ----------------------------------------------------

    @property
    def host_root(self):
        return Path(self.env.get("HOST_ROOT", self.dir / "root"))

    def host_path(self, path):
        return self.host_root / path.lstrip("/")

    def traps(self):
        return read_traps(self.env.get("TRAP_RECORDS", str(self.dir / "traps.numeric.log")))

    def syslog(self):
        """The virtual syslog's entries, with everything sent to it before the call.

        The virtual host writes a message when its reactor comes round to
        the socket, which on a loaded machine can be well after an agent has
        logged it, or exited; a message of our own sent first and waited for
        comes after all of those (a datagram socket keeps arrival order)."""
        path = self.env.get("SYSLOG", str(self.dir / "syslog.log"))
        self._sync_syslog(path)
        return [e for e in read_syslog(path) if e.ident != SYSLOG_SYNC_IDENT]

    def _sync_syslog(self, path):
        socket_path = self.host_path("/dev/log")
        if not socket_path.is_socket():
            return  # the virtual host is down: its file is complete
        token = f"{SYSLOG_SYNC_IDENT}: {uuid.uuid4().hex}"
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
            s.sendto(f"<15>{token}".encode(), str(socket_path))

        def written():
            try:
                with open(path, errors="replace") as f:
                    return token in f.read()
            except FileNotFoundError:
                return False
        wait_for(written, 30, interval=0.02, what="the virtual syslog to catch up")

    def agent_pid(self):
        return int(self.env["AGENT_PID"]) if self.env.get("AGENT_PID") else None

    # ---- control -------------------------------------------------------------

    def ctl(self, verb, *args):
        done = subprocess.run([PYTHON, str(ZOG_SIM), "ctl", "--dir", str(self.dir), verb, *args],
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise RuntimeError(f"zog-sim ctl {verb} failed: {done.stderr.strip()}")
        return json.loads(done.stdout) if done.stdout.strip() else None

    # ---- the agent, run by the test itself -----------------------------------

    def agent_environment(self):
        return dict(os.environ, ZOG_HOST_ROOT=str(self.host_root))

    def start_clocked_agent(self, clock_file, ready, prepare=None):
        """Starts the agent of a stack brought up without one on a clock the
        test moves forward (move_clock(seconds)); `prepare(self)` changes the
        host before the agent starts, `ready(self)` waits, once the agent is
        up, until what the test reads is served."""
        if prepare:
            prepare(self)
        self.use_movable_clock(clock_file)
        since = self.events.mark()
        self.start_agent()
        self.wait_started(since)
        ready(self)
        return self

    def use_movable_clock(self, offset_file):
        """Agents started from now on run on a clock that move_clock() moves
        forward (libfaketime), so cache time-outs and scan intervals come round
        without waiting; file times stay the host's."""
        offset_file.write_text("+0\n")
        environment = dict(self.agent_environment(), LD_PRELOAD=LIBFAKETIME,
                           FAKETIME_TIMESTAMP_FILE=str(offset_file), FAKETIME_NO_CACHE="1",
                           NO_FAKE_STAT="1")
        # A sanitizer build of the agent accepts the preloaded clock after its
        # runtime. Its allocator reads the monotonic clock when it first maps
        # memory for a size class, only to pace returning memory to the
        # system; under libfaketime that read can re-enter the clock's own
        # start-up, whose failed dlsym allocates in the class being mapped,
        # and the agent hangs before main. With the returns off it never
        # reads the clock.
        options = environment.get("ASAN_OPTIONS", "")
        environment["ASAN_OPTIONS"] = ((options + ":" if options else "") +
                                       "verify_asan_link_order=0:"
                                       "allocator_release_to_os_interval_ms=-1")
        self.agent_environment = lambda: environment
        self.clock_offset = 0
        self._clock_file = offset_file

    def move_clock(self, seconds):
        self.clock_offset += seconds
        self._clock_file.write_text(f"+{self.clock_offset}\n")

    def run_agent(self, *args, timeout=60):
        """Runs the agent to its end; returns the CompletedProcess (text output)."""
        return subprocess.run([self.agent_binary, *args], capture_output=True, text=True,
                              errors="replace", env=self.agent_environment(), cwd=self.dir,
                              timeout=timeout)

    def start_agent(self, *args):
        agent = AgentProcess(self, args)
        self._agents.append(agent)
        return agent

    def stop_agents(self):
        """Stops the agents the test started (SIGTERM, then SIGKILL)."""
        for agent in self._agents:
            agent.stop()

    # ---- waiting on the session ----------------------------------------------

    def wait_registered(self, since=0, timeout=90):
        """Waits for a session started after `since` whose registrations succeeded;
        returns the session number."""
        def registered():
            for session in self.events.sessions(since):
                if self.events.named("agentx-register-result", since, session=session, error=0):
                    return session
            return None
        return wait_for(registered, timeout, what="a registered AgentX session")

    def wait_started(self, since=0, timeout=90):
        """Waits for an agent started after `since` to have registered every
        group: its coldStart follows the last registration. Returns the
        session number."""
        def cold_start():
            notify = self.events.last("agentx-notify", since, trap_oid=COLD_START)
            return notify["session"] if notify else None
        return wait_for(cold_start, timeout, what="the agent's coldStart after its registrations")

    def wait_serving(self, oid, timeout=30):
        """Waits until a GET of `oid` through the master returns a value."""
        def answers():
            try:
                vb = self.snmp.get(oid, timeout=2, retries=0)[0]
            except SnmpError:
                return None
            return vb if vb.type not in ("noSuchObject", "noSuchInstance") else None
        return wait_for(answers, timeout, interval=0.5, what=f"an answer for {oid}")


class AgentProcess:
    """An agent started by a test; its output goes to files in the run directory."""

    def __init__(self, stack, args):
        n = len(stack._agents) + 1
        self.stdout_path = stack.dir / f"agent-{n}.out"
        self.stderr_path = stack.dir / f"agent-{n}.err"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen([stack.agent_binary, *args], stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err, env=stack.agent_environment(),
                                         cwd=stack.dir, start_new_session=True)

    @property
    def pid(self):
        return self.proc.pid

    def terminate(self, timeout=AGENT_STOP_TIMEOUT, signum=signal.SIGTERM):
        """SIGTERM (or `signum`), then the exit status."""
        self.proc.send_signal(signum)
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(AGENT_STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def stdout(self):
        return self.stdout_path.read_text(errors="replace")

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")
