"""ESXi's `df`: sizes in bytes, one line per mounted file system.

From the model's `filesystems` section: an object of file systems by a
handle, each `{"filesystem": "VMFS-6", "bytes": N, "used": N, "mount": "..."}`
(optional `percent`, otherwise used/bytes rounded up); a null entry is a
file system that has gone. An empty section prints the header alone.
"""
from . import CommandError, command

HEADER = "Filesystem           Bytes          Used     Available Use% Mounted on"


def _number(fs, key, handle):
    value = fs.get(key, 0)
    if not isinstance(value, int):
        raise CommandError(f"df: model filesystems.{handle}.{key} is not a number")
    return value


def line(handle, fs):
    size = _number(fs, "bytes", handle)
    used = _number(fs, "used", handle)
    percent = fs.get("percent")
    if percent is None:
        percent = -(-used * 100 // size) if size > 0 else 0
    return (f"{fs.get('filesystem', 'unknown'):<10} {size:>14} {used:>13} "
            f"{max(size - used, 0):>13} {percent:>3}% {fs.get('mount', '/')}")


@command("df", "bin")
def df(model, args):
    if args:
        raise CommandError(f"df: unsupported arguments {' '.join(args)}")
    lines = [HEADER] + [line(handle, fs)
                        for handle, fs in model.get("filesystems", {}).items() if fs is not None]
    return "\n".join(lines) + "\n"
