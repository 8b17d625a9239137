"""Lays out the host root of a virtual host from its model.

The sockets under the root (channel devices, /dev/log) belong to the running
simulator; everything else is written here and can be written again after
the live model changed.
"""
import os
import shutil

from . import renderers
from .renderers.bulletins import bulletin_text
from .renderers import snmp_service
from .renderers.uname import uname_fields
from .rundir import PRESENCE_NODE, REPO_DIR, SIM_DIR, CHANNEL_DIR

DIRECTORIES = [
    "bin", "sbin", "dev", "etc", "tmp", "opt/zoghelpr/data", "proc/sys/kernel",
    "var/run/vmkuser", "var/db/esximg/bulletins", CHANNEL_DIR,
]

# Where the agent's own data files come from when it is "installed".
AGENT_DATA_DIR = os.path.join(REPO_DIR, "data")

_COMMAND_WRAPPER = """#!/usr/bin/python3
# Host command of a virtual ESXi host; renders from the live model.
import sys
sys.path.insert(0, {sim_dir!r})
from zogsim.hostcmd import main
sys.exit(main({name!r}, {model!r}, sys.argv[1:]))
"""


def _write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(tmp, mode)
    os.replace(tmp, path)


def _kernel_files(rundir, model):
    fields = uname_fields(model)
    values = {
        "ostype": fields.get("kernel_name", ""),
        "hostname": fields.get("nodename", ""),
        "osrelease": fields.get("kernel_release", ""),
        "version": fields.get("kernel_version", ""),
        "arch": fields.get("machine", ""),
    }
    for name, value in values.items():
        _write(rundir.host_path(f"/proc/sys/kernel/{name}"), f"{value}\n")


def _system_version(rundir, model):
    record = model.get("system_version", {})
    lines = [f"{key}={record.get(key, '')}\n"
             for key in ("product", "version", "update", "patch", "build")]
    _write(rundir.host_path("/var/run/vmkuser/system-version"), "".join(lines))


def _bulletins(rundir, model):
    directory = rundir.host_path("/var/db/esximg/bulletins")
    wanted = set()
    for name in model.get("bulletins", []):
        if not isinstance(name, str) or not name or "/" in name or name in (".", ".."):
            raise ValueError(f"bad bulletin name in the model: {name!r}")
        wanted.add(name)
    for name in os.listdir(directory):
        if name not in wanted:
            os.unlink(os.path.join(directory, name))
    for name in wanted:
        _write(os.path.join(directory, name), bulletin_text(model, name))


def _presence_node(rundir, model):
    node = rundir.host_path("/" + PRESENCE_NODE)
    if model.get("mpx", {}).get("driver_present", True):
        open(node, "a").close()
    elif os.path.lexists(node):
        os.unlink(node)


def _commands(rundir):
    for name, (directory, _) in sorted(renderers.load_all().items()):
        text = _COMMAND_WRAPPER.format(sim_dir=SIM_DIR, name=name, model=rundir.model)
        _write(os.path.join(rundir.root, directory, name), text, 0o755)


def _agent_data(rundir):
    if not os.path.isdir(AGENT_DATA_DIR):
        return
    target = rundir.host_path("/opt/zoghelpr/data")
    for name in os.listdir(AGENT_DATA_DIR):
        source = os.path.join(AGENT_DATA_DIR, name)
        if os.path.isfile(source):
            shutil.copyfile(source, os.path.join(target, name))


def _host_files(rundir, model):
    renderers.load_all()
    for path, handler in sorted(renderers.HOST_FILES.items()):
        content = handler(model)
        target = rundir.host_path(path)
        if content is None:
            if os.path.lexists(target):
                os.unlink(target)
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target + ".tmp", "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("utf-8"))
        os.replace(target + ".tmp", target)


def place_host_libraries(root, libraries, sim_libs_dir):
    """Copies built stand-in libraries to their host paths under `root`:
    `libraries` maps a host path to a file of `sim_libs_dir`, or to None
    when the library is gone from the host."""
    if not isinstance(libraries, dict):
        raise ValueError("model field host_libraries is not an object")
    for host_path, name in sorted(libraries.items()):
        parts = host_path.split("/")
        if not host_path.startswith("/") or ".." in parts or host_path.endswith("/"):
            raise ValueError(f"bad host library path in the model: {host_path!r}")
        target = os.path.join(root, host_path.lstrip("/"))
        if name is None:
            if os.path.lexists(target):
                os.unlink(target)
            continue
        if not isinstance(name, str) or not name or "/" in name or name in (".", ".."):
            raise ValueError(f"bad library file name for {host_path}: {name!r}")
        source = os.path.join(sim_libs_dir, name)
        if not os.path.isfile(source):
            raise ValueError(f"host library {host_path} needs {source}, which is not built "
                             f"(cmake --build the agent's build folder)")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        # A new file replaces the old one, so a process that has it loaded keeps its copy.
        shutil.copyfile(source, target + ".tmp")
        os.chmod(target + ".tmp", 0o755)
        os.replace(target + ".tmp", target)


def lay_out(rundir, model):
    """Creates the host root, or brings its files in line with `model`."""
    for directory in DIRECTORIES:
        os.makedirs(os.path.join(rundir.root, directory), exist_ok=True)
    _kernel_files(rundir, model)
    _system_version(rundir, model)
    _bulletins(rundir, model)
    _presence_node(rundir, model)
    _commands(rundir)
    _agent_data(rundir)
    _host_files(rundir, model)
    place_host_libraries(rundir.root, model.get("host_libraries", {}), rundir.sim_libs_dir())
    snmp_service.ensure_snmp_xml(rundir, model)
