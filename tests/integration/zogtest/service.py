"""The host's service script, /etc/init.d/zoghelper, run as the host runs it:
by busybox's shell with busybox's applets first on PATH, against the root
of a virtual host (ZOG_HOST_ROOT), where the daemon it starts lies."""
import os
import shutil
import subprocess
from pathlib import Path

BUSYBOX = shutil.which("busybox")
SCRIPT = "/etc/init.d/zoghelper"
DAEMON = "/opt/zoghelpr/bin/zoghelper"
PIDFILE = "/var/run/zoghelper.pid"

# busybox's logger writes to the machine's /dev/log; the host's lines belong
# in the virtual host's syslog, the socket at /dev/log under the host root.
# This one takes the options the script uses, as busybox's does.
HOST_LOGGER = """#!/usr/bin/python3
import getopt, os, socket, sys
FACILITIES = {"kern": 0, "user": 1, "daemon": 3, "auth": 4, "syslog": 5, "local0": 16}
PRIORITIES = ["emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"]
options, words = getopt.getopt(sys.argv[1:], "st:p:")
tag, priority = "logger", "user.notice"
for option, value in options:
    tag = value if option == "-t" else tag
    priority = value if option == "-p" else priority
facility, _, level = priority.partition(".")
code = FACILITIES[facility] * 8 + PRIORITIES.index(level or "notice")
with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
    s.sendto(f"<{code}>{tag}: {' '.join(words)}".encode(),
             os.path.join(os.environ.get("ZOG_HOST_ROOT", "/"), "dev/log"))
"""


def host_applets(folder):
    """`folder` filled with busybox's applets and the host's logger; returns it."""
    assert BUSYBOX, "busybox is not installed (tools/setup installs it)"
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run([BUSYBOX, "--install", "-s", str(folder)], check=True)
    logger = folder / "logger"
    logger.unlink()
    logger.write_text(HOST_LOGGER)
    logger.chmod(0o755)
    return folder


class ServiceScript:
    """The script installed under `host`'s root (a running Stack)."""

    def __init__(self, host, applets):
        self.host = host
        self.script = host.host_path(SCRIPT)
        self.daemon = str(host.host_path(DAEMON))
        self.pidfile = host.host_path(PIDFILE)
        self.env = dict(host.agent_environment(), PATH=f"{applets}:{os.environ['PATH']}")

    def run(self, *words):
        return subprocess.run([BUSYBOX, "sh", str(self.script), *words], env=self.env,
                              capture_output=True, text=True, timeout=120)

    def recorded_pid(self):
        return int(self.pidfile.read_text())

    def daemons(self):
        """Pids of every live process running the installed daemon."""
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

    def runs_the_installed_file(self, pid):
        """Whether `pid` runs the file that lies at the daemon's path now (not
        one that an upgrade has since replaced)."""
        return os.stat(f"/proc/{pid}/exe").st_ino == os.stat(self.daemon).st_ino

    def script_lines(self):
        """The script's own syslog lines (tag zoghelper)."""
        return [e for e in self.host.syslog() if e.ident == "zoghelper"]

    def stop_leftovers(self):
        for pid in self.daemons():
            os.kill(pid, 9)
