"""Shared pieces of the simulator's own tests: import paths and mpx-probe."""
import os
import subprocess
import sys
from pathlib import Path

SIM = Path(__file__).resolve().parents[1]
REPO = SIM.parent
for path in (str(SIM), str(REPO / "tests" / "integration")):
    if path not in sys.path:
        sys.path.insert(0, path)

from zogtest import wait_for  # noqa: E402

PROBE = SIM / "tools" / "mpx-probe"


class Probe:
    def __init__(self, host, *args):
        self.out = open(host.dir / f"probe-{os.getpid()}-{id(self)}.out", "w+")
        self.proc = subprocess.Popen(["/usr/bin/python3", str(PROBE), "--root", str(host.host_root),
                                      *args], stdout=self.out, stderr=subprocess.STDOUT, text=True)

    def output(self):
        self.out.flush()
        self.out.seek(0)
        return self.out.read()

    def wait_ready(self, timeout=40):
        return wait_for(lambda: "READY" in self.output() or self.proc.poll() is not None,
                        timeout, what="mpx-probe registered") and "READY" in self.output()

    def wait_exit(self, timeout=30):
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(30)
        self.out.close()
