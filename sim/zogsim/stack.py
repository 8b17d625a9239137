"""`up` and `down`: start and stop one virtual host with its agent."""
import io
import json
import os
import shlex
import signal
import subprocess
import sys
import time

from . import hostroot
from .model import load_model, save_model
from .rundir import REPO_DIR, SIM_DIR, RunDir

ZOG_SIM = os.path.join(SIM_DIR, "zog-sim")
DEFAULT_MODEL = os.path.join(SIM_DIR, "models", "default.json")
DEFAULT_AGENT = os.path.join(REPO_DIR, "build", "zoghelper")
PYTHON = "/usr/bin/python3"
READY_TIMEOUT = 30.0
REGISTER_TIMEOUT = 90.0
AGENT_STOP_TIMEOUT = 45.0  # BYE may wait 30 s, shutdown sleeps 2 s
SIM_STOP_TIMEOUT = 20.0
RUN_FILES = ["mpx-events.jsonl", "syslog.log", "traps.log", "traps.numeric.log", "state.json",
             "sim.log", "agent.log", "snmpd.log", "snmpd.out", "snmptrapd.out",
             "snmptrapd-names.out"]


class StackError(Exception):
    pass


# ---- processes we started, and only those --------------------------------

def _start_time(pid):
    """Start time of a live (non-zombie) process, or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return None if fields[0] in ("Z", "X") else fields[19]


def _write_pidfile(path, process, argv):
    with open(path, "w") as f:
        json.dump({"pid": process.pid, "start_time": _start_time(process.pid), "argv": argv}, f)


def _read_pidfile(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def _alive(record):
    if record is None or record.get("start_time") is None:
        return False
    return _start_time(record["pid"]) == record["start_time"]


def _stop(record, timeout):
    """Stops the recorded process with SIGTERM, then SIGKILL; True if it was running."""
    if not _alive(record):
        return False
    os.kill(record["pid"], signal.SIGTERM)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not _alive(record):
            return True
        time.sleep(0.1)
    os.kill(record["pid"], signal.SIGKILL)
    while _alive(record):
        time.sleep(0.05)
    return True


def _spawn(argv, log_path, env=None, cwd=None):
    with open(log_path, "ab") as log:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, env=env, cwd=cwd,
                                start_new_session=True)


def _tail(path, lines=25):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return "(none)\n"


def _failure_report(rundir):
    parts = []
    for name in ("agent.log", "syslog.log", "mpx-events.jsonl", "snmpd.log", "sim.log"):
        parts.append(f"---- {rundir.file(name)} (tail)\n{_tail(rundir.file(name))}")
    return "".join(parts)


# ---- waiting -------------------------------------------------------------

def _wait_ready(rundir, sim):
    deadline = time.monotonic() + READY_TIMEOUT
    while time.monotonic() < deadline:
        if sim.poll() is not None:
            raise StackError(f"the simulator exited with status {sim.returncode}")
        try:
            with open(rundir.state) as f:
                state = json.load(f)
            if state.get("ready"):
                return state
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    raise StackError(f"the simulator was not ready within {READY_TIMEOUT:.0f} s")


def _read_events(path, offset):
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            data = f.read()
    except OSError:
        return [], offset
    end = data.rfind(b"\n") + 1
    events = [json.loads(line) for line in data[:end].splitlines() if line.strip()]
    return events, offset + end


def wait_registered(rundir, agent, timeout=REGISTER_TIMEOUT):
    """Waits until the agent has registered every group at the master.

    The agent sends its coldStart once its last registration has been
    answered, so the Notify is the sign; a pause in the AgentX traffic is
    not (one group's start-up can run host commands for seconds on a loaded
    machine before the next group registers)."""
    deadline = time.monotonic() + timeout
    offset = 0
    while time.monotonic() < deadline:
        events, offset = _read_events(rundir.events, offset)
        if any(e["event"] == "agentx-notify" for e in events):
            return
        if agent.poll() is not None:
            raise StackError(f"the agent exited with status {agent.returncode} before registering")
        time.sleep(0.1)
    raise StackError(f"the agent did not register at the master within {timeout:.0f} s")


# ---- up and down ---------------------------------------------------------

def agent_env(rundir):
    return dict(os.environ, ZOG_HOST_ROOT=rundir.root)


def up(directory, model_path=None, agent=None, agent_args=(), out=sys.stdout, sim_libs=None):
    rundir = RunDir(directory)
    rundir.check_socket_paths()
    os.makedirs(rundir.path, exist_ok=True)
    if _alive(_read_pidfile(rundir.sim_pid)):
        raise StackError(f"a virtual host is already up in {rundir.path}")
    agent = DEFAULT_AGENT if agent is None else agent
    if agent != "none" and not os.access(agent, os.X_OK):
        raise StackError(f"no agent binary at {agent} (build first, or pass --agent none)")
    for name in RUN_FILES:
        if os.path.exists(rundir.file(name)):
            os.unlink(rundir.file(name))
    model = load_model(model_path or DEFAULT_MODEL)
    save_model(model, rundir.model)
    rundir.record_sim_libs_dir(agent, sim_libs)
    hostroot.lay_out(rundir, model)

    sim_argv = [PYTHON, ZOG_SIM, "serve", "--dir", rundir.path]
    sim = _spawn(sim_argv, rundir.sim_log)
    _write_pidfile(rundir.sim_pid, sim, sim_argv)
    try:
        state = _wait_ready(rundir, sim)
        lines = {
            "SNMP_AGENT": f"udp:127.0.0.1:{state['snmp_port']}",
            "SNMP_COMMUNITY": state["community"],
            "SNMP_RW_COMMUNITY": state["rw_community"],
            "HOST_ROOT": rundir.root,
            "TRAP_LOG": rundir.traps,
            "TRAP_RECORDS": rundir.trap_records,
            "SYSLOG": rundir.syslog,
            "MPX_EVENTS": rundir.events,
            "SIM_DIR": rundir.path,
            "SIM_PID": str(sim.pid),
        }
        if agent != "none":
            agent_argv = [agent] + list(agent_args)
            process = _spawn(agent_argv, rundir.agent_log, env=agent_env(rundir), cwd=rundir.path)
            _write_pidfile(rundir.agent_pid, process, agent_argv)
            wait_registered(rundir, process)
            lines.update(AGENT_PID=str(process.pid), AGENT_LOG=rundir.agent_log)
    except (StackError, OSError) as e:
        report = _failure_report(rundir)
        down(directory, out=io.StringIO())
        raise StackError(f"{e}\n{report}") from None
    for key, value in lines.items():
        out.write(f"{key}={shlex.quote(value)}\n")
    out.flush()


def _stop_leftover_daemons(rundir):
    """The simulator's daemons die with it; this covers a simulator killed hard."""
    try:
        with open(rundir.state) as f:
            state = json.load(f)
    except (OSError, ValueError):
        return
    for key in ("snmpd_pid", "snmptrapd_pid", "snmptrapd_names_pid"):
        pid = state.get(key)
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except (OSError, TypeError):
            continue
        # Only a daemon that reads this run directory's configuration is ours.
        if any(rundir.path.encode() in arg for arg in argv):
            os.kill(pid, signal.SIGTERM)


def down(directory, out=sys.stdout):
    rundir = RunDir(directory)
    for name, path, timeout in (("agent", rundir.agent_pid, AGENT_STOP_TIMEOUT),
                                ("simulator", rundir.sim_pid, SIM_STOP_TIMEOUT)):
        record = _read_pidfile(path)
        if _stop(record, timeout):
            out.write(f"stopped {name} (pid {record['pid']})\n")
        if record is not None:
            os.unlink(path)
    _stop_leftover_daemons(rundir)
