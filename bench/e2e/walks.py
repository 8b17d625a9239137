"""Walks with net-snmp's own clients (snmpwalk = GETNEXT, snmpbulkwalk =
GETBULK) over every subtree a sub-agent registered, and the recorded shape
of such a walk for the reference sub-agent."""
import subprocess
import time

from zogtest import ENTERPRISE, parse_varbinds

# Where the agent's groups live; a registration outside them is walked on its own.
KNOWN_ROOTS = (
    f"1.3.6.1.4.1.{ENTERPRISE}",   # tvxEnterprise
    "1.3.6.1.2.1.25.4",    # hrSWRun
    "1.3.6.1.2.1.25.6",    # hrSWInstalled
    "1.3.6.1.2.1.2",       # interfaces
    "1.3.6.1.2.1.4",       # ip
    "1.3.6.1.2.1.47",      # entity MIB
)
GETNEXT_TOOL, GETBULK_TOOL = "snmpwalk", "snmpbulkwalk"
TOOLS = ((GETNEXT_TOOL, "GETNEXT"), (GETBULK_TOOL, "GETBULK"))
# Strings as hex, so that the recorded shape keeps their exact bytes.
OUTPUT = ["-On", "-Oe", "-Ox", "-OU"]


def is_under(oid, root):
    return oid == root or oid.startswith(root + ".")


def walk_roots(subtrees):
    """The fewest walks that cover every registered subtree."""
    roots = [r for r in KNOWN_ROOTS if any(is_under(s, r) for s in subtrees)]
    for subtree in sorted(set(subtrees), key=len):
        if not any(is_under(subtree, r) for r in roots):
            roots.append(subtree)
    return roots


def walk(tool, address, community, root):
    command = [tool, "-v2c", "-c", community, *OUTPUT, "-m", "", "-t", "10", "-r", "0",
               address, root]
    done = subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"{tool} {root} failed: {done.stderr.strip()}")
    return parse_varbinds(done.stdout.splitlines())


def walk_all(tool, address, community, roots):
    """(seconds, varbinds) of one walk of every root in turn."""
    start = time.perf_counter()
    varbinds = []
    for root in roots:
        varbinds += walk(tool, address, community, root)
    return time.perf_counter() - start, varbinds


def interleaved_walks(tool, systems, repeats):
    """Walks each system in turn, round after round (one unmeasured round
    first), so that the machine's noise falls on all of them alike.
    `systems`: (address, community, roots) each. Returns per system the
    list of round times and the varbind count."""
    rounds = [[] for _ in systems]
    counts = [0] * len(systems)
    for n in range(repeats + 1):
        for i, (address, community, roots) in enumerate(systems):
            seconds, varbinds = walk_all(tool, address, community, roots)
            counts[i] = len(varbinds)
            if n:
                rounds[i].append(seconds)
    return rounds, counts


# ---- the recorded shape ------------------------------------------------------

_TYPE_LETTERS = {"INTEGER": "i", "Gauge32": "g", "Counter32": "c", "Counter64": "C",
                 "Timeticks": "t", "UInteger32": "u", "Unsigned32": "u", "OID": "o",
                 "IpAddress": "a"}


def shape_line(vb):
    """One "<oid> <type> <value>" line of the reference sub-agent's input."""
    if vb.type == "Hex-STRING":
        return f"{vb.oid} x {vb.value.hex() or '-'}"
    if vb.type in ("", "STRING") and vb.raw == '""':
        return f"{vb.oid} x -"
    letter = _TYPE_LETTERS.get(vb.type)
    if letter is None or vb.value is None:
        raise ValueError(f"cannot record {vb.oid} = {vb.type}: {vb.raw}")
    value = vb.value if letter != "o" else "." + vb.value
    return f"{vb.oid} {letter} {value}"


def write_shape(path, subtrees, varbinds):
    lines = [f"R {s}" for s in subtrees] + [shape_line(vb) for vb in varbinds]
    path.write_text("\n".join(lines) + "\n")
