"""Everything the agent serves through the master, walked on every host
model that runs the agent and compared with the walk kept for that model in
tests/golden/<model>.walk, so that a wrong column number, type, index or
value of any table shows as a diff.

The walk covers each subtree the agent registered (the tvxEnterprise tree
whole), as `snmpwalk -On -Oe` prints it. Values that change between runs of
the same build are masked (VOLATILE); everything else the virtual host
serves comes from the model and stands as it is.

After an intended change of what the agent serves, rewrite the files and
review their diff:

    ZOG_UPDATE_GOLDEN=1 /usr/bin/python3 -m pytest -p no:cacheprovider \\
        tests/integration/test_golden_walks.py
"""
import difflib
import os
import time

import pytest

from zogtest import ENTERPRISE, REPO, SnmpError
from zogtest.stack import MODELS

GOLDEN = REPO / "tests" / "golden"
# The enterprise number the golden files are written with (the build's default).
GOLDEN_ENTERPRISE = 32473
ENTERPRISE_ROOT = (1, 3, 6, 1, 4, 1, ENTERPRISE)
# Models whose agent exits at a start-up gate (nothing to walk), and the
# benchmarks' inputs (default.json over again, and a scaled-up copy of it).
NOT_WALKED = {"no-driver", "bad-component", "unsupported", "bench-1x", "bench-10x"}
WALKED = sorted(p.stem for p in MODELS.glob("*.json") if p.stem not in NOT_WALKED)
# OID (prefix) -> why its value changes between runs; the OID and type stay.
VOLATILE = {
    f"1.3.6.1.4.1.{ENTERPRISE}.11.2.7.3.0": "the agent's version, a build setting",
}
SETTLE_TIMEOUT = 60
HERE = "tests/integration/test_golden_walks.py"


def walk_roots(host):
    """The subtrees the agent's last session registered: its enterprise
    registrations as one tree, the others without those inside another."""
    session = host.events.sessions()[-1]
    subtrees = {tuple(int(arc) for arc in e["subtree"].split("."))
                for e in host.events.named("agentx-register-result", session=session, error=0)}
    roots = {ENTERPRISE_ROOT if s[:len(ENTERPRISE_ROOT)] == ENTERPRISE_ROOT else s for s in subtrees}
    return sorted(r for r in roots if not any(r != o and r[:len(o)] == o for o in roots))


def masked(vb):
    for prefix, reason in VOLATILE.items():
        if vb.oid == prefix or vb.oid.startswith(prefix + "."):
            return f"<masked: {reason}>"
    return vb.raw


def render(vb):
    """The varbind as snmpwalk prints it (an empty string and the exceptions carry no type)."""
    value = masked(vb)
    typed = vb.type and vb.type not in ("noSuchObject", "noSuchInstance", "endOfMibView")
    return f".{vb.oid} = {vb.type}: {value}" if typed else f".{vb.oid} = {value}"


def walk_text(host):
    lines = []
    for root in walk_roots(host):
        oid = ".".join(map(str, root))
        lines.append(f"# walk of .{oid}")
        lines += [render(vb) for vb in host.snmp.walk(oid, timeout=10)]
    text = "\n".join(lines) + "\n"
    if ENTERPRISE != GOLDEN_ENTERPRISE:
        text = text.replace(f".1.3.6.1.4.1.{ENTERPRISE}.", f".1.3.6.1.4.1.{GOLDEN_ENTERPRISE}.")
    return text


def settled_walk(host):
    """The walk once two in a row agree: the tables load on their first
    request, and a request during a store rebuild may fail."""
    previous, deadline = None, time.monotonic() + SETTLE_TIMEOUT
    while time.monotonic() < deadline:
        try:
            walk = walk_text(host)
        except SnmpError:
            walk = None
        if walk is not None and walk == previous:
            return walk
        previous = walk
        time.sleep(1)
    pytest.fail(f"the walk did not settle within {SETTLE_TIMEOUT} s", pytrace=False)


def header(model):
    return (f"# snmpwalk -On -Oe of what zoghelper serves through the master on "
            f"sim/models/{model}.json.\n"
            f"# Written by tests/integration/test_golden_walks.py with ZOG_UPDATE_GOLDEN=1.\n")


def without_comments(text):
    return [line for line in text.splitlines() if not line.startswith("# ") or
            line.startswith("# walk of ")]


@pytest.mark.parametrize("model", [
    pytest.param(m, marks=pytest.mark.sanitizer_smoke) if m == "default" else m for m in WALKED])
def test_walk_matches_the_golden_file(stack_factory, model):
    walk = settled_walk(stack_factory(model=f"{model}.json"))
    golden = GOLDEN / f"{model}.walk"
    if os.environ.get("ZOG_UPDATE_GOLDEN"):
        GOLDEN.mkdir(exist_ok=True)
        golden.write_text(header(model) + walk)
        return
    if not golden.exists():
        pytest.fail(f"no golden walk for {model}: write it with ZOG_UPDATE_GOLDEN=1 "
                    f"(see {HERE})", pytrace=False)
    expected, served = without_comments(golden.read_text()), without_comments(walk)
    if served != expected:
        diff = list(difflib.unified_diff(expected, served, f"tests/golden/{model}.walk",
                                         "served now", n=2, lineterm=""))
        shown = "\n".join(diff[:300]) + ("\n..." if len(diff) > 300 else "")
        pytest.fail(f"what the agent serves on {model}.json differs from its golden walk "
                    f"(after an intended change: ZOG_UPDATE_GOLDEN=1, see {HERE}):\n{shown}",
                    pytrace=False)
