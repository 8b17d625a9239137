"""Where everything of one virtual host lives inside its run directory."""
import os

SIM_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO_DIR = os.path.dirname(SIM_DIR)

# Channel devices of the management-processor driver, and its presence node.
CHANNEL_DIR = "vmfs/devices/char/vmkdriver"
CHANNEL_PREFIX = "zqmpx-d0ccb"
CHANNEL_COUNT = 16
PRESENCE_NODE = "vmfs/devices/zqmpx-d0ccb0"

# Where CMake puts the small shared libraries the host root gets
# (cmake/sim_libraries.cmake): beside the agent binary of the run.
DEFAULT_BUILD_DIR = os.path.join(REPO_DIR, "build")
SIM_LIBS = "sim-libs"

# sun_path holds 108 bytes with its terminating zero. Device nodes are bound
# at any length (devices.py); the other sockets of a run must fit.
UNIX_PATH_MAX = 107


class RunDir:
    def __init__(self, path):
        self.path = os.path.abspath(path)

    def file(self, name):
        return os.path.join(self.path, name)

    @property
    def root(self):
        return self.file("root")

    def host_path(self, host_path):
        """Maps an absolute host path ("/dev/log") under the host root."""
        return os.path.join(self.root, host_path.lstrip("/"))

    def channel_path(self, index):
        return os.path.join(self.root, CHANNEL_DIR, f"{CHANNEL_PREFIX}{index}")

    model = property(lambda self: self.file("model.json"))
    syslog = property(lambda self: self.file("syslog.log"))
    events = property(lambda self: self.file("mpx-events.jsonl"))
    traps = property(lambda self: self.file("traps.log"))   # named, for people
    trap_records = property(lambda self: self.file("traps.numeric.log"))   # for programs
    control = property(lambda self: self.file("ctl.sock"))
    agentx = property(lambda self: self.file("agentx.sock"))
    state = property(lambda self: self.file("state.json"))
    sim_pid = property(lambda self: self.file("sim.pid"))
    agent_pid = property(lambda self: self.file("agent.pid"))
    sim_log = property(lambda self: self.file("sim.log"))
    agent_log = property(lambda self: self.file("agent.log"))
    snmpd_log = property(lambda self: self.file("snmpd.log"))
    sim_libs_record = property(lambda self: self.file("sim-libs.path"))

    def sim_libs_dir(self):
        """The build's sim-libs folder that `up` recorded for this run."""
        try:
            with open(self.sim_libs_record, encoding="utf-8") as f:
                return f.read().strip()
        except OSError:
            return os.path.join(DEFAULT_BUILD_DIR, SIM_LIBS)

    def record_sim_libs_dir(self, agent, sim_libs=None):
        """Records `sim_libs`, or else the sim-libs folder of the build `agent`
        (a binary path, or "none") is in."""
        if not sim_libs:
            build = DEFAULT_BUILD_DIR if agent == "none" else os.path.dirname(os.path.abspath(agent))
            sim_libs = os.path.join(build, SIM_LIBS)
        with open(self.sim_libs_record, "w", encoding="utf-8") as f:
            f.write(os.path.abspath(sim_libs) + "\n")

    def unix_socket_paths(self):
        yield self.control
        yield self.agentx
        yield self.host_path("/dev/log")

    def check_socket_paths(self):
        for path in self.unix_socket_paths():
            if len(os.fsencode(path)) > UNIX_PATH_MAX:
                raise ValueError(
                    f"run directory {self.path} is too deep: the unix socket path {path} "
                    f"exceeds {UNIX_PATH_MAX} bytes; choose a shorter --dir")
