"""End-to-end benchmark of the agent through the real master and the virtual
management processor, side by side with a reference sub-agent on the same
path and with snmpd's own modules. Prints one table of figures.

Run through bench/run-e2e, which builds the binaries first.
"""
import argparse
import collections
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

# hosts puts the integration harness (zogtest) on the path.
from hosts import LIBFAKETIME, REPO, AgentHost, NativeSnmpd  # noqa: E402
import load  # noqa: E402
import walks  # noqa: E402
from report import Figure, mib, ms, ratio, render, render_commands  # noqa: E402
from wire import GETNEXT, Manager  # noqa: E402
from zogtest import ENTERPRISE  # noqa: E402
from zogtest.stack import mib_dirs  # noqa: E402

# Past the longest cache time-out of any served table (the physical entity
# table's 1200 s), so every cache is expired.
CACHE_EXPIRY_STEP = 1250
FOOTPRINT_ROOT = f"1.3.6.1.4.1.{ENTERPRISE}.11.2.4.1"     # tvxHoFileSysTable
NATIVE_ROOTS = ["1.3.6.1.2.1.1", "1.3.6.1.2.1.2", "1.3.6.1.2.1.4", "1.3.6.1.2.1.25"]
# Per net-snmp build: RSS after start-up, and what the small walks may add to
# it (none given: the same limit after the walks).
RSS_LIMITS_KB = {"system": (8 * 1024, None), "bundled": (4.5 * 1024, 0.2 * 1024)}
RSS_FLAT = 0.05
WARM_RATIO_LIMIT = 1.2
INSTRUCTION_RATIO_LIMIT = 1.1
# A measurement after a cache expiry during which the agent ran no host
# command met no expired cache; it is taken again, at most this often.
COLD_ATTEMPTS = 3
# The idle hour: the clock moved on by the shortest periodic interval at a
# time, without table requests.
IDLE_HOUR = 3600
IDLE_STEP = 30
IDLE_CPU_LIMIT = 1.0        # seconds in 10 minutes: 40 AgentX pings and the periodic steps
IDLE_SECONDS = 600
SCALE_REPEATS = 2


@dataclass
class Mode:
    repeats: int
    cold_repeats: int
    managers: int
    load_seconds: float
    footprint_walks: int
    reload_every: int
    idle: bool


DEFAULT = Mode(repeats=5, cold_repeats=2, managers=4, load_seconds=10, footprint_walks=500,
               reload_every=100, idle=False)
LONG = Mode(repeats=15, cold_repeats=5, managers=8, load_seconds=60, footprint_walks=10000,
            reload_every=1000, idle=True)


def say(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)


def guarded(section, name, measure, *args):
    """The figures `measure` gives; one that fails is one missed figure `name`
    saying why, and the other sections still run."""
    try:
        return measure(*args)
    except Exception as error:   # noqa: BLE001  (any failure is a finding to print)
        say(f"{section}: {name}: failed: {error}")
        reason = " ".join(str(error).split())[:160]
        return [Figure(section, name, "failed", met=False, note=reason)]


def names_of(oids):
    """Symbolic names from the agent's MIB modules, the OID where none is known."""
    command = ["snmptranslate", "-M", "+" + ":".join(mib_dirs()), "-m", "ALL", "-Os"]
    done = subprocess.run(command + list(oids), capture_output=True, text=True)
    lines = done.stdout.split()
    return dict(zip(oids, lines)) if len(lines) == len(oids) else {o: o for o in oids}


# ---- walk cost ---------------------------------------------------------------

def after_expiry(host, measure):
    """(what measure() returns, the host commands from the clock move on, the
    host commands measure() itself saw) once every cache has expired and the
    periodic checks the move made due have run. A measurement during which
    the agent ran no host command met no expired cache: it is refused and
    taken again."""
    for _ in range(COLD_ATTEMPTS):
        before_move = host.commands.mark()
        host.move_clock(CACHE_EXPIRY_STEP)
        host.run_periodic_steps()
        before = host.commands.mark()
        result = measure()
        own = host.commands.since(before)
        if own:
            return result, host.commands.since(before_move), own
        say("refused: a cold measurement whose loads ran no host command; once more")
    raise RuntimeError(f"refused: in {COLD_ATTEMPTS} tries the loads after a cache expiry "
                       "ran no host command")


def cold_walks(host, roots, mode):
    """{tool: median seconds of the first walk after every cache expired},
    and the host commands of the GETNEXT cold walk with the median count:
    (from the clock move on, the walk's own)."""
    result, commands = {}, []
    for tool in (walks.GETNEXT_TOOL, walks.GETBULK_TOOL):
        times = []
        for _ in range(mode.cold_repeats):
            (seconds, _), window, own = after_expiry(
                host, lambda: walks.walk_all(tool, host.address, host.community, roots))
            times.append(seconds)
            if tool == walks.GETNEXT_TOOL:
                commands.append((window, own))
        result[tool] = statistics.median(times)
    commands.sort(key=lambda c: len(c[0]))
    return result, commands[len(commands) // 2]


def load_costs(host, subtrees):
    """{subtree: seconds its first GETNEXT after the expiry takes above a warm one},
    and the CPU seconds of those first GETNEXTs (the agent's own, its host
    commands')."""
    client = Manager(host.address, host.community, timeout=30)

    def first_getnexts():
        own, children = host.cpu_seconds()
        times = {s: client.timed(GETNEXT, s)[0] for s in subtrees}
        own_after, children_after = host.cpu_seconds()
        return times, (own_after - own, children_after - children)

    try:
        (cold, cpu), _, _ = after_expiry(host, first_getnexts)
        warm = {s: min(client.timed(GETNEXT, s)[0] for _ in range(3)) for s in subtrees}
    finally:
        client.close()
    return {s: max(0.0, cold[s] - warm[s]) for s in subtrees}, cpu


def idle_hour_commands(host):
    """The host commands of one idle hour on the agent's clock, moved on
    IDLE_STEP seconds at a time with every periodic step run after each move
    (no table is asked for), scaled to exactly an hour."""
    host.run_periodic_steps()
    mark, offset, start = host.commands.mark(), host.clock_offset, time.monotonic()
    elapsed = lambda: host.clock_offset - offset + time.monotonic() - start  # noqa: E731
    while elapsed() < IDLE_HOUR:
        host.move_clock(IDLE_STEP)
        host.run_periodic_steps()
    scale = IDLE_HOUR / elapsed()
    return {command: n * scale for command, n in host.commands.counts(mark).items()}


def command_figures(cold, idle):
    """The host commands per cold walk and per idle hour."""
    window, own = cold
    counts = collections.Counter(window)
    repeated = sum(n - 1 for n in counts.values())
    idle_total = sum(idle.values())
    return [
        Figure("walk", "host commands per GETNEXT cold walk", str(len(window)),
               note=f"{len(counts)} distinct, {repeated} repeats of one already run; "
                    f"{len(own)} in the walk, the rest from the periodic checks the clock "
                    "move made due"),
        Figure("walk", "host commands per idle hour", f"{idle_total:.0f}",
               note=f"{len(idle)} distinct; periodic checks only, the clock moved "
                    f"{IDLE_STEP} s at a time, every periodic step run after each move"),
    ], render_commands(counts, idle)


def walk_figures(agent, reference, native, roots, mode):
    """Warm walks of the agent, the reference and native snmpd in turn, then
    the agent's cold walks."""
    figures, agent_warm = [], {}
    systems = [(agent.address, agent.community, roots),
               (reference.address, reference.community, roots),
               (native.address, native.COMMUNITY, NATIVE_ROOTS)]
    for tool, label in walks.TOOLS:
        say(f"walks: {label} warm, agent, reference and native snmpd in turn")
        (mine, floor, other), (count, ref_count, native_count) = \
            walks.interleaved_walks(tool, systems, mode.repeats)
        seconds = statistics.median(mine)
        agent_warm[tool] = (seconds, count)
        over_floor = statistics.median(a / r for a, r in zip(mine, floor))
        over_native = statistics.median((a / count) / (n / native_count)
                                        for a, n in zip(mine, other))
        figures += [
            Figure("walk", f"{label} warm, agent", ms(seconds), note=f"{count} varbinds"),
            Figure("walk", f"{label} warm, reference", ms(statistics.median(floor)),
                   note=f"{ref_count} varbinds"),
            Figure("walk", f"{label} warm, agent/reference", ratio(over_floor),
                   f"<= {WARM_RATIO_LIMIT}", over_floor <= WARM_RATIO_LIMIT,
                   note=f"median of {mode.repeats} rounds' ratios"),
            Figure("walk", f"{label} warm, agent/native per varbind", ratio(over_native),
                   note=f"native: {native_count} varbinds in {ms(statistics.median(other))}"),
        ]
    return figures, agent_warm


def cold_figures(agent, roots, mode, agent_warm, result):
    """The agent's cold walks, the host commands of one and of an idle hour,
    and the loads of a cold walk. `result` receives the cold walk times (for
    the scale section) and the table of host commands."""
    say("walks: agent cold")
    agent_cold, cold_commands = cold_walks(agent, roots, mode)
    result["cold"] = agent_cold
    figures = [Figure("walk", f"{label} cold, agent", ms(agent_cold[tool]),
                      note=f"{agent_cold[tool] / agent_warm[tool][0]:.1f}x the warm walk")
               for tool, label in walks.TOOLS]
    say("walks: the host commands of an idle hour")
    counted, result["commands"] = command_figures(cold_commands, idle_hour_commands(agent))
    figures += counted
    say("walks: the loads of a cold walk")
    costs, (own, children) = load_costs(agent, agent.registered_subtrees())
    heaviest = max(costs, key=costs.get)
    total = sum(costs.values()) or 1.0
    figures += [
        Figure("walk", "cold: dominating load", names_of([heaviest])[heaviest],
               note=f"{ms(costs[heaviest])}, {costs[heaviest] / total:.0%} of "
                    f"{ms(total)} spent in loads"),
        Figure("walk", "cold: CPU of the loads, agent / its host commands",
               f"{ms(own)} / {ms(children)}",
               note="the rest of the load time is waiting for host commands"),
    ]
    return figures


# ---- requests under load -----------------------------------------------------

def load_figures(agent, oids, mode):
    say(f"load: {mode.managers} managers for {mode.load_seconds:.0f} s")
    since = agent.events.mark()
    result = load.run_managers(agent.address, agent.community, oids, mode.managers,
                               mode.load_seconds)
    hellos = len(agent.events.named("hello", since))
    registrations = len(agent.events.named("agentx-register", since))
    answered = len(result.latencies)
    return [
        Figure("load", "p50 latency", ms(result.percentile(50) or 0),
               note=f"{mode.managers} managers, {answered} requests in {mode.load_seconds:.0f} s"),
        Figure("load", "p99 latency", ms(result.percentile(99) or 0)),
        Figure("load", "longest wait", ms(max(result.latencies, default=0)),
               note="a cache reload or periodic step holds the single thread"),
        Figure("load", "timeouts and error answers",
               f"{result.timeouts} / {result.errors}", "0 / 0",
               result.timeouts + result.errors == 0,
               note=f"no answer within {load.REQUEST_TIMEOUT:.0f} s / error status"),
        Figure("load", "new HELLOs / registrations at the master",
               f"{hellos} / {registrations}", "0 / 0", hellos == 0 and registrations == 0),
    ]


# ---- scale ------------------------------------------------------------------

def scale_figures(workdir, build, agent, roots, one_x_cold, one_x_count):
    """The 10x host walked in turn with the 1x one. Its NIC tables' 60 s cache
    bounds how long its warm walks can last, hence the fixed, small count."""
    say("scale: the 10x host")
    figures = []
    with agent_host(workdir, "agent-10x", "bench-10x.json", build) as big:
        since = big.events.mark()
        big_roots = walks.walk_roots(big.registered_subtrees())
        systems = [(agent.address, agent.community, roots),
                   (big.address, big.community, big_roots)]
        for tool, label in walks.TOOLS:
            figures += guarded("scale", f"{label} warm walk, 10x/1x", growth_figure, systems, tool,
                               label)
        figures += guarded("scale", "GETNEXT cold walk, 10x/1x", cold_growth_figure, big,
                           big_roots, one_x_cold, one_x_count)
        ends = big.events.named("session-end", since)
        reasons = ", ".join(sorted({e.get("reason", "?") for e in ends}))
    figures.append(Figure("scale", "10x: sessions dropped by the master", str(len(ends)), "0",
                          not ends, note=reasons))
    return figures


def growth_figure(systems, tool, label):
    """The fastest round of each: a round that meets a cache reload is not warm."""
    (one, ten), (n1, n10) = walks.interleaved_walks(tool, systems, SCALE_REPEATS)
    t1, t10 = min(one), min(ten)
    growth, size = t10 / t1, n10 / n1
    return [Figure("scale", f"{label} warm walk, 10x/1x", ratio(growth),
                   f"<= {size:.2f} (varbinds)", growth <= size,
                   note=f"{n10} varbinds in {ms(t10)}; {growth / size:.2f} of linear")]


def cold_growth_figure(host, roots, one_x_cold, one_x_count):
    if one_x_cold is None:
        raise RuntimeError("no cold walk of the 1x host to compare with")
    since = host.events.mark()
    (t10, varbinds), _, _ = after_expiry(
        host, lambda: walks.walk_all(walks.GETNEXT_TOOL, host.address, host.community, roots))
    if host.events.named("session-end", since):
        raise RuntimeError(f"the master dropped the session during the walk "
                           f"({len(varbinds)} varbinds answered)")
    t1 = one_x_cold[walks.GETNEXT_TOOL]
    growth, size = t10 / t1, len(varbinds) / one_x_count
    return [Figure("scale", "GETNEXT cold walk, 10x/1x", ratio(growth),
                   f"<= {size:.2f} (varbinds)", growth <= size,
                   note=f"{len(varbinds)} varbinds in {ms(t10)}")]


# ---- footprint ----------------------------------------------------------------

def footprint_figures(agent, start, roots, mode, netsnmp, section="footprint"):
    """`start`: /proc status of the agent right after its start-up, before any
    request; `netsnmp`: how the agent links net-snmp (the limits differ).
    Growth is counted from the end of a warm-up (one whole walk and one
    cache expiry), after which every table, the NIC store and the periodic
    steps have run once, so what it shows is growth with use; the growth
    over start-up is beside it."""
    say(f"footprint: {mode.footprint_walks} walks of tvxHoFileSysTable")
    for _ in range(2):
        walks.walk_all(walks.GETNEXT_TOOL, agent.address, agent.community, roots)
        agent.move_clock(CACHE_EXPIRY_STEP)
    warm = agent.status()
    median = load.repeated_walks(agent, FOOTPRINT_ROOT, mode.footprint_walks, mode.reload_every,
                                 CACHE_EXPIRY_STEP)
    after = agent.status()
    growth = (after["VmRSS"] - warm["VmRSS"]) / warm["VmRSS"]
    over_start = after["VmRSS"] - start["VmRSS"]
    reloads = (mode.footprint_walks - 1) // mode.reload_every
    limit, over_start_limit = RSS_LIMITS_KB[netsnmp]
    after_limit = limit + (over_start_limit or 0)
    return [
        Figure(section, "RSS after start-up", mib(start["VmRSS"]), f"<= {mib(limit)}",
               start["VmRSS"] <= limit, note=rss_parts(start)),
        Figure(section, f"RSS after {mode.footprint_walks} walks", mib(after["VmRSS"]),
               f"<= {mib(after_limit)}", after["VmRSS"] <= after_limit,
               note=f"{rss_parts(after)}; {reloads} cache reloads, {ms(median)} a walk"),
        Figure(section, f"RSS after {mode.footprint_walks} walks over start-up",
               f"{over_start / 1024:+.2f} MiB",
               f"<= {mib(over_start_limit)}" if over_start_limit else "",
               over_start <= over_start_limit if over_start_limit else None,
               note=f"heap and stacks {after['RssAnon'] - start['RssAnon']:+d} kB, "
                    f"mapped files {after['RssFile'] - start['RssFile']:+d} kB"),
        Figure(section, f"RSS growth over the {mode.footprint_walks} walks", f"{growth:+.1%}",
               f"<= {RSS_FLAT:.0%}", growth <= RSS_FLAT,
               note=f"from {mib(warm['VmRSS'])} after the warm-up; start-up to warm-up: "
                    f"heap and stacks {warm['RssAnon'] - start['RssAnon']:+d} kB, "
                    f"mapped files {warm['RssFile'] - start['RssFile']:+d} kB"),
    ]


def rss_parts(status):
    return (f"heap and stacks {mib(status['RssAnon'])}, "
            f"mapped files (libraries) {mib(status['RssFile'])}")


def leak_figures(workdir, build, roots):
    valgrind = shutil.which("valgrind")
    if not valgrind:
        return [Figure("footprint", "valgrind: definitely lost", "not run", "0 bytes", False,
                       note="valgrind is not installed")]
    say("leaks: the agent under valgrind")
    log = Path(workdir) / "valgrind.log"
    command = [valgrind, "--leak-check=full", "--show-leak-kinds=definite",
               f"--log-file={log}", str(build / "zoghelper")]
    with agent_host(workdir, "valgrind", "default.json", build, command,
                    register_timeout=240) as host:
        for _ in range(2):   # loads, then reloads into emptied containers
            walks.walk_all(walks.GETNEXT_TOOL, host.address, host.community, roots)
            host.move_clock(CACHE_EXPIRY_STEP)
    text = log.read_text(errors="replace")
    lost = re.search(r"definitely lost: ([\d,]+) bytes in ([\d,]+) blocks", text)
    if lost is None and "All heap blocks were freed" not in text and "LEAK SUMMARY" not in text:
        return [Figure("footprint", "valgrind: definitely lost", "no summary", "0 bytes", False,
                       note=str(log))]
    lost_bytes = int(lost.group(1).replace(",", "")) if lost else 0
    return [Figure("footprint", "valgrind: definitely lost", f"{lost_bytes} bytes", "0 bytes",
                   lost_bytes == 0, note="2 whole walks, one cache expiry, SIGTERM")]


def idle_figure(agent, mode):
    if not mode.idle:
        return Figure("footprint", f"CPU over {IDLE_SECONDS // 60} idle minutes", "not run",
                      note="--long only")
    say(f"idle: {IDLE_SECONDS} s without requests")
    own_before, children_before = agent.cpu_seconds()
    mark = agent.commands.mark()
    time.sleep(IDLE_SECONDS)
    own, children = agent.cpu_seconds()
    used = own - own_before
    return Figure("footprint", f"CPU over {IDLE_SECONDS // 60} idle minutes", f"{used:.2f} s",
                  f"<= {IDLE_CPU_LIMIT:.1f} s", used <= IDLE_CPU_LIMIT,
                  note=f"the {len(agent.commands.since(mark))} host commands it ran: "
                       f"{children - children_before:.2f} s")


# ---- instructions: callgrind, unaffected by the machine's noise ------------------

# The C library's allocation entry points (operator new and strdup come
# through them).
ALLOCATORS = {"malloc", "calloc", "realloc", "__libc_malloc", "__libc_calloc",
              "__libc_realloc", "memalign", "aligned_alloc", "posix_memalign"}


def calls_to_allocators(dump_text):
    """Calls into the allocator in a callgrind dump written with
    --compress-strings=no (every "cfn=" line names its function)."""
    calls, callee = 0, None
    for line in dump_text.splitlines():
        if line.startswith("cfn="):
            callee = line[4:].strip()
        elif line.startswith("calls=") and callee in ALLOCATORS:
            calls += int(line[6:].split()[0])
    return calls


def instructions_of_walk(workdir, name, build, command, roots):
    """(instructions, allocations, varbinds, callgrind dump) of one warm
    GETNEXT walk with the sub-agent under callgrind."""
    out = Path(workdir) / f"callgrind.{name}"
    wrapped = ["valgrind", "--tool=callgrind", "--compress-strings=no",
               f"--callgrind-out-file={out}.%p", *command]
    with agent_host(workdir, f"callgrind-{name}", "bench-1x.json", build, wrapped,
                    register_timeout=240) as host:
        walks.walk_all(walks.GETNEXT_TOOL, host.address, host.community, roots)
        subprocess.run(["callgrind_control", "-z", str(host.pid)], capture_output=True, check=True)
        _, varbinds = walks.walk_all(walks.GETNEXT_TOOL, host.address, host.community, roots)
        subprocess.run(["callgrind_control", "-d", "walk", str(host.pid)], capture_output=True,
                       check=True)
        dumps = sorted(Path(workdir).glob(f"callgrind.{name}.*"))
        dump = next(d for d in reversed(dumps) if "walk" in d.read_text(errors="replace")[:4000])
    text = dump.read_text(errors="replace")
    totals = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
    return int(totals.group(1)), calls_to_allocators(text), len(varbinds), dump


def callgrind_figures(workdir, build, shape, roots):
    say("callgrind: one warm walk of the agent and of the reference")
    agent_ir, agent_allocs, count, dump = instructions_of_walk(
        workdir, "agent", build, [build / "zoghelper"], roots)
    floor_ir, floor_allocs, floor_count, _ = instructions_of_walk(
        workdir, "reference", build, [build / "bench" / "zog_reference_agent", shape], roots)
    over = (agent_ir / count) / (floor_ir / floor_count)
    agent_per, floor_per = agent_allocs / count, floor_allocs / floor_count
    return [
        Figure("walk", "GETNEXT warm, instructions per varbind, agent/reference", ratio(over),
               f"<= {INSTRUCTION_RATIO_LIMIT}", over <= INSTRUCTION_RATIO_LIMIT,
               note=f"{agent_ir / count:.0f} / {floor_ir / floor_count:.0f}; the sub-agent "
                    f"alone; callgrind_annotate {dump}"),
        Figure("walk", "GETNEXT warm, allocations per varbind, agent / reference",
               f"{agent_per:.1f} / {floor_per:.1f}", "<= the reference's",
               agent_per <= floor_per, note="calls into malloc, calloc and realloc"),
    ]


# ---- the other net-snmp build ------------------------------------------------------

NETSNMP_BUILDS = {"system": "Debian's shared net-snmp", "bundled": "bundled static net-snmp"}


def netsnmp_of(build):
    """How the build links net-snmp: its ZOG_NETSNMP setting."""
    found = re.search(r"^ZOG_NETSNMP:\w+=(\w+)$", (build / "CMakeCache.txt").read_text(), re.M)
    return found.group(1) if found else "system"


def agent_host(workdir, name, model, build, command=None, **options):
    """A virtual host with the stand-in libraries of `build`, running
    `command` (default: the build's agent)."""
    return AgentHost(workdir, name, model, command or [build / "zoghelper"],
                     build / "sim-libs", **options)


def comparison_figures(workdir, build, mode):
    """What the way net-snmp is linked can change, for a second build beside
    the first: the footprint, and the warm walks over the reference linked
    the same way."""
    netsnmp = netsnmp_of(build)
    label = NETSNMP_BUILDS[netsnmp]
    say(f"{label}: footprint and warm walks over the reference")
    with agent_host(workdir, "agent-compared", "bench-1x.json", build) as agent:
        start = agent.status()
        subtrees = agent.registered_subtrees()
        roots = walks.walk_roots(subtrees)
        # Beside the first build's figures: the targets are that build's.
        figures = footprint_figures(agent, start, roots, mode, netsnmp,
                                    section=f"footprint, {label}")
        for figure in figures:
            figure.target, figure.met = "", None
        _, served = walks.walk_all(walks.GETNEXT_TOOL, agent.address, agent.community, roots)
        shape = Path(workdir) / "shape-compared.txt"
        walks.write_shape(shape, subtrees, served)
        with agent_host(workdir, "reference-compared", "bench-1x.json", build,
                        [build / "bench" / "zog_reference_agent", shape]) as reference:
            systems = [(agent.address, agent.community, roots),
                       (reference.address, reference.community, roots)]
            for tool, tool_label in walks.TOOLS:
                (mine, floor), _ = walks.interleaved_walks(tool, systems, mode.repeats)
                over_floor = statistics.median(a / r for a, r in zip(mine, floor))
                figures.append(Figure(f"walk, {label}", f"{tool_label} warm, agent/reference",
                                      ratio(over_floor), f"<= {WARM_RATIO_LIMIT}",
                                      over_floor <= WARM_RATIO_LIMIT,
                                      note=f"median of {mode.repeats} rounds' ratios"))
            floor_status = reference.status()
    figures.append(Figure(f"footprint, {label}", "RSS of the reference sub-agent",
                          mib(floor_status["VmRSS"]), note=rss_parts(floor_status)))
    return figures


# ---- the run -------------------------------------------------------------------

def run(build, mode, keep, compare_build=None):
    """The figures, and the table of host commands (None when not measured)."""
    netsnmp = netsnmp_of(build)
    workdir = tempfile.mkdtemp(prefix="zb-", dir="/tmp")   # unix socket paths stay short
    figures = [Figure("build", "net-snmp of the agent and the reference", NETSNMP_BUILDS[netsnmp],
                      note=str(build))]
    cold = {}
    try:
        with agent_host(workdir, "agent", "bench-1x.json", build) as agent, \
                NativeSnmpd(workdir) as native:
            start = agent.status()
            subtrees = agent.registered_subtrees()
            roots = walks.walk_roots(subtrees)
            footprint = footprint_figures(agent, start, roots, mode, netsnmp)
            _, served = walks.walk_all(walks.GETNEXT_TOOL, agent.address, agent.community, roots)
            shape = Path(workdir) / "shape.txt"
            walks.write_shape(shape, subtrees, served)
            with agent_host(workdir, "reference", "bench-1x.json", build,
                            [build / "bench" / "zog_reference_agent", shape]) as reference:
                walk, agent_warm = walk_figures(agent, reference, native, roots, mode)
                floor = reference.status()
            figures += walk
            figures += guarded("walk", "cold walks", cold_figures, agent, roots, mode,
                               agent_warm, cold)
            figures += guarded("walk", "instructions per varbind", callgrind_figures, workdir,
                               build, shape, roots)
            figures += guarded("load", "managers at once", load_figures, agent,
                               [vb.oid for vb in served], mode)
            figures += guarded("scale", "the 10x host", scale_figures, workdir, build,
                               agent, roots, cold.get("cold"), len(served))
            figures += footprint
            figures.append(Figure("footprint", "RSS of the reference sub-agent",
                                  mib(floor["VmRSS"]),
                                  note=f"the same libraries: {rss_parts(floor)}"))
            figures += guarded("footprint", "valgrind: definitely lost", leak_figures, workdir,
                               build, roots)
            figures += guarded("footprint", "idle CPU", lambda: [idle_figure(agent, mode)])
        if compare_build:
            figures += guarded("footprint", NETSNMP_BUILDS[netsnmp_of(compare_build)],
                               comparison_figures, workdir, compare_build, mode)
    finally:
        if keep:
            say(f"run directories kept in {workdir}")
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    return figures, cold.get("commands")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=REPO / "build-bench",
                        help="build directory holding zoghelper and bench/zog_reference_agent")
    parser.add_argument("--long", action="store_true",
                        help="more repetitions, 10,000 footprint walks, 10 idle minutes")
    parser.add_argument("--compare-build", type=Path,
                        help="a second build (the other ZOG_NETSNMP) whose footprint and warm "
                             "agent/reference ratios are measured beside")
    parser.add_argument("--keep", action="store_true", help="keep the run directories")
    args = parser.parse_args()
    if not Path(LIBFAKETIME).exists():
        print(f"run-e2e: {LIBFAKETIME} is missing (tools/setup installs faketime)",
              file=sys.stderr)
        return 1
    mode = LONG if args.long else DEFAULT
    figures, commands = run(args.build.resolve(), mode, args.keep,
                            args.compare_build.resolve() if args.compare_build else None)
    print(render(figures))
    if commands:
        print()
        print(commands)
    return 0   # a missed target is a finding in the table, not a failed run


if __name__ == "__main__":
    sys.exit(main())
