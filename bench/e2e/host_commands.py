"""A logging shim on a virtual host's commands: every run of a command under
the host root's bin/ and sbin/ appends one line (its name and arguments, as
JSON) to a log, so the benchmark can count what a walk or an idle hour runs."""
import json
import os
from collections import Counter
from pathlib import Path

COMMAND_FOLDERS = ("bin", "sbin")

# Put after the wrapper's "#!" line: one O_APPEND write per run, so that
# commands running at once never mix their lines.
_PREAMBLE = """import json as _json, os as _os, sys as _sys
_log = _os.open({log!r}, _os.O_WRONLY | _os.O_APPEND | _os.O_CREAT, 0o644)
_os.write(_log, (_json.dumps([{name!r}] + _sys.argv[1:]) + "\\n").encode())
_os.close(_log)
del _json, _os, _sys, _log
"""


def install(host_root, log):
    """Adds the logging preamble to every command of the host root; the
    commands are the virtual host's Python wrappers."""
    log = Path(log)
    log.touch()
    for folder in COMMAND_FOLDERS:
        directory = Path(host_root) / folder
        for command in sorted(directory.iterdir()) if directory.is_dir() else ():
            text = command.read_text()
            shebang, _, body = text.partition("\n")
            if not shebang.startswith("#!") or "python" not in shebang:
                raise RuntimeError(f"{command} is not a Python wrapper; it cannot be logged")
            preamble = _PREAMBLE.format(log=str(log), name=command.name)
            command.write_text(f"{shebang}\n{preamble}{body}")
            os.chmod(command, 0o755)


class CommandLog:
    """The lines of one host's command log, read from a mark on; host paths
    in arguments are shown as the host sees them (without the host root)."""

    def __init__(self, path, host_root):
        self.path = Path(path)
        self.host_root = str(host_root)

    def mark(self):
        return self.path.stat().st_size

    def since(self, mark):
        """The commands run after `mark`, each as one string ("localcli storage ...")."""
        with open(self.path, "rb") as f:
            f.seek(mark)
            data = f.read()
        complete = data[:data.rfind(b"\n") + 1]   # a line being written is not yet a run
        return [" ".join(json.loads(line)).replace(self.host_root, "")
                for line in complete.decode().splitlines()]

    def counts(self, mark):
        return Counter(self.since(mark))
