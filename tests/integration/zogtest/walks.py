"""Everything the agent serves through the master, as one text: a walk of
each subtree its session registered (the tvxEnterprise tree whole), printed
as `snmpwalk -On -Oe` prints it, with the values that change between runs
of the same build masked."""
import time

from .snmp import SnmpError
from .stack import ENTERPRISE

ENTERPRISE_ROOT = (1, 3, 6, 1, 4, 1, ENTERPRISE)
# OID (prefix) -> why its value changes between runs; the OID and type stay.
# Everything else the virtual host serves comes from its model: a masked
# counter could not show two counter columns swapped.
VOLATILE = {
    f"1.3.6.1.4.1.{ENTERPRISE}.11.2.7.3.0": "the agent's version, a build setting",
}
_NO_TYPE = ("", "noSuchObject", "noSuchInstance", "endOfMibView")


def walk_roots(host):
    """The subtrees the agent's last session registered: its enterprise
    registrations as one tree, the others without those inside another."""
    session = host.events.sessions()[-1]
    subtrees = {tuple(int(arc) for arc in e["subtree"].split("."))
                for e in host.events.named("agentx-register-result", session=session, error=0)}
    roots = {ENTERPRISE_ROOT if s[:len(ENTERPRISE_ROOT)] == ENTERPRISE_ROOT else s
             for s in subtrees}
    return sorted(r for r in roots if not any(r != o and r[:len(o)] == o for o in roots))


def _masked(vb):
    for prefix, reason in VOLATILE.items():
        if vb.oid == prefix or vb.oid.startswith(prefix + "."):
            return f"<masked: {reason}>"
    return vb.raw


def render(vb):
    """The varbind as snmpwalk prints it (an empty string and the exceptions carry no type)."""
    value = _masked(vb)
    return f".{vb.oid} = {value}" if vb.type in _NO_TYPE else f".{vb.oid} = {vb.type}: {value}"


def walk_text(host):
    lines = []
    for root in walk_roots(host):
        oid = ".".join(map(str, root))
        lines.append(f"# walk of .{oid}")
        lines += [render(vb) for vb in host.snmp.walk(oid, timeout=10)]
    return "\n".join(lines) + "\n"


def settled_walk(host, timeout=60):
    """The walk once two in a row agree: the tables load on their first
    request, and a request during a store rebuild may fail."""
    previous, deadline = None, time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            walk = walk_text(host)
        except SnmpError:
            walk = None
        if walk is not None and walk == previous:
            return walk
        previous = walk
        time.sleep(1)
    raise AssertionError(f"the walk of what the agent serves did not settle within {timeout} s")
