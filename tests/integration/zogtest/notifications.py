"""The notifications of every stack a run brought up, kept for the suite-wide
MIB check, and that check.

A stack's trap log goes with its run directory, so each stack leaves a copy
in the run's notification folder as it is brought down. The folder is shared
by every process of the run (pytest-xdist's workers write into the one their
controller made), and the check reads it once all of them are done."""
import json
import os
import shutil
import tempfile
from pathlib import Path

import mibcheck

from .logs import read_traps

# Modules read only for their notifications: the master agent's own.
MASTER_NOTIFICATION_MODULES = ("NET-SNMP-AGENT-MIB",)
_CHECK_REQUESTED = "check-requested"


def load_mib(search_path=None):
    """Our modules, SNMPv2-MIB and IF-MIB, as the notification and walk checks read them."""
    search_path = search_path or mibcheck.default_search_path()
    return mibcheck.Mib.load((*mibcheck.our_module_names(), "SNMPv2-MIB", "IF-MIB"), search_path,
                             MASTER_NOTIFICATION_MODULES)


def as_varbind(client_varbind):
    """The checker's varbind from the one the zogtest client parsed."""
    rest = client_varbind.raw if not client_varbind.type \
        else f"{client_varbind.type}: {client_varbind.raw}"
    return mibcheck.parse_varbind(client_varbind.oid, rest)


def served_varbinds(client_varbinds):
    return [as_varbind(vb) for vb in client_varbinds
            if vb.type not in ("noSuchObject", "noSuchInstance", "endOfMibView")]


def notification_problems(mib, notifications, source=""):
    problems = []
    for notification in notifications:
        for problem in mib.check_notification(served_varbinds(notification.varbinds)):
            problems.append(f"{source}notification received at {notification.received}: {problem}")
    return problems


class NotificationFolder:
    """Where the stacks of one run leave their trap logs."""

    def __init__(self, path):
        self.path = Path(path)

    @classmethod
    def create(cls):
        return cls(tempfile.mkdtemp(prefix="zog-notifications-", dir="/tmp"))

    def keep(self, stack, made_by):
        """Copies the stack's trap log, with the test (or module) that made the stack."""
        traps = Path(stack.env.get("TRAP_RECORDS", stack.dir / "traps.numeric.log"))
        if not traps.exists():
            return
        name = stack.dir.name
        shutil.copyfile(traps, self.path / f"{name}.traps")
        (self.path / f"{name}.json").write_text(json.dumps({"made_by": made_by}))

    def request_check(self):
        """Marks the run as one that checks every stack's notifications at its end."""
        (self.path / _CHECK_REQUESTED).touch()

    def check_requested(self):
        return (self.path / _CHECK_REQUESTED).exists()

    def stacks(self):
        """(made_by, notifications) of every stack kept so far."""
        for info in sorted(self.path.glob("*.json")):
            made_by = json.loads(info.read_text())["made_by"]
            yield made_by, read_traps(info.with_suffix(".traps"))

    def problems(self, mib):
        problems = []
        for made_by, notifications in self.stacks():
            problems += notification_problems(mib, notifications, f"stack of {made_by}: ")
        return problems

    def remove(self):
        if not os.environ.get("ZOG_KEEP_RUNS"):
            shutil.rmtree(self.path, ignore_errors=True)
