"""Fibre Channel: the host's SNIA HBA API library list, the adapter file its
vendor libraries answer from, and the FC ports' lines of `localcli storage
core adapter list`, from the model's `fc` section.

    "fc": {"libraries": {
        "qlogic": {                                 the library list's name field
            "path": "/usr/lib/vmware/libqlfc.so",   where the library is listed
            "fail": ["GetAdapterAttributes2"],      calls of the library that fail
            "hang": [...], "crash": [...],          calls that never return, that crash
            "adapters": {
                "qlogic-qle2742-0": {               the adapter's HBA API name
                    "pci": "fc-0",                  its PCI function (location, subsystem)
                    "manufacturer": ..., "serial": ..., "model": ..., "node_wwn": ...,
                    "driver_name": "qlnativefc", "firmware_version": ..., ...
                    "fail": [...],                  calls that fail for this adapter
                    "hang": [...], "crash": [...],  calls that hang, crash for it
                    "reported_ports": 930,          NumberOfPorts as a broken library answers
                    "ports": [{"vmhba": "vmhba3", "wwpn": "2100...", "state": "online",
                               "speed_gbit": 32, "link": "link-down"}]}}}}}

A port's `state` is a standard port state by name (unknown, online,
offline, bypassed, diagnostics, linkdown, error, loopback) or number; the
listing shows it "link-up" when online and "link-down" otherwise, unless the
port's `link` says what ESXi shows. The library files themselves are the
model's `host_libraries` (built from sim/libs/hbavendor/).

Files written:

* "/opt/fcen64/hba.conf": a comment line, then "<name>\\t<path>" per library.
* "/var/run/hbavendor/adapters": "[library <path>]" per library, its
  "fail=", "hang=" and "crash=" lines, then "[adapter <name>]" blocks of
  key=value lines (the keys sim/libs/hbavendor/hbavendor.c reads).
"""
import re

from ..model_verbs import model_verb
from . import CommandError, host_file
from .pci import number, parse_address
from .storage_adapters import adapter_fields

LIBRARY_LIST = "/opt/fcen64/hba.conf"
ADAPTER_FILE = "/var/run/hbavendor/adapters"

PORT_STATES = {
    "unknown": 1, "online": 2, "offline": 3, "bypassed": 4, "diagnostics": 5,
    "linkdown": 6, "error": 7, "loopback": 8,
}
# Port speeds as the FC-HBA standard codes them (one bit per speed).
SPEED_CODES = {1: 0x1, 2: 0x2, 4: 0x8, 8: 0x10, 10: 0x4, 16: 0x20, 32: 0x40, 64: 0x1000}
CALLS = [
    "RegisterLibrary", "GetVersion", "LoadLibrary", "FreeLibrary", "GetNumberOfAdapters",
    "GetAdapterName", "OpenAdapter", "CloseAdapter", "GetAdapterAttributes",
    "GetAdapterPortAttributes", "GetAdapterAttributes2",
]
# How a listed call misbehaves: the model's list and the adapter file's key.
MISBEHAVIOURS = ("fail", "hang", "crash")
# Adapter attribute keys of the adapter file, in the order written.
ATTRIBUTES = [
    "manufacturer", "serial", "model", "model_description", "node_wwn", "node_symbolic_name",
    "hardware_version", "driver_version", "option_rom_version", "firmware_version",
    "vendor_specific_id", "driver_name",
]
CAPABILITIES = "Second Level Lun ID"
_WWN = re.compile(r"^[0-9a-f]{16}$")
_NAME_MAX = 1000


def has_fc(model):
    """False for a host without FC configuration (no `fc` section, or null)."""
    return model.get("fc") is not None


def fc_section(model):
    section = model.get("fc") or {}
    if not isinstance(section, dict):
        raise CommandError("Error: model field fc is not an object")
    libraries = section.get("libraries", {})
    if not isinstance(libraries, dict):
        raise CommandError("Error: model field fc.libraries is not an object")
    return section


def libraries(model):
    """The model's libraries as (name, fields), in list order."""
    return [(n, f) for n, f in fc_section(model).get("libraries", {}).items() if f is not None]


def adapters(library):
    return [(n, f) for n, f in library.get("adapters", {}).items() if f is not None]


def _text(value, what):
    text = str(value)
    if "\n" in text or "\r" in text:
        raise CommandError(f"Error: model field {what} holds a line break")
    return text


def _wwn(value, what):
    text = _text(value, what).lower()
    if not _WWN.match(text):
        raise CommandError(f"Error: model field {what} is not 16 hex digits: {value!r}")
    return text


def port_state(port, what):
    state = port.get("state", "online")
    if isinstance(state, str) and state in PORT_STATES:
        return PORT_STATES[state]
    return number(state, f"{what}.state")


def link_word(port, what):
    if "link" in port:
        return _text(port["link"], f"{what}.link")
    return "link-up" if port_state(port, what) == PORT_STATES["online"] else "link-down"


def _pci_device(model, adapter, what):
    handle = adapter.get("pci")
    if handle is None:
        return None
    device = model.get("pci", {}).get("devices", {}).get(handle)
    if device is None:
        raise CommandError(f"Error: model field {what}.pci names no PCI function: {handle!r}")
    return device


def _calls(fields, what, how):
    calls = fields.get(how, [])
    if not isinstance(calls, list) or any(call not in CALLS for call in calls):
        raise CommandError(f"Error: model field {what}.{how} must list calls of {CALLS}")
    return calls


def _misbehaviour_lines(fields, what):
    """The "fail=", "hang=" and "crash=" lines of a library or adapter block."""
    return [f"{how}=" + ",".join(calls) for how in MISBEHAVIOURS
            if (calls := _calls(fields, what, how))]


@host_file(LIBRARY_LIST)
def library_list(model):
    if not has_fc(model):
        return None
    lines = ["# SNIA HBA API vendor libraries: name, a tab, the library's path"]
    for name, library in libraries(model):
        lines.append(f"{_text(name, 'fc.libraries')}\t{_text(library.get('path', ''), name)}")
    return "".join(line + "\n" for line in lines)


def _adapter_lines(model, name, adapter, what):
    if not name or len(name) > _NAME_MAX or "]" in name:
        raise CommandError(f"Error: bad adapter name in the model: {name!r}")
    lines = [f"[adapter {_text(name, what)}]"]
    for key in ATTRIBUTES:
        if key in adapter:
            value = _wwn(adapter[key], f"{what}.{key}") if key == "node_wwn" else \
                _text(adapter[key], f"{what}.{key}")
            lines.append(f"{key}={value}")
    if "handle" in adapter:
        lines.append(f"handle={number(adapter['handle'], what + '.handle')}")
    device = _pci_device(model, adapter, what)
    if device is not None:
        subvendor = number(device.get("subvendor_id", 0), f"{what}.pci subvendor_id")
        subdevice = number(device.get("subdevice_id", 0), f"{what}.pci subdevice_id")
        parse_address(device.get("address", ""))
        lines.append(f"subsystem_id=0x{(subdevice << 16 | subvendor) & 0xFFFFFFFF:08x}")
        lines.append(f"pci={device['address']}")
    lines += _misbehaviour_lines(adapter, what)
    ports = adapter.get("ports", [])
    lines.append(f"ports={len(ports)}")
    if "reported_ports" in adapter:
        lines.append(f"reported_ports={number(adapter['reported_ports'], what + '.reported_ports')}")
    for i, port in enumerate(ports):
        where = f"{what}.ports[{i}]"
        prefix = f"port.{i}."
        lines.append(f"{prefix}wwpn={_wwn(port.get('wwpn', ''), where + '.wwpn')}")
        lines.append(f"{prefix}state={port_state(port, where)}")
        speed = port.get("speed_gbit")
        if speed is not None:
            if speed not in SPEED_CODES:
                raise CommandError(f"Error: model field {where}.speed_gbit: no code for {speed}")
            lines.append(f"{prefix}speed={SPEED_CODES[speed]}")
            # An adapter also runs at the two speeds below its own.
            supported = sum(SPEED_CODES[g] for g in {speed, speed // 2, speed // 4}
                            if g in SPEED_CODES)
            lines.append(f"{prefix}supported_speed={supported}")
        if "fcid" in port:
            lines.append(f"{prefix}fcid={number(port['fcid'], where + '.fcid')}")
        if "vmhba" in port:
            lines.append(f"{prefix}os_device_name={_text(port['vmhba'], where + '.vmhba')}")
    return lines


@host_file(ADAPTER_FILE)
def adapter_file(model):
    if not has_fc(model):
        return None
    lines = []
    for name, library in libraries(model):
        what = f"fc.libraries.{name}"
        lines.append(f"[library {_text(library.get('path', ''), what + '.path')}]")
        lines += _misbehaviour_lines(library, what)
        for adapter_name, adapter in adapters(library):
            lines += _adapter_lines(model, adapter_name, adapter, f"{what}.adapters.{adapter_name}")
    return "".join(line + "\n" for line in lines)


@adapter_fields
def fc_port_adapters(model):
    """Each FC port's line of the storage adapter list: its driver, link
    state, "fc.<node WWN>:<port WWN>" and the FC capabilities."""
    fields = {}
    for name, library in libraries(model):
        for adapter_name, adapter in adapters(library):
            what = f"fc.libraries.{name}.adapters.{adapter_name}"
            node = _wwn(adapter.get("node_wwn", ""), f"{what}.node_wwn")
            for i, port in enumerate(adapter.get("ports", [])):
                if "vmhba" not in port:
                    continue
                where = f"{what}.ports[{i}]"
                fields[port["vmhba"]] = {
                    "driver": _text(adapter.get("driver_name", ""), f"{what}.driver_name"),
                    "link_state": link_word(port, where),
                    "uid": f"fc.{node}:{_wwn(port.get('wwpn', ''), where + '.wwpn')}",
                    "capabilities": CAPABILITIES,
                }
    return fields


# ---- control verbs --------------------------------------------------------


def _find_port(model, key):
    for _, library in libraries(model):
        for _, adapter in adapters(library):
            for port in adapter.get("ports", []):
                if key == port.get("vmhba") or key.lower() == str(port.get("wwpn", "")).lower():
                    return port
    raise ValueError(f"no FC port {key!r} in the model (a vmhba name or a port WWN)")


@model_verb("fc-port")
def verb_fc_port(model, args):
    """fc-port PORT STATE [LINK]: the port's state in its library and, unless
    LINK (link-up, link-down) says otherwise, in the adapter list"""
    if len(args) not in (2, 3):
        raise ValueError("fc-port takes PORT STATE [LINK]")
    port = _find_port(model, args[0])
    state = args[1]
    if state not in PORT_STATES:
        try:
            state = int(state, 0)
        except ValueError:
            raise ValueError(f"port state must be one of {', '.join(PORT_STATES)} or a number, "
                             f"not {args[1]!r}") from None
    port["state"] = state
    if len(args) == 3:
        if args[2] not in ("link-up", "link-down"):
            raise ValueError("the link state is link-up or link-down")
        port["link"] = args[2]
    else:
        port.pop("link", None)
    return {"port": args[0], "state": state, "link": link_word(port, args[0])}


@model_verb("fc-call")
def verb_fc_call(model, args):
    """fc-call LIBRARY CALL fail|hang|crash|ok [ADAPTER]: a call of the
    library fails, never returns or crashes its caller (for every adapter,
    or only for ADAPTER), or works again"""
    if len(args) not in (3, 4) or args[2] not in (*MISBEHAVIOURS, "ok"):
        raise ValueError("fc-call takes LIBRARY CALL fail|hang|crash|ok [ADAPTER]")
    library = fc_section(model).get("libraries", {}).get(args[0])
    if not isinstance(library, dict):
        raise ValueError(f"no FC library {args[0]!r} in the model")
    if args[1] not in CALLS:
        raise ValueError(f"the call is one of {', '.join(CALLS)}")
    target = library
    if len(args) == 4:
        target = library.get("adapters", {}).get(args[3])
        if not isinstance(target, dict):
            raise ValueError(f"library {args[0]!r} has no adapter {args[3]!r}")
    answer = {"library": args[0]}
    for how in MISBEHAVIOURS:
        calls = [call for call in target.get(how, []) if call != args[1]]
        if args[2] == how:
            calls.append(args[1])
        target[how] = calls
        answer[how] = calls
    if len(args) == 4:
        answer["adapter"] = args[3]
    return answer
