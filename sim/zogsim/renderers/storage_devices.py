"""`localcli storage core device list` and `localcli storage core path list`,
the disk nodes, and the control verbs of the model's storage devices.

The devices are `storage.devices`, an object of devices by handle, listed in
its order:

    "sata-ssd": {"id": "t10.ATA_____...", "kind": "ata", "adapter": "vmhba0",
                 "channel": 0, "target": 0, "lun": 0, "size_mb": 457862,
                 "is_ssd": true, "ata": {...}}

Common fields: `id` (the device UID), `kind` (below), `adapter`, `channel`,
`target`, `lun`, `size_mb`, `vendor`, `model`, `revision` (what INQUIRY
says; an ATA disk takes them from its `ata` section), `is_ssd`,
`is_boot`, `display_name` (default by kind), `path_state` (`active`,
`dead` ...), `present` (false: listed nowhere, no node), `node` (`eio`:
the node fails every command with EIO), `sense_layout` (an ATA disk's
node: `esxi`, the default, `descriptor` or `fixed`; see zogsim/disks.py),
`adapter_identifier` and
`target_identifier` (the path UID's parts; default by transport). A null
entry removes a device of a base model.

Kinds (`KINDS`): `ata` (a SATA disk; its `ata` section is the emulated
drive of zogsim/disks.py: `model`, `serial`, `firmware`, `rotation_rate`
(1 for an SSD), `power_on_hours`, `power_cycles`, `temperature`,
`max_temperature`, `lifetime_min_temperature`, `lifetime_max_temperature`,
`percentage_used` (SSDs), `smart` `passed`/`failing`), `scsi` (a SCSI
disk; `scsi` section: `serial`, `temperature`, `reference_temperature`,
`ie_asc`, `ie_ascq`), `sas` (a SAS drive, zogsim/disks.py's SasDisk; its
`scsi` section adds `rotation_rate`, `dexcpt`, `grown_defects`,
`percentage_used`, `wear_log`), `usb`, `nvme`, `cdrom`. A new kind is one
entry of `KINDS`: every block of both listings comes from one writer.

Drives and RAID volumes behind the SAS controllers of the model's `sas`
section (zogsim/csmi.py) have SAS paths (`sas_path_block`); RAID members and
spares are hidden from both listings and have no disk node. Every SCSI
device has a SCSI generic node /dev/sgN (`sg_nodes`).

Layouts as ESXi prints them: a block per device (per path), the UID at
column 0, then "   Key: value" lines in a fixed order, one blank line
between blocks.
"""
from . import device_nodes, localcli_command
from .. import csmi, disks
from ..model_verbs import model_verb, verb_integer, verb_choice

# How each kind shows in the listings. `display` is formatted with the
# device's fields; transports decide the path UID's default parts.
KINDS = {
    "ata": {"display": "Local ATA Disk ({id})", "device_type": "Direct-Access",
            "plugin": "HPP", "devfs": "/vmfs/devices/disks", "transport": "sata",
            "scsi_level": 5, "thin": "yes", "queue_depth": 31, "drive_type": "physical"},
    "scsi": {"display": "Local {vendor} Disk ({id})", "device_type": "Direct-Access",
             "plugin": "NMP", "devfs": "/vmfs/devices/disks", "transport": "sas", "sas": True,
             "rdm": True, "vaai": "unknown", "scsi_level": 6, "thin": "unknown", "queue_depth": 64,
             "drive_type": "physical"},
    "sas": {"display": "Local {vendor} Disk ({id})", "device_type": "Direct-Access",
            "plugin": "NMP", "devfs": "/vmfs/devices/disks", "transport": "sas", "sas": True,
            "rdm": True, "vaai": "unknown", "scsi_level": 6, "thin": "unknown", "queue_depth": 64,
            "drive_type": "physical"},
    "nvme": {"display": "Local NVMe Disk ({id})", "device_type": "Direct-Access",
             "plugin": "HPP", "devfs": "/vmfs/devices/disks", "transport": "pcie",
             "scsi_level": 0, "thin": "yes", "queue_depth": 1023, "drive_type": "physical"},
    "usb": {"display": "Local USB Direct-Access ({id})", "device_type": "Direct-Access",
            "plugin": "HPP", "devfs": "/vmfs/devices/disks", "transport": "usb", "usb": True,
            "removable": True, "scsi_level": 2, "thin": "unknown", "queue_depth": 1,
            "drive_type": "unknown"},
    "cdrom": {"display": "Local {vendor} CD-ROM ({id})", "device_type": "CD-ROM",
              "plugin": "NMP", "devfs": "/vmfs/devices/cdrom", "transport": "sata",
              "removable": True, "settable": False, "scsi_level": 5, "thin": "unknown",
              "queue_depth": 1, "drive_type": "unknown"},
}

TRANSPORT_DETAILS = "Unavailable or path is unclaimed"
MAXIMUM_IO_SIZE = 33553920


def _flag(value):
    return "true" if value else "false"


def devices(model):
    """(handle, device) of every present device the host sees, in the model's order."""
    hidden = csmi.hidden_drives(model)
    return [(handle, device) for handle, device in present_devices(model) if handle not in hidden]


def present_devices(model):
    """(handle, device) of every present device, those a RAID controller hides included."""
    listed = model.get("storage", {}).get("devices", {}) or {}
    if not isinstance(listed, dict):
        raise ValueError("storage.devices must be an object of devices by handle")
    found = []
    for handle, device in listed.items():
        if device is None or not device.get("present", True):
            continue
        if not isinstance(device, dict) or device.get("kind") not in KINDS or not device.get("id"):
            raise ValueError(f"storage device {handle!r} needs an id and a kind of "
                             f"{', '.join(KINDS)}")
        found.append((handle, device))
    return found


def inquiry_fields(device):
    """Vendor, model and revision as the device's INQUIRY data gives them."""
    if device["kind"] == "ata":
        ata = device.get("ata", {})
        return "ATA", ata.get("model", "")[:16].rstrip(), disks.revision_of(ata.get("firmware", ""))
    return device.get("vendor", ""), device.get("model", ""), device.get("revision", "")


def display_name(device):
    vendor, model, _ = inquiry_fields(device)
    return device.get("display_name") or KINDS[device["kind"]]["display"].format(
        id=device["id"], vendor=vendor, model=model)


def devfs_path(device):
    return f"{KINDS[device['kind']]['devfs']}/{device['id']}"


def _serial_of(device):
    if device["kind"] == "ata":
        return device.get("ata", {}).get("serial", "")
    return str(device.get("scsi", {}).get("serial", ""))


def other_uids(device):
    """A legacy vml name: LUN, then the serial and the model's start in hex."""
    _, model, _ = inquiry_fields(device)
    text = _serial_of(device).ljust(20)[:20] + model[:6]
    return f"vml.01{int(device.get('lun', 0)):04x}0000{text.encode('ascii', 'replace').hex()}"


def device_block(device):
    kind = KINDS[device["kind"]]
    vendor, model, revision = inquiry_fields(device)
    dead = device.get("path_state", "active") == "dead"
    fields = [
        ("Display Name", display_name(device)),
        ("Has Settable Display Name", _flag(kind.get("settable", True))),
        ("Size", device.get("size_mb", 0)),
        ("Device Type", kind["device_type"]),
        ("Multipath Plugin", kind["plugin"]),
        ("Devfs Path", devfs_path(device)),
        ("Vendor", vendor),
        ("Model", model),
        ("Revision", revision),
        ("SCSI Level", kind["scsi_level"]),
        ("Is Pseudo", "false"),
        ("Status", "dead" if dead else "on"),
        ("Is RDM Capable", _flag(kind.get("rdm", False))),
        ("Is Local", _flag(device.get("is_local", True))),
        ("Is Removable", _flag(kind.get("removable", False))),
        ("Is SSD", _flag(device.get("is_ssd", False))),
        ("Is VVOL PE", "false"),
        ("Is Offline", "false"),
        ("Is Perennially Reserved", "false"),
        ("Queue Full Sample Size", 0),
        ("Queue Full Threshold", 0),
        ("Thin Provisioning Status", kind["thin"]),
        ("Attached Filters", ""),
        ("VAAI Status", kind.get("vaai", "unsupported")),
        ("Other UIDs", other_uids(device)),
        ("Is Shared Clusterwide", "false"),
        ("Is SAS", _flag(kind.get("sas", False))),
        ("Is USB", _flag(kind.get("usb", False))),
        ("Is Boot Device", _flag(device.get("is_boot", False))),
        ("Device Max Queue Depth", kind["queue_depth"]),
        ("No of outstanding IOs with competing worlds", kind["queue_depth"]),
        ("Drive Type", kind["drive_type"]),
        ("RAID Level", "NA"),
        ("Number of Physical Drives", 1 if kind["drive_type"] == "physical" else 0),
        ("Protection Enabled", "false"),
        ("PI Activated", "false"),
        ("PI Type", 0),
        ("PI Protection Mask", "NO PROTECTION"),
        ("Supported Guard Types", "NO GUARD SUPPORT"),
        ("DIX Enabled", "false"),
        ("DIX Guard Type", "NO GUARD SUPPORT"),
        ("Emulated DIX/DIF Enabled", "false"),
    ]
    return device["id"] + "\n" + "".join(f"   {key}: {value}\n" for key, value in fields)


def _pcie_adapter_identifier(model, adapter):
    """pcie.<bus><device> of the adapter's PCI function (ESXi's NVMe adapters)."""
    for function in model.get("pci", {}).get("devices", {}).values():
        if function.get("vmkernel_name") == adapter:
            _, bus, rest = function.get("address", "0000:00:00.0").split(":")
            return f"pcie.{bus}{rest.split('.')[0]}"
    return f"pcie.{adapter}"


def path_identifiers(model, device):
    """The adapter and target identifiers of the device's path."""
    transport = KINDS[device["kind"]]["transport"]
    adapter = device.get("adapter", "")
    if transport == "pcie":
        default_adapter = _pcie_adapter_identifier(model, adapter)
    else:
        default_adapter = f"{transport}.{adapter}"
    default_target = f"{transport}.{device.get('channel', 0)}:{device.get('target', 0)}"
    return (device.get("adapter_identifier", default_adapter),
            device.get("target_identifier", default_target))


def path_uid(model, device):
    adapter_id, target_id = path_identifiers(model, device)
    return f"{adapter_id}-{target_id}-{device['id']}"


def path_block(model, device, shown=None):
    """The device's path block; `shown` replaces the values of named fields."""
    kind = KINDS[device["kind"]]
    adapter_id, target_id = path_identifiers(model, device)
    uid = path_uid(model, device)
    adapter, channel = device.get("adapter", ""), device.get("channel", 0)
    target, lun = device.get("target", 0), device.get("lun", 0)
    fields = [
        ("UID", uid),
        ("Runtime Name", f"{adapter}:C{channel}:T{target}:L{lun}"),
        ("Device", device["id"]),
        ("Device Display Name", display_name(device)),
        ("Adapter", adapter),
        ("Channel", channel),
        ("Target", target),
        ("LUN", lun),
        ("Plugin", kind["plugin"]),
        ("State", device.get("path_state", "active")),
        ("Transport", kind["transport"]),
        ("Adapter Identifier", adapter_id),
        ("Target Identifier", target_id),
        ("Adapter Transport Details", device.get("adapter_transport_details", TRANSPORT_DETAILS)),
        ("Target Transport Details", device.get("target_transport_details", TRANSPORT_DETAILS)),
        ("Maximum I/O Size", MAXIMUM_IO_SIZE),
    ]
    shown = shown or {}
    return uid + "\n" + "".join(f"   {key}: {shown.get(key, value)}\n" for key, value in fields)


@localcli_command("storage", "core", "device", "list")
def device_list(model, args):
    return "\n".join(device_block(device) for _, device in listed_devices(model))


@localcli_command("storage", "core", "path", "list")
def path_list(model, args):
    return "\n".join(sas_path_block(model, handle, device) or path_block(model, device)
                     for handle, device in listed_devices(model))


# ---- the microSD boot device's LUNs --------------------------------------------------


def listed_devices(model):
    """(handle, device) of every device the listings show: the model's storage
    devices, then the LUNs of the microSD boot device."""
    return devices(model) + microsd_luns(model)


def microsd_luns(model):
    """The boot LUN (0) and the log LUN (1) of the model's `microsd` section
    (see microsd.py) as USB devices of the listings."""
    section = model.get("microsd")
    if not section:
        return []
    luns = []
    for lun, key in enumerate(("boot_lun", "log_lun")):
        fields = section[key]
        luns.append((f"microsd-{key}", {
            "id": f"mpx.{section['adapter']}:C0:T0:L{lun}", "kind": "usb",
            "adapter": section["adapter"], "channel": 0, "target": 0, "lun": lun,
            "size_mb": fields["size_mb"], "vendor": section["vendor"], "model": fields["model"],
            "revision": section["revision"], "is_boot": lun == 0,
            "scsi": {"serial": section["usb"]["serial"]},
        }))
    return luns


@device_nodes
def microsd_lun_nodes(model):
    """A disk node for each LUN of the microSD device."""
    nodes = {}
    for handle, device in microsd_luns(model):
        nodes[devfs_path(device)] = (f"disk:{handle}", _microsd_node_factory(handle))
    return nodes


def _microsd_node_factory(handle):
    def make(live_model, on_bad_request):
        def lookup():
            return dict(microsd_luns(live_model())).get(handle)
        return disks.DiskNode(lookup, on_bad_request)
    return make


# ---- devices behind the model's SAS controllers -------------------------------------------


def sas_path_identifiers(model, handle):
    """(adapter SAS address, target SAS address) of a drive or RAID volume
    behind a SAS controller of the model's `sas` section, or None."""
    attached = csmi.drive_controller(model, handle)
    if attached:
        controller, target = attached[1], csmi.storage_device(model, handle).get("sas_address", "")
    else:
        volume = csmi.volume_controller(model, handle)
        if not volume:
            return None
        controller, target = volume[0], csmi.volume_sas_address(csmi.storage_device(model, handle))
    return csmi.controller_sas_address(model, controller).lower(), str(target).lower()


def sas_path_block(model, handle, device):
    """The path block of a device behind a SAS controller, as ESXi lists one:
    UID sas.<adapter address>-sas.<target address>-<device>, both addresses
    again as the transport details; None for any other device."""
    addresses = sas_path_identifiers(model, handle)
    if addresses is None:
        return None
    adapter_address, target_address = addresses
    identified = {**device, "adapter_identifier": f"sas.{adapter_address}",
                  "target_identifier": f"sas.{target_address}"}
    return path_block(model, identified, {"Plugin": "NMP", "Transport": "sas",
                                          "Adapter Transport Details": adapter_address,
                                          "Target Transport Details": target_address})


# Kinds a SCSI generic node stands for (NVMe namespaces have none).
SG_KINDS = ("ata", "scsi", "sas", "usb", "cdrom")


@device_nodes
def sg_nodes(model):
    """/dev/sgN for every SCSI device, RAID members included (a generic node is
    attached where no disk driver is); N counts the model's SCSI devices in
    order, whether present or not, so a device that goes keeps the others'
    numbers."""
    listed = model.get("storage", {}).get("devices", {}) or {}
    present = dict(present_devices(model))
    nodes = {}
    numbered = [h for h, d in listed.items() if isinstance(d, dict) and d.get("kind") in SG_KINDS]
    for number, handle in enumerate(numbered):
        if handle in present:
            nodes[f"/dev/sg{number}"] = (f"sg:{handle}", _node_factory(handle))
    return nodes


# ---- disk nodes ------------------------------------------------------------------------


@device_nodes
def disk_nodes(model):
    """A node for every present device whose kind answers SCSI commands."""
    nodes = {}
    for handle, device in devices(model):
        if disks.TARGETS.get(device["kind"]):
            nodes[devfs_path(device)] = (f"disk:{handle}", _node_factory(handle))
    return nodes


def _node_factory(handle):
    def make(live_model, on_bad_request):
        def lookup():
            return (live_model().get("storage", {}).get("devices", {}) or {}).get(handle)
        return disks.DiskNode(lookup, on_bad_request)
    return make


# ---- control verbs -------------------------------------------------------------------


def _device(model, args, what, count=2):
    if len(args) != count:
        raise ValueError(f"{what} takes a storage device handle and a value")
    device = (model.get("storage", {}).get("devices", {}) or {}).get(args[0])
    if not isinstance(device, dict):
        raise ValueError(f"no storage device {args[0]!r} in the model")
    return device


def _ata(device, handle, what):
    if device.get("kind") != "ata":
        raise ValueError(f"{what}: {handle} is not an ATA disk")
    return device.setdefault("ata", {})


@model_verb("disk-health")
def verb_disk_health(model, args):
    """disk-health HANDLE passed|failing: the SMART status (a failing attribute with it)"""
    device = _device(model, args, "disk-health")
    _ata(device, args[0], "disk-health")["smart"] = verb_choice(args[1], ("passed", "failing"),
                                                                "disk-health")
    return {"device": args[0], "smart": args[1]}


@model_verb("disk-temperature")
def verb_disk_temperature(model, args):
    """disk-temperature HANDLE CELSIUS"""
    device = _device(model, args, "disk-temperature")
    value = verb_integer(args[1], "temperature", -40, 127)
    if device.get("kind") == "ata":
        device.setdefault("ata", {})["temperature"] = value
    else:
        device.setdefault("scsi", {})["temperature"] = value
    return {"device": args[0], "temperature": value}


@model_verb("disk-wear")
def verb_disk_wear(model, args):
    """disk-wear HANDLE PERCENT: the SSD's percentage-used endurance indicator"""
    device = _device(model, args, "disk-wear")
    value = verb_integer(args[1], "percentage used", 0, 255)
    _ata(device, args[0], "disk-wear")["percentage_used"] = value
    return {"device": args[0], "percentage_used": value}


@model_verb("disk-present")
def verb_disk_present(model, args):
    """disk-present HANDLE yes|no: the device disappears from the host or comes back"""
    device = _device(model, args, "disk-present")
    device["present"] = verb_choice(args[1], ("yes", "no"), "disk-present") == "yes"
    return {"device": args[0], "present": device["present"]}


@model_verb("disk-path")
def verb_disk_path(model, args):
    """disk-path HANDLE active|dead: the path state (a dead path's node refuses opens)"""
    device = _device(model, args, "disk-path")
    device["path_state"] = verb_choice(args[1], ("active", "dead"), "disk-path")
    return {"device": args[0], "path_state": device["path_state"]}


@model_verb("disk-node")
def verb_disk_node(model, args):
    """disk-node HANDLE ok|eio: the node answers every command, or fails each with EIO"""
    device = _device(model, args, "disk-node")
    device["node"] = verb_choice(args[1], ("ok", "eio"), "disk-node")
    return {"device": args[0], "node": device["node"]}


@model_verb("disk-sense")
def verb_disk_sense(model, args):
    """disk-sense HANDLE esxi|descriptor|fixed: the sense layout in which the ATA disk's
    node returns the registers of a completed pass-through"""
    device = _device(model, args, "disk-sense")
    _ata(device, args[0], "disk-sense")
    device["sense_layout"] = verb_choice(args[1], disks.SENSE_LAYOUTS, "disk-sense")
    return {"device": args[0], "sense_layout": device["sense_layout"]}
