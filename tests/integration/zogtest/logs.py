"""Readers for what the virtual host records: traps, syslog, MPX events."""
import json
import os
import re
from dataclasses import dataclass, field

from .snmp import parse_varbinds, string_is_open

SNMP_TRAP_OID = "1.3.6.1.6.3.1.1.4.1.0"


# ---- snmptrapd's log ---------------------------------------------------------

@dataclass
class Notification:
    received: int            # receive time, seconds since the epoch
    source: str              # transport address as snmptrapd printed it
    varbinds: list = field(default_factory=list)

    @property
    def trap_oid(self):
        for vb in self.varbinds:
            if vb.oid == SNMP_TRAP_OID:
                return vb.value
        return None

    def value(self, oid):
        for vb in self.varbinds:
            if vb.oid == oid.lstrip("."):
                return vb.value
        raise KeyError(oid)


_BEGIN = re.compile(r"^NOTIFICATION (\d+) (.*)$")


def read_traps(path):
    """Every notification in the trap log, in arrival order.

    The log holds blocks "NOTIFICATION <time> <source>", varbind lines, "END";
    lines outside blocks are snmptrapd's own messages.
    """
    try:
        with open(path, errors="replace") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    notifications, block, body = [], None, []
    for line in lines:
        if block is None:
            m = _BEGIN.match(line)
            if m:
                block, body = Notification(int(m.group(1)), m.group(2)), []
        elif line == "END" and not _inside_string(body):
            block.varbinds = parse_varbinds(body)
            notifications.append(block)
            block = None
        else:
            body.append(line)
    return notifications


def _inside_string(body):
    """True when the last varbind's quoted value is still open (an END inside text)."""
    varbinds = parse_varbinds(body)
    return bool(varbinds) and varbinds[-1].type == "STRING" and string_is_open(varbinds[-1].raw)


# ---- the virtual syslog ------------------------------------------------------

@dataclass
class SyslogEntry:
    facility: str
    priority: str
    ident: str
    pid: int
    text: str        # newlines restored from #012
    raw: str         # the line as written

    def __str__(self):
        return self.raw


_SYSLOG_LINE = re.compile(r"^(\w[\w-]*)\.(\w+) ([^\s\[\]:]+)(?:\[(\d+)\])?: ?(.*)$")


def read_syslog(path):
    try:
        with open(path, errors="replace") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    entries = []
    for line in lines:
        m = _SYSLOG_LINE.match(line)
        if m:
            facility, priority, ident, pid, text = m.groups()
            entries.append(SyslogEntry(facility, priority, ident, int(pid) if pid else None,
                                       text.replace("#012", "\n"), line))
    return entries


# ---- the management processor's events ---------------------------------------

class MpxEvents:
    """The event log of the virtual management processor.

    `mark()` remembers the current end; `since(mark)` and the filters take
    only what came after it, so a test can look at the effects of one action.
    """

    def __init__(self, path):
        self.path = path
        self._events = []
        self._offset = 0  # bytes of the log parsed into _events

    def all(self):
        """Every event so far; the log is parsed once, as it grows."""
        self._read_new()
        return self._events

    def _read_new(self):
        try:
            with open(self.path, "rb") as f:
                if os.fstat(f.fileno()).st_size < self._offset:  # a new log
                    self._events, self._offset = [], 0
                f.seek(self._offset)
                data = f.read()
        except FileNotFoundError:
            return
        # A line still being written is taken once its newline is there.
        whole = data.rfind(b"\n") + 1
        self._events.extend(json.loads(line) for line in data[:whole].splitlines()
                            if line.strip())
        self._offset += whole

    def mark(self):
        return len(self.all())

    def named(self, name, since=0, **match):
        return [e for e in self.all()[since:]
                if e["event"] == name and all(e.get(k) == v for k, v in match.items())]

    def last(self, name, since=0, **match):
        found = self.named(name, since, **match)
        return found[-1] if found else None

    def sessions(self, since=0):
        """Session numbers started after `since`, in order."""
        return [e["session"] for e in self.named("session-start", since)]

    def frames_from_agent(self, session):
        """The agent's frames of one session that carry a seq: AgentX frames and acks."""
        return [e for e in self.all()
                if e["event"] in ("agentx-in", "vrq-ack") and e.get("session") == session]
