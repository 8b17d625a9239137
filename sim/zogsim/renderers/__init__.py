"""Renderers: the host's commands, their text produced from the live model.

One module per command family. A module registers top-level commands with
`@command(name, directory)` and `localcli` namespaces with
`@localcli_command(word, ...)`; adding a family is adding a file here.
A handler takes (model, args) and returns the text for standard output, or
raises CommandError.

Files of the host that are not commands (device data, ID files) register
with `@host_file(host_path)`: the handler takes the model and returns the
file's content (bytes or text), or None when the host has no such file.

Device nodes the model describes (disks, SCSI generic nodes, control
devices) register with `@device_nodes`: the function takes the model and
returns {host path: (key, factory)}; the running virtual host serves a node
at each path, made by `factory(live_model, on_bad_request)` (live_model()
returns the model as it stands), keeps it while the path and key stay, and
removes it when the path goes.
"""
import importlib
import pkgutil


class CommandError(Exception):
    """A command failure: `message` goes to standard error, `status` is the exit code."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.message = message
        self.status = status


# name -> (directory under the host root, handler)
COMMANDS = {}
# tuple of words after "localcli" -> handler
LOCALCLI = {}
# absolute host path -> handler(model)
HOST_FILES = {}
# functions model -> {host path: (key, factory)}
DEVICE_NODES = []


def command(name, directory):
    if directory not in ("bin", "sbin"):
        raise ValueError(f"{name}: commands live in bin or sbin")

    def register(handler):
        if name in COMMANDS:
            raise ValueError(f"command {name} registered twice")
        COMMANDS[name] = (directory, handler)
        return handler

    return register


def localcli_command(*words):
    def register(handler):
        if words in LOCALCLI:
            raise ValueError(f"localcli {' '.join(words)} registered twice")
        LOCALCLI[words] = handler
        return handler

    return register


def host_file(path):
    if not path.startswith("/"):
        raise ValueError(f"{path}: host files have absolute host paths")

    def register(handler):
        if path in HOST_FILES:
            raise ValueError(f"host file {path} registered twice")
        HOST_FILES[path] = handler
        return handler

    return register


def device_nodes(provider):
    DEVICE_NODES.append(provider)
    return provider


def wanted_device_nodes(model):
    """{host path: (key, factory)} of every node the model describes."""
    load_all()
    nodes = {}
    for provider in DEVICE_NODES:
        for path, entry in provider(model).items():
            if path in nodes:
                raise ValueError(f"device node {path} described twice")
            nodes[path] = entry
    return nodes


_loaded = False


def load_all():
    """Imports every renderer module, which registers its commands."""
    global _loaded
    if not _loaded:
        for info in pkgutil.iter_modules(__path__):
            importlib.import_module(f"{__name__}.{info.name}")
        _loaded = True
    return COMMANDS


def run(name, model, args):
    """Runs host command `name`; returns (stdout text, stderr text, exit status)."""
    load_all()
    entry = COMMANDS.get(name)
    if entry is None:
        return "", f"{name}: not found\n", 127
    try:
        return entry[1](model, list(args)), "", 0
    except CommandError as e:
        text = e.message if e.message.endswith("\n") else e.message + "\n"
        return "", text, e.status
