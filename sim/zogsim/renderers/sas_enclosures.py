"""What hangs behind the SAS controllers' expanders, as the host sees it:
the SCSI generic nodes of the storage boxes' SES targets and of the tape
drives (those given a `target` number), and the control verbs of the bays
and the boxes' elements.

The generic nodes are numbered after those of the storage devices
(renderers/storage_devices.py), so the disks keep their numbers; their SCSI
address is the controller's vmhba, channel 0, the entry's `target`, LUN 0.
"""
import errno
import struct

from . import device_nodes
from .storage_devices import SG_KINDS
from .. import csmi, ses, smp
from .. import passthrough as pt
from ..model_verbs import model_verb, verb_integer


def _generic_targets(model):
    """[(key, controller entry, what, target number)] in controller and expander order:
    what is ("enclosure", expander handle) or ("device", device handle)."""
    found = []
    for entry in csmi.controllers(model).values():
        for handle, expander in smp.expanders(entry).items():
            enclosure = expander.get("enclosure") or {}
            if "target" in enclosure:
                found.append((f"ses:{handle}", entry, ("enclosure", handle), enclosure["target"]))
            for name, device in (expander.get("devices") or {}).items():
                if device and "target" in device and device.get("present", True):
                    found.append((f"sg:{name}", entry, ("device", name), device["target"]))
    return found


@device_nodes
def generic_nodes(model):
    listed = model.get("storage", {}).get("devices", {}) or {}
    first = sum(1 for d in listed.values() if isinstance(d, dict) and d.get("kind") in SG_KINDS)
    return {f"/dev/sg{first + n}": (key, _node_factory(what))
            for n, (key, _, what, _) in enumerate(_generic_targets(model))}


def _node_factory(what):
    def make(live_model, on_bad_request):
        return GenericNode(live_model, what, on_bad_request)
    return make


class GenericNode(pt.PassThroughDevice):
    """/dev/sgN of an SES target or a tape drive behind an expander: SG_IO
    reaches the target, SG_GET_SCSI_ID gives its address and peripheral type."""

    def __init__(self, live_model, what, on_bad_request=None):
        super().__init__(on_bad_request)
        self.live_model, self.what = live_model, what
        kind, handle = what
        if kind == "enclosure":
            self.target = ses.SesTarget(lambda: csmi.box_view(self.live_model(), handle))
        else:
            self.target = ses.TapeTarget(lambda: (csmi.end_device(self.live_model(), handle)
                                                  or ({}, None, {}))[2])

    def _address(self):
        model = self.live_model()
        for _, entry, what, target in _generic_targets(model):
            if what == self.what:
                return csmi.host_number(model, entry), csmi._number(target)
        return None

    def scsi_command(self, request):
        if self._address() is None:
            return pt.ScsiReply(result=-1, error=errno.ENODEV)
        return self.target.scsi_command(request.cdb, request.data, request.data_length)

    def ioctl(self, request):
        address = self._address()
        if address is None or request.request != pt.SG_GET_SCSI_ID:
            return super().ioctl(request)
        host, target = address
        record = struct.pack("<iiiiihh8x", host, 0, target, 0, self.target.peripheral_type, 1, 32)
        return pt.IoctlReply(buffer=record[:len(request.buffer)])


# ---- control verbs -------------------------------------------------------------------------


def _expander(model, handle, what):
    owner = csmi.expander_owner(model, handle)
    if owner is None:
        raise ValueError(f"{what}: no SAS expander {handle!r} in the model")
    entry, expander = owner
    enclosure = expander.get("enclosure")
    if not enclosure:
        raise ValueError(f"{what}: expander {handle!r} carries no storage box")
    return entry, expander, enclosure


@model_verb("sas-bay")
def verb_sas_bay(model, args):
    """sas-bay EXPANDER BAY empty|fill: the drive in a bay of the expander's
    storage box is pulled or put back (the expander's change count rises)"""
    if len(args) != 3 or args[2] not in ("empty", "fill"):
        raise ValueError("sas-bay takes EXPANDER BAY empty|fill")
    entry, expander, enclosure = _expander(model, args[0], "sas-bay")
    bay = verb_integer(args[1], "bay", 1, csmi._number(enclosure.get("bays", 0)))
    handle = next((h for h, d in (entry.get("drives") or {}).items()
                   if d and d.get("expander") == args[0] and csmi._number(d.get("phy", -1)) == bay - 1),
                  None)
    device = csmi.storage_device(model, handle) if handle else None
    if not isinstance(device, dict):
        raise ValueError(f"bay {bay} of {args[0]!r} holds no drive in the model")
    device["present"] = args[2] == "fill"
    smp.raise_change_count(expander)
    return {"expander": args[0], "bay": bay, "drive": handle, "present": device["present"]}


@model_verb("sas-element")
def verb_sas_element(model, args):
    """sas-element EXPANDER TYPE NUMBER STATUS|clear: an element of the
    expander's storage box reports STATUS (ok, critical, noncritical,
    unrecoverable, not-installed, unknown) or again what it reports by itself"""
    if len(args) != 4:
        raise ValueError("sas-element takes EXPANDER TYPE NUMBER STATUS")
    _, _, enclosure = _expander(model, args[0], "sas-element")
    counts = {name: count for _, name, count, _ in ses.ELEMENT_TYPES}
    if args[1] not in counts:
        raise ValueError(f"sas-element: the element types are {' | '.join(ses.ELEMENT_NAMES)}")
    count = counts[args[1]]
    if count is None:
        count = csmi._number(enclosure.get("bays", 0))
    number = verb_integer(args[2], "element number", 1, count)
    if args[3] != "clear" and args[3] not in ses.STATUS_CODES:
        raise ValueError(f"sas-element: the statuses are {' | '.join(ses.STATUS_CODES)} | clear")
    elements = enclosure.setdefault("elements", {}).setdefault(args[1], {})
    if args[3] == "clear":
        elements.pop(str(number), None)
    else:
        elements[str(number)] = args[3]
    return {"expander": args[0], "element": args[1], "number": number, "status": args[3]}
