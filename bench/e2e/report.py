"""The one table the benchmark prints: figure, value, target, met/missed."""
from dataclasses import dataclass


@dataclass
class Figure:
    section: str
    name: str
    value: str
    target: str = ""
    met: object = None      # True, False, or None (a figure without a target)
    note: str = ""


def verdict(figure):
    if figure.met is None:
        return ""
    return "met" if figure.met else "MISSED"


def render(figures):
    headings = ("figure", "value", "target", "result", "note")
    rows = [(f"{f.section}: {f.name}", f.value, f.target, verdict(f), f.note) for f in figures]
    widths = [max(len(r[i]) for r in rows + [headings]) for i in range(4)]
    def line(cells):
        return "  ".join(c.ljust(w) for c, w in zip(cells[:4], widths)) + "  " + cells[4]
    rule = "-" * (sum(widths) + 2 * 4 + len(headings[4]))
    out = [line(headings), rule] + [line(r) for r in rows]
    missed = [f for f in figures if f.met is False]
    out += [rule, f"{len(missed)} of {sum(f.met is not None for f in figures)} targets missed"]
    return "\n".join(out)


COMMAND_LABEL_WIDTH = 72


def command_label(command):
    """A command as one line of the table: arguments that are whole
    listings (the entity module hands two to its script) are cut short."""
    first = command.split("\n", 1)[0]
    if first != command or len(first) > COMMAND_LABEL_WIDTH:
        return first[:COMMAND_LABEL_WIDTH - 3] + "..."
    return first


def render_commands(cold, idle):
    """The host commands, one line each: runs in a cold walk (a Counter) and
    in an idle hour ({command: runs, scaled to the hour})."""
    headings = ("host command", "cold walk", "idle hour")
    rows = [(command_label(command), str(cold.get(command, 0)), f"{idle.get(command, 0):.0f}")
            for command in sorted(set(cold) | set(idle))]
    rows.append(("all", str(sum(cold.values())), f"{sum(idle.values()):.0f}"))
    rows.append(("repeats of one already run", str(sum(n - 1 for n in cold.values())), ""))
    widths = [max(len(r[i]) for r in rows + [headings]) for i in range(3)]
    def line(cells):
        return (cells[0].ljust(widths[0]) + "  " + cells[1].rjust(widths[1]) + "  "
                + cells[2].rjust(widths[2]))
    rule = "-" * (sum(widths) + 4)
    return "\n".join([line(headings), rule] + [line(r) for r in rows[:-2]] + [rule]
                     + [line(r) for r in rows[-2:]])


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def ratio(value):
    return f"{value:.2f}"


def mib(kilobytes):
    return f"{kilobytes / 1024:.2f} MiB"
