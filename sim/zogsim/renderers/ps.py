"""ESXi's `ps -cCu`: one line per user world, in world ID order.

From the model's `processes` section: an object keyed by world ID (decimal
text), each `{"cid": N, "name": "...", "command": "..."}`; a null entry is a
world that has gone. The header names the columns "WID", "CID",
"World Name" and "Command"; the command text starts at the column of the
"Command" heading in every line, as the agent reads it.
"""
from . import CommandError, command

WID_WIDTH = 9
CID_WIDTH = 9
NAME_WIDTH = 40
HEADER = "WID".ljust(WID_WIDTH) + "CID".ljust(CID_WIDTH) + "World Name".ljust(NAME_WIDTH) + "Command"


def worlds(model):
    """(wid, world) pairs in world ID order, gone worlds left out."""
    found = []
    for key, world in model.get("processes", {}).items():
        if world is None:
            continue
        try:
            wid = int(key)
        except ValueError:
            raise CommandError(f"ps: model process key {key!r} is not a world ID") from None
        found.append((wid, world))
    return sorted(found, key=lambda pair: pair[0])


def line(wid, world):
    # A name longer than its column is cut, so that the command column holds.
    name = str(world.get("name", ""))[:NAME_WIDTH - 1]
    return (str(wid).ljust(WID_WIDTH) + str(world.get("cid", wid)).ljust(CID_WIDTH) +
            name.ljust(NAME_WIDTH) + str(world.get("command", "")))


@command("ps", "bin")
def ps(model, args):
    if args != ["-cCu"]:
        raise CommandError(f"ps: unsupported options {' '.join(args)} (the host offers -cCu)")
    return "\n".join([HEADER] + [line(wid, world) for wid, world in worlds(model)]) + "\n"
