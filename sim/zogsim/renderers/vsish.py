"""`vsish -e get|cat PATH`: the two memory nodes of the VMkernel sysinfo shell.

From the model's `memory` section (KB): `physical_kb`, `free_kb` for
/memory/comprehensive; `reserved_kb`, `unreserved_kb`, `available_kb` for
/sched/globalStats/memory/memStats. Key lines are indented three blanks, a
number and " KB" after the colon. Other lines stand around them as on the
host, including ones that mention a key inside a longer word
("unreserved-memory:") or after other text ("Kernel Free:"), so that only a
line that starts with the key reads as one.
"""
from . import CommandError, command

COMPREHENSIVE = "/memory/comprehensive"
MEM_STATS = "/sched/globalStats/memory/memStats"


def _kb(memory, key, default=0):
    value = memory.get(key, default)
    if not isinstance(value, int):
        raise CommandError(f"vsish: model memory.{key} is not a number")
    return value


def comprehensive(memory):
    physical = _kb(memory, "physical_kb")
    free = _kb(memory, "free_kb")
    kernel = min(physical, 1 << 20)
    lines = [
        "Comprehensive memory stats {",
        f"   Physical memory estimate:{physical} KB",
        "   First valid MPN:1",
        f"   Last valid MPN:{max(physical // 4 - 1, 1)}",
        f"   Max valid MPN:{max(physical // 4, 1)}",
        "   Kernel code region:16384 KB",
        f"   Kernel data and heap:{kernel // 2} KB",
        f"   Kernel Free:{kernel // 4} KB",
        f"   Non-kernel:{max(physical - kernel, 0)} KB",
        f"   Free:{free} KB",
        "}",
    ]
    return "\n".join(lines) + "\n"


def mem_stats(memory):
    reserved = _kb(memory, "reserved_kb")
    available = _kb(memory, "available_kb")
    lines = [
        "global memory stats {",
        f"   reserved-memory:{reserved} KB",
        f"   unreserved-memory:{_kb(memory, 'unreserved_kb', available)} KB",
        f"   available-memory:{available} KB",
        "   min-free:65536 KB",
        "   state:high",
        "}",
    ]
    return "\n".join(lines) + "\n"


NODES = {COMPREHENSIVE: comprehensive, MEM_STATS: mem_stats}


@command("vsish", "bin")
def vsish(model, args):
    if len(args) != 3 or args[0] != "-e" or args[1] not in ("get", "cat"):
        raise CommandError("usage: vsish -e get|cat <path>")
    node = NODES.get(args[2])
    if node is None:
        raise CommandError(f"VSISHPath_Form():Extraneous '{args[2]}' in path.")
    return node(model.get("memory", {}))
