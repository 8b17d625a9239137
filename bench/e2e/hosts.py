"""The systems the benchmark measures: a virtual host with one sub-agent
behind the real master (the daemon, the reference sub-agent, the daemon
under valgrind), and a native snmpd with its own modules."""
import math
import os
import platform
import socket
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "integration"))

from zogtest import ENTERPRISE, Stack, wait_for  # noqa: E402  (the integration harness)
import host_commands  # noqa: E402
from wire import GET, Manager  # noqa: E402

LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
# With its cache at 0 s libfaketime reads the offset file again at the first
# clock reading of each new second of real time (it compares whole seconds:
# a cache of 1 s can take 2 s to see a change).
CLOCK_CACHE_SECONDS = 0
# After the second that follows a clock move has begun.
CLOCK_MARGIN_SECONDS = 0.05
# The agent's loop runs one of its periodic steps per pass (NIC links, SAS,
# IDE, FC, NVMe, microSD, memory and entity XML): passes of this many wake
# every step once, with a margin for a pass under way.
PERIODIC_STEPS = 7
WAKING_PASSES = 2 * PERIODIC_STEPS
# Served by the agent without a table or a load: the host group's revision.
WAKING_OID = f"1.3.6.1.4.1.{ENTERPRISE}.11.1.1.0"
# Every sub-agent runs without address-space randomization: with it, the
# pages the kernel maps around each page fault of a mapped file move with
# the random load addresses, and RSS after start-up varies by 0.15 MiB and
# more from run to run; without it, a build's figure is the same every run.
FIXED_LAYOUT = ["setarch", platform.machine(), "-R"]


class AgentHost:
    """A virtual host whose sub-agent runs on a clock the benchmark can move.

    Every sub-agent measured side by side runs with the same clock library
    preloaded and the same fixed layout, so their cost is on both sides of a
    ratio.
    """

    def __init__(self, workdir, name, model, command, sim_libs, register_timeout=90):
        self.dir = Path(workdir) / name
        self.dir.mkdir(parents=True)
        self.stack = Stack(str(self.dir), model, agent=False, sim_libs=str(sim_libs))
        self.command = FIXED_LAYOUT + [str(c) for c in command]
        self.register_timeout = register_timeout
        self.clock_file = self.dir / "agent-clock"
        self.clock_offset = 0
        self.agent = None
        self.commands = host_commands.CommandLog(self.dir / "host-commands.log",
                                                 self.dir / "root")

    def __enter__(self):
        return self.up()

    def __exit__(self, *exc):
        self.down()

    def up(self):
        self.stack.up()
        host_commands.install(self.stack.host_root, self.commands.path)
        self.clock_file.write_text("+0\n")
        environment = dict(self.stack.agent_environment(), LD_PRELOAD=LIBFAKETIME,
                           FAKETIME_TIMESTAMP_FILE=str(self.clock_file),
                           FAKETIME_CACHE_DURATION=str(CLOCK_CACHE_SECONDS), NO_FAKE_STAT="1")
        self.stack.agent_environment = lambda: environment
        self.stack.agent_binary = self.command[0]
        since = self.stack.events.mark()
        self.agent = self.stack.start_agent(*self.command[1:])
        # The coldStart goes out after the last registration.
        wait_for(lambda: self.stack.events.named("agentx-notify", since), self.register_timeout,
                 what=f"the coldStart of {self.command[-1]}")
        return self

    def down(self):
        self.stack.down()

    @property
    def address(self):
        return self.stack.env["SNMP_AGENT"]

    @property
    def community(self):
        return self.stack.env["SNMP_COMMUNITY"]

    @property
    def pid(self):
        return self.agent.pid

    @property
    def events(self):
        return self.stack.events

    def move_clock(self, seconds):
        """Moves the sub-agent's clock on; returns once every reading of the
        agent's clock shows the move (the clock library has read the offset
        file again from the start of the next second of real time on)."""
        self.clock_offset += seconds
        staged = self.clock_file.with_suffix(".new")
        staged.write_text(f"+{self.clock_offset}\n")
        os.replace(staged, self.clock_file)   # a reader sees the old offset or the new, never none
        written = time.time()
        time.sleep(math.floor(written) + 1 - written + CLOCK_MARGIN_SECONDS)

    def run_periodic_steps(self):
        """Returns once every periodic step of the agent's loop has run on
        its clock as it is now: each GET of a scalar is one pass of the loop
        (as its one-second timer would make on an idle agent), and a step's
        host commands finish within its pass."""
        client = Manager(self.address, self.community, timeout=30)
        try:
            for _ in range(WAKING_PASSES):
                client.request(GET, WAKING_OID)
        finally:
            client.close()

    def registered_subtrees(self):
        return [e["subtree"] for e in self.events.named("agentx-register")]

    def status(self):
        """/proc/PID/status as a dict of its first words (kB values as ints)."""
        fields = {}
        for line in Path(f"/proc/{self.pid}/status").read_text().splitlines():
            key, _, value = line.partition(":")
            words = value.split()
            fields[key] = int(words[0]) if words and words[0].isdigit() else value.strip()
        return fields

    def cpu_seconds(self):
        """(own CPU, CPU of reaped children) in seconds."""
        fields = Path(f"/proc/{self.pid}/stat").read_text().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        own = (int(fields[11]) + int(fields[12])) / ticks
        children = (int(fields[13]) + int(fields[14])) / ticks
        return own, children


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class NativeSnmpd:
    """snmpd with its default modules on a loopback port of its own."""

    COMMUNITY = "zognative"

    def __init__(self, workdir):
        self.dir = Path(workdir) / "native"
        self.dir.mkdir(parents=True)
        self.port = free_udp_port()
        self.proc = None

    def __enter__(self):
        config = self.dir / "snmpd.conf"
        config.write_text(f"rocommunity {self.COMMUNITY} 127.0.0.1\n")
        environment = dict(os.environ, SNMP_PERSISTENT_DIR=str(self.dir))
        self.proc = subprocess.Popen(
            ["snmpd", "-f", "-Lf", str(self.dir / "snmpd.log"), "-C", "-c", str(config),
             f"udp:127.0.0.1:{self.port}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=environment, start_new_session=True)
        wait_for(self._answers, 30, interval=0.3, what="the native snmpd")
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    @property
    def address(self):
        return f"udp:127.0.0.1:{self.port}"

    def _answers(self):
        done = subprocess.run(["snmpget", "-v2c", "-c", self.COMMUNITY, "-t", "1", "-r", "0",
                               "-m", "", self.address, "1.3.6.1.2.1.1.3.0"],
                              capture_output=True, text=True)
        return done.returncode == 0 or None
