"""The NVMe driver's management interface: what the agent's libvmkmgmt
stand-in answers, from the model's `nvme` section.

The stand-in reads `/var/run/vmkmgmt/nvmeMgmt` (again after each rewrite): a `[nvmeMgmt]`
block for the driver's global interface, then one `[vmhbaN]` block per
adapter, in the driver's order, of `key=value` lines (see
docs/ARCHITECTURE.md, "NVMe management records"). The controllers' data
structures are encoded here from the layouts of the NVMe standard (Identify
Controller, Identify Namespace, SMART / Health Information log), never from
the agent's code; the stand-in hands them out as the commands ask.

Model section "nvme" (none: the driver is not loaded, no record file):

    "adapter_list": "fail"          the global list call fails (default "ok")
    "controllers": {"vmhba5": {...}, ...}   by adapter name, null = gone

A controller: `pci` (the PCI function's handle: vendor and subsystem vendor
IDs), `signature` (its interface's name, default "nvmeMgmt-<adapter>"),
`online` (default true), `serial`, `model`, `firmware`, `namespaces` (by
namespace ID: `blocks`, `lba_formats` (data sizes in bytes, default [512]),
`format` (the one in use, default 0)), `temperature_c`, `threshold_c`,
`critical_warning` (the byte), `percent_used`, `power_on_hours`, and
`failing`: calls that fail, from "open" (its interface does not open),
"identify-controller", "identify-namespace", "get-log-page" and
"get-features" (the command completes with Internal Error).
"""
import re
import struct

from ..model_verbs import model_verb, verb_integer
from . import host_file
from .pci import number

NVME_RECORDS = "/var/run/vmkmgmt/nvmeMgmt"

IDENTIFY_SIZE = 4096
SMART_LOG_SIZE = 512
KELVIN = 273
INTERNAL_ERROR = 0x06
CALLS = ("open", "identify-controller", "identify-namespace", "get-log-page", "get-features")
# The record keys of the commands that fail.
FAILING_KEYS = {
    "identify-controller": ["identify_controller"],
    "get-log-page": ["smart_log"],
    "get-features": ["temperature_threshold"],
}


class NvmeModelError(ValueError):
    pass


def _natural(name):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", name)]


def nvme_section(model):
    section = model.get("nvme")
    if section is not None and not isinstance(section, dict):
        raise NvmeModelError("model field nvme is not an object")
    return section


def controllers(model):
    """(adapter name, fields) in the driver's order."""
    section = nvme_section(model) or {}
    entries = section.get("controllers", {})
    if not isinstance(entries, dict):
        raise NvmeModelError("model field nvme.controllers is not an object")
    return sorted(((n, f) for n, f in entries.items() if f is not None),
                  key=lambda item: _natural(item[0]))


def _ascii(text, size):
    """A space-padded ASCII field of the standard."""
    data = str(text).encode("ascii", "replace")[:size]
    return data.ljust(size, b" ")


def _pci_ids(model, fields):
    device = model.get("pci", {}).get("devices", {}).get(fields.get("pci"), {})
    vendor = number(fields.get("vendor_id", device.get("vendor_id", 0)), "nvme vendor_id")
    subvendor = number(fields.get("subsystem_vendor_id", device.get("subvendor_id", 0)),
                       "nvme subsystem_vendor_id")
    return vendor, subvendor


def identify_controller(model, fields):
    """Identify Controller data structure (CNS 01h)."""
    data = bytearray(IDENTIFY_SIZE)
    vendor, subvendor = _pci_ids(model, fields)
    threshold_k = number(fields.get("threshold_c", 70), "threshold_c") + KELVIN
    struct.pack_into("<HH", data, 0, vendor, subvendor)          # VID, SSVID
    data[4:24] = _ascii(fields.get("serial", ""), 20)             # SN
    data[24:64] = _ascii(fields.get("model", ""), 40)             # MN
    data[64:72] = _ascii(fields.get("firmware", ""), 8)           # FR
    data[72] = 6                                                   # RAB
    data[77] = 5                                                   # MDTS
    struct.pack_into("<HI", data, 78, 1, 0x00010300)              # CNTLID, VER 1.3
    struct.pack_into("<H", data, 256, 0x0006)                     # OACS: format, firmware
    data[258], data[259], data[260] = 3, 3, 0x14                  # ACL, AERL, FRMW
    data[261] = 0x0E                                               # LPA
    data[262] = 63                                                 # ELPE
    struct.pack_into("<HH", data, 266, threshold_k, threshold_k + 10)   # WCTEMP, CCTEMP
    data[512], data[513] = 0x66, 0x44                             # SQES, CQES
    namespaces = _namespaces(fields)
    struct.pack_into("<I", data, 516, max([int(n) for n in namespaces] or [0]))   # NN
    struct.pack_into("<H", data, 2048, 2500)                      # PSD0: 25 W
    return bytes(data)


def _namespaces(fields):
    namespaces = fields.get("namespaces", {})
    if not isinstance(namespaces, dict) or not all(str(n).isdigit() and int(n) > 0
                                                   for n in namespaces):
        raise NvmeModelError("nvme namespaces must be an object keyed by namespace ID")
    return namespaces


def _data_size_exponent(size):
    if size < 512 or size & (size - 1):
        raise NvmeModelError(f"LBA data size {size} is not a power of two from 512")
    return size.bit_length() - 1


def identify_namespace(namespace):
    """Identify Namespace data structure (CNS 00h)."""
    data = bytearray(IDENTIFY_SIZE)
    blocks = number(namespace.get("blocks", 0), "blocks")
    formats = namespace.get("lba_formats", [512])
    in_use = number(namespace.get("format", 0), "format")
    if not formats or len(formats) > 64 or not 0 <= in_use < len(formats):
        raise NvmeModelError("nvme namespace format must name one of its LBA formats")
    struct.pack_into("<QQQ", data, 0, blocks, blocks, blocks)      # NSZE, NCAP, NUSE
    data[25] = len(formats) - 1                                    # NLBAF, zero-based
    data[26] = (in_use & 0x0F) | (in_use >> 4 & 0x03) << 5         # FLBAS
    for i, size in enumerate(formats):                             # LBAF0.. at 128
        struct.pack_into("<HBB", data, 128 + 4 * i, 0, _data_size_exponent(number(size, "lba size")), 0)
    return bytes(data)


def smart_log(fields):
    """SMART / Health Information log page (02h)."""
    data = bytearray(SMART_LOG_SIZE)
    temperature_k = number(fields.get("temperature_c", 30), "temperature_c") + KELVIN
    data[0] = number(fields.get("critical_warning", 0), "critical_warning") & 0xFF
    struct.pack_into("<H", data, 1, temperature_k)                 # composite temperature
    data[3], data[4] = 100, 10                                     # available spare, threshold
    data[5] = min(number(fields.get("percent_used", 0), "percent_used"), 255)
    hours = number(fields.get("power_on_hours", 0), "power_on_hours")
    struct.pack_into("<QQ", data, 128, hours & (2**64 - 1), hours >> 64)   # power on hours
    struct.pack_into("<QQ", data, 112, 112, 0)                     # power cycles
    struct.pack_into("<H", data, 200, temperature_k)               # temperature sensor 1
    return bytes(data)


def _hex(data):
    return data.rstrip(b"\0").hex()


def _adapter_block(model, name, fields):
    failing = fields.get("failing", [])
    if not isinstance(failing, list) or any(call not in CALLS for call in failing):
        raise NvmeModelError(f"nvme {name}: failing lists calls of {', '.join(CALLS)}")
    lines = [
        f"[{name}]",
        f"signature={fields.get('signature', 'nvmeMgmt-' + name)}",
        f"status={1 if fields.get('online', True) else 0}",
        f"open={'fail' if 'open' in failing else 'ok'}",
        f"identify_controller={_hex(identify_controller(model, fields))}",
    ]
    namespace_keys = []
    for nsid, namespace in sorted(_namespaces(fields).items(), key=lambda item: int(item[0])):
        key = f"identify_namespace.{int(nsid)}"
        namespace_keys.append(key)
        lines.append(f"{key}={_hex(identify_namespace(namespace))}")
    lines.append(f"smart_log={_hex(smart_log(fields))}")
    threshold_k = number(fields.get("threshold_c", 70), "threshold_c") + KELVIN
    lines.append(f"temperature_threshold={threshold_k}")
    for call in failing:
        for key in FAILING_KEYS.get(call, namespace_keys if call == "identify-namespace" else []):
            lines.append(f"fail.{key}={INTERNAL_ERROR}")
    return lines


@host_file(NVME_RECORDS)
def nvme_records(model):
    section = nvme_section(model)
    if section is None:
        return None
    lines = ["[nvmeMgmt]", f"adapter_list={'fail' if section.get('adapter_list') == 'fail' else 'ok'}"]
    for name, fields in controllers(model):
        lines += _adapter_block(model, name, fields)
    return "".join(line + "\n" for line in lines)


# ---- control verbs --------------------------------------------------------


def _controller(model, args, what, usage):
    if len(args) != 2:
        raise ValueError(f"{what} takes {usage}")
    entry = (nvme_section(model) or {}).get("controllers", {}).get(args[0])
    if not isinstance(entry, dict):
        raise ValueError(f"no NVMe controller {args[0]!r} in the model")
    return entry


@model_verb("nvme-temperature")
def verb_nvme_temperature(model, args):
    """nvme-temperature NAME CELSIUS: the controller's composite temperature"""
    entry = _controller(model, args, "nvme-temperature", "NAME CELSIUS")
    entry["temperature_c"] = verb_integer(args[1], "temperature", -KELVIN, 0xFFFF - KELVIN)
    return {"nvme": args[0], "temperature_c": entry["temperature_c"]}


@model_verb("nvme-wear")
def verb_nvme_wear(model, args):
    """nvme-wear NAME PERCENT: the percentage of rated endurance used"""
    entry = _controller(model, args, "nvme-wear", "NAME PERCENT")
    entry["percent_used"] = verb_integer(args[1], "percentage used", 0, 255)
    return {"nvme": args[0], "percent_used": entry["percent_used"]}


@model_verb("nvme-warning")
def verb_nvme_warning(model, args):
    """nvme-warning NAME BITS: the critical warning byte (0 clears it)"""
    entry = _controller(model, args, "nvme-warning", "NAME BITS")
    entry["critical_warning"] = verb_integer(args[1], "critical warning", 0, 0xFF)
    return {"nvme": args[0], "critical_warning": entry["critical_warning"]}


@model_verb("nvme-state")
def verb_nvme_state(model, args):
    """nvme-state NAME online|offline"""
    entry = _controller(model, args, "nvme-state", "NAME online|offline")
    if args[1] not in ("online", "offline"):
        raise ValueError("nvme-state takes NAME online|offline")
    entry["online"] = args[1] == "online"
    return {"nvme": args[0], "online": entry["online"]}


@model_verb("nvme-call")
def verb_nvme_call(model, args):
    """nvme-call adapter-list fail|ok, or nvme-call CALL fail|ok NAME"""
    usage = f"nvme-call adapter-list fail|ok, or nvme-call CALL fail|ok NAME ({', '.join(CALLS)})"
    if len(args) < 2 or args[1] not in ("fail", "ok"):
        raise ValueError(usage)
    call, state = args[0], args[1]
    section = nvme_section(model)
    if section is None:
        raise ValueError("the model has no nvme section")
    if call == "adapter-list":
        if len(args) != 2:
            raise ValueError(usage)
        section["adapter_list"] = state
        return {"adapter_list": state}
    if call not in CALLS or len(args) != 3:
        raise ValueError(usage)
    entry = _controller(model, [args[2], state], "nvme-call", usage)
    failing = [c for c in entry.get("failing", []) if c != call]
    entry["failing"] = failing + [call] if state == "fail" else failing
    return {"nvme": args[2], "failing": entry["failing"]}
