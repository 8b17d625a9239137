"""The model's LSI MPT SAS controllers on the host: the control devices
/dev/mptctl_sas and /dev/mpt2ctl (zogsim/csmi.py answers them), the
/proc/mpt entries of the controllers the first one drives, and the control
verbs of the controllers and their drives.

The mptctl_sas controllers appear in /proc/mpt as "iocN" directories (N
their controller number) holding a summary, beside the driver's own
"summary" and "version" files; the mpt2ctl controllers have no /proc/mpt
entry.
"""
from . import device_nodes, host_file
from .. import csmi, smp
from ..model_verbs import model_verb, verb_integer, verb_choice

# The /proc/mpt directories there is room for.
PROC_IOCS = 8
MPT_DRIVER_VERSION = "4.23.01.00"


@device_nodes
def control_devices(model):
    """Each control device that drives a controller of the model."""
    used = {entry["control"] for entry in csmi.controllers(model).values()}
    return {path: (f"csmi:{control}", _control_factory(control))
            for control, path in csmi.CONTROL_DEVICES.items() if control in used}


def _control_factory(control):
    def make(live_model, on_bad_request):
        return csmi.ControlDevice(control, live_model, on_bad_request)
    return make


# ---- /proc/mpt ---------------------------------------------------------------------------------


def _mpt_iocs(model):
    """{ioc number: controller entry} of the controllers /dev/mptctl_sas drives."""
    found = {}
    for handle, entry in csmi.controllers(model).items():
        if entry["control"] != "mptctl_sas":
            continue
        number = int(entry.get("number", 0))
        if not 0 <= number < PROC_IOCS or number in found:
            raise ValueError(f"SAS controller {handle!r}: ioc numbers are 0 to {PROC_IOCS - 1}, "
                             f"one controller each")
        found[number] = entry
    return found


def _summary_line(model, number, entry):
    pci = csmi.pci_function(model, entry)
    major, minor, build, release = csmi.version_words(entry.get("firmware", "0.0.0.0"))
    revision = (major & 0xFF) << 24 | (minor & 0xFF) << 16 | (build & 0xFF) << 8 | (release & 0xFF)
    return (f"ioc{number}: {entry.get('chip', pci.get('device_name', ''))}, "
            f"FwRev={revision:08x}h, Ports=1, MaxQ=511, IRQ={pci.get('irq', 0)}\n")


@host_file("/proc/mpt/summary")
def proc_mpt_summary(model):
    iocs = _mpt_iocs(model)
    if not iocs:
        return None
    return "".join(_summary_line(model, n, e) for n, e in sorted(iocs.items()))


@host_file("/proc/mpt/version")
def proc_mpt_version(model):
    if not _mpt_iocs(model):
        return None
    return (f"mptlinux-{MPT_DRIVER_VERSION}\n  Fusion MPT base driver\n"
            f"  Fusion MPT SAS host driver\n")


def _ioc_summary(number):
    def render(model):
        entry = _mpt_iocs(model).get(number)
        return None if entry is None else _summary_line(model, number, entry)
    return render


for _number in range(PROC_IOCS):
    host_file(f"/proc/mpt/ioc{_number}/summary")(_ioc_summary(_number))


# ---- control verbs -------------------------------------------------------------------------


def _drive(model, args, what, count=2):
    if len(args) < count:
        raise ValueError(f"{what} takes a drive handle and a value")
    attached = csmi.drive_controller(model, args[0])
    if attached is None:
        raise ValueError(f"{args[0]!r} is no drive of a SAS controller in the model")
    device = csmi.storage_device(model, args[0])
    if not isinstance(device, dict):
        raise ValueError(f"drive {args[0]!r} has no storage device in the model")
    return attached[2], device


@model_verb("sas-drive")
def verb_sas_drive(model, args):
    """sas-drive HANDLE pull|insert: the drive leaves its phy (and the host) or comes back"""
    drive, device = _drive(model, args, "sas-drive")
    device["present"] = verb_choice(args[1], ("pull", "insert"), "sas-drive") == "insert"
    owner = csmi.expander_owner(model, drive.get("expander"))
    if owner is not None:
        smp.raise_change_count(owner[1])
    return {"drive": args[0], "present": device["present"]}


@model_verb("sas-predict")
def verb_sas_predict(model, args):
    """sas-predict HANDLE fail|ok: a predicted failure (SAS: informational
    exceptions ASC 5Dh; SATA: SMART threshold exceeded) or none"""
    _, device = _drive(model, args, "sas-predict")
    failing = verb_choice(args[1], ("fail", "ok"), "sas-predict") == "fail"
    if device.get("kind") == "ata":
        device.setdefault("ata", {})["smart"] = "failing" if failing else "passed"
    else:
        device.setdefault("scsi", {}).update(ie_asc=0x5D if failing else 0,
                                             ie_ascq=0x10 if failing else 0)
    return {"drive": args[0], "predicted_failure": failing}


@model_verb("sas-wear")
def verb_sas_wear(model, args):
    """sas-wear HANDLE USED HOURS [worn-out]: an SSD's wear log, USED in
    hundredths of a per cent of its endurance, HOURS of use"""
    _, device = _drive(model, args, "sas-wear", 3)
    if len(args) > 4 or (len(args) == 4 and args[3] != "worn-out"):
        raise ValueError("sas-wear takes HANDLE USED HOURS [worn-out]")
    used = verb_integer(args[1], "wear used", 0, 0xFFFF)
    hours = verb_integer(args[2], "usage hours", 0, 0xFFFF)
    section = device.setdefault("ata" if device.get("kind") == "ata" else "scsi", {})
    wear = section.setdefault("wear_log", {})
    wear.update(used=used, usage_hours=hours, worn_out=len(args) == 4)
    section["percentage_used"] = min(255, used // 100)
    return {"drive": args[0], "wear_log": wear}


@model_verb("sas-raid-drive")
def verb_sas_raid_drive(model, args):
    """sas-raid-drive HANDLE ok|rebuilding|failed|degraded|offline|queued: the
    drive's status in its RAID set (queued: waiting for its rebuild)"""
    drive, _ = _drive(model, args, "sas-raid-drive")
    drive["raid_status"] = verb_choice(args[1], tuple(csmi.DRIVE_STATUS), "sas-raid-drive")
    return {"drive": args[0], "raid_status": drive["raid_status"]}


@model_verb("sas-controller")
def verb_sas_controller(model, args):
    """sas-controller HANDLE ok|failed|offline|NUMBER: the controller's status word"""
    if len(args) != 2:
        raise ValueError("sas-controller takes a controller handle and a status")
    entry = csmi.controllers(model).get(args[0])
    if entry is None:
        raise ValueError(f"no SAS controller {args[0]!r} in the model")
    status = args[1] if args[1] in csmi.CONTROLLER_STATUS else \
        verb_integer(args[1], "status word", 0, 0xFFFFFFFF)
    entry["status"] = status
    return {"controller": args[0], "status": status}
