"""The real master: Debian's snmpd as AgentX master, and snmptrapd.

snmpd runs with only the modules a management processor's own master has
(system group, SNMP statistics, the SNMPv3 engine, USM and VACM, the
notification and target tables, sysORTable), so every other subtree is
served by sub-agents or by nobody. It sends every notification to two
snmptrapd receivers: one writes numeric OIDs for programs to read
(traps.numeric.log), the other names traps and objects with the project's
MIB modules for people (traps.log). The daemons listen on loopback ports
chosen at start and kept across master restarts.
"""
import ctypes
import os
import random
import signal
import socket
import subprocess
import time

from .rundir import REPO_DIR

SNMPD = "/usr/sbin/snmpd"
SNMPTRAPD = "/usr/sbin/snmptrapd"
COMMUNITY = "zogview"
RW_COMMUNITY = "zogadmin"
MASTER_MODULES = ",".join([
    "system_mib", "sysORTable", "snmp_mib", "snmpEngine", "snmpMPDStats",
    "usmConf", "usmUser", "usmStats", "vacm_conf", "vacm_vars", "setSerialNo",
    "snmpNotifyTable", "snmpNotifyFilterTable", "snmpNotifyFilterProfileTable",
    "snmpTargetAddrEntry", "snmpTargetParamsEntry", "target_counters",
])
# One notification per block: a NOTIFICATION line (receive time, source),
# one line per varbind (values may continue on further lines), then END.
TRAP_FORMAT = "NOTIFICATION %t %b\n%V\n%v\nEND\n"
# The MIB modules the readable log names things with: the project's, and the
# base modules tools/mib-setup lays out (where it has run).
MIB_DIRS = [os.path.join(REPO_DIR, "mibs"), os.path.join(REPO_DIR, "build", "mib-base", "mibs")]


def _ports_below_ephemeral_range():
    """Ports the kernel never hands out for bind(0): a client socket (an
    snmpget, a daemon's trap session) cannot take one between our choice
    and the daemon's own bind, however many stacks run at once."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    return range(max(1024, low - 12000), low)


def reserve_udp_port():
    """A free loopback UDP port, held by a bound socket until its daemon is
    about to bind it: no other stack starting at the same time can choose it."""
    ports = _ports_below_ephemeral_range()
    for _ in range(100):
        reservation = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            reservation.bind(("127.0.0.1", random.choice(ports)))
            return reservation
        except OSError:
            reservation.close()
    raise RuntimeError(f"no free UDP port in {ports.start}..{ports.stop - 1}")


def _die_with_parent():
    # The daemons must not outlive the simulator, even when it is killed.
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    os.setpgid(0, 0)


def _stop(process, timeout=5.0):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class SnmpMaster:
    def __init__(self, rundir, hostname):
        self.rundir = rundir
        self.hostname = hostname
        self._reservations = {name: reserve_udp_port()
                              for name in ("snmpd", "snmptrapd", "snmptrapd-names")}
        self.snmp_port = self._reservations["snmpd"].getsockname()[1]
        self.trap_port = self._reservations["snmptrapd"].getsockname()[1]
        self.names_trap_port = self._reservations["snmptrapd-names"].getsockname()[1]
        self.snmpd = None
        self.snmptrapd = None
        self.snmptrapd_names = None
        self.env = dict(os.environ, MIBS="", MIBDIRS="",
                        SNMP_PERSISTENT_DIR=rundir.file("snmp-persist"))

    def _write_configs(self):
        hostname = "".join(c for c in self.hostname if c.isalnum() or c in "-._") or "esx"
        with open(self.rundir.file("snmpd.conf"), "w") as f:
            f.write(f"""# Written by zog-sim: the master agent of the virtual management processor.
agentAddress udp:127.0.0.1:{self.snmp_port}
master agentx
agentXSocket {self.rundir.agentx}
agentXPerms 0600 0700
rocommunity {COMMUNITY} 127.0.0.1
rwcommunity {RW_COMMUNITY} 127.0.0.1
dontLogTCPWrappersConnects yes
trap2sink 127.0.0.1:{self.trap_port} {COMMUNITY}
trap2sink 127.0.0.1:{self.names_trap_port} {COMMUNITY}
sysName {hostname}
sysLocation virtual rack (zog-sim)
sysDescr Mark5 management processor (zog-sim)
sysContact nobody@localhost
sysServices 72
""")
        for name, port in (("snmptrapd", self.trap_port),
                           ("snmptrapd-names", self.names_trap_port)):
            with open(self.rundir.file(f"{name}.conf"), "w") as f:
                f.write(f"""# Written by zog-sim: receives what the master sends to its sinks.
disableAuthorization yes
snmpTrapdAddr udp:127.0.0.1:{port}
""")

    def _release_port(self, daemon):
        """Frees the daemon's port just before it starts (at its first start only)."""
        reservation = self._reservations.pop(daemon, None)
        if reservation:
            reservation.close()

    def _spawn(self, argv, log_name):
        log = open(self.rundir.file(log_name), "ab")
        try:
            return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, env=self.env,
                                    preexec_fn=_die_with_parent)
        finally:
            log.close()

    def start(self):
        os.makedirs(self.env["SNMP_PERSISTENT_DIR"], exist_ok=True)
        self._write_configs()
        self._release_port("snmptrapd")
        self.snmptrapd = self._spawn(
            [SNMPTRAPD, "-f", "-A", "-Lf", self.rundir.trap_records, "-C", "-c",
             self.rundir.file("snmptrapd.conf"), "-m", "", "-On", "-F", TRAP_FORMAT],
            "snmptrapd.out")
        self._release_port("snmptrapd-names")
        mib_dirs = ":".join(d for d in MIB_DIRS if os.path.isdir(d))
        self.snmptrapd_names = self._spawn(
            [SNMPTRAPD, "-f", "-A", "-Lf", self.rundir.traps, "-C", "-c",
             self.rundir.file("snmptrapd-names.conf"), "-M", mib_dirs, "-m", "ALL",
             "-F", TRAP_FORMAT],
            "snmptrapd-names.out")
        self.start_snmpd()

    def start_snmpd(self):
        # snmpd leaves its AgentX socket file behind when it is killed.
        if os.path.lexists(self.rundir.agentx):
            os.unlink(self.rundir.agentx)
        self._release_port("snmpd")
        self.snmpd = self._spawn(
            [SNMPD, "-f", "-A", "-Lf", self.rundir.snmpd_log, "-C", "-c",
             self.rundir.file("snmpd.conf"), "-m", "", "-I", MASTER_MODULES],
            "snmpd.out")
        self._wait_for_agentx_socket()

    def _wait_for_agentx_socket(self, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.snmpd.poll() is not None:
                raise RuntimeError(f"snmpd exited with status {self.snmpd.returncode}; "
                                   f"see {self.rundir.snmpd_log}")
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                try:
                    s.connect(self.rundir.agentx)
                    return
                except OSError:
                    pass
            time.sleep(0.05)
        raise RuntimeError(f"snmpd did not open {self.rundir.agentx} in {timeout:.0f} s")

    def stop_snmpd(self):
        _stop(self.snmpd)

    def restart_snmpd(self):
        self.stop_snmpd()
        self.start_snmpd()

    def exited(self):
        """Names of the daemons that ended on their own."""
        return [name for name, p in (("snmpd", self.snmpd), ("snmptrapd", self.snmptrapd),
                                     ("snmptrapd-names", self.snmptrapd_names))
                if p is not None and p.poll() is not None]

    def stop(self):
        _stop(self.snmpd)
        _stop(self.snmptrapd)
        _stop(self.snmptrapd_names)
        if os.path.lexists(self.rundir.agentx):
            os.unlink(self.rundir.agentx)
