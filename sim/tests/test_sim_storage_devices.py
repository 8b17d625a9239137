"""The storage devices of the model: `localcli storage core device list` and
`path list` in ESXi's block layout, the disk targets answering command blocks
as a SCSI/ATA translation and a SCSI disk do, the disk nodes, and the disk
control verbs."""
import copy
import errno
import struct

import pytest

from simtest import SIM
from zogsim import csmi, disks, passthrough as pt
from zogsim.model import load_model
from zogsim.model_verbs import MODEL_VERBS
from zogsim.renderers import load_all, run, wanted_device_nodes

MODEL = load_model(SIM / "models" / "default.json")
DEVICES = MODEL["storage"]["devices"]
# The microSD boot device's LUNs follow the storage devices (test_sim_microsd.py).
MICROSD_LUNS = ["mpx.vmhba33:C0:T0:L0", "mpx.vmhba33:C0:T0:L1"]
# What the host lists: all but the drives a RAID controller keeps to itself.
LISTED = {h: d for h, d in DEVICES.items() if h not in csmi.hidden_drives(MODEL)}

DEVICE_KEYS = [
    "Display Name", "Has Settable Display Name", "Size", "Device Type", "Multipath Plugin",
    "Devfs Path", "Vendor", "Model", "Revision", "SCSI Level", "Is Pseudo", "Status",
    "Is RDM Capable", "Is Local", "Is Removable", "Is SSD", "Is VVOL PE", "Is Offline",
    "Is Perennially Reserved", "Queue Full Sample Size", "Queue Full Threshold",
    "Thin Provisioning Status", "Attached Filters", "VAAI Status", "Other UIDs",
    "Is Shared Clusterwide", "Is SAS", "Is USB", "Is Boot Device", "Device Max Queue Depth",
    "No of outstanding IOs with competing worlds", "Drive Type", "RAID Level",
    "Number of Physical Drives", "Protection Enabled", "PI Activated", "PI Type",
    "PI Protection Mask", "Supported Guard Types", "DIX Enabled", "DIX Guard Type",
    "Emulated DIX/DIF Enabled",
]
PATH_KEYS = [
    "UID", "Runtime Name", "Device", "Device Display Name", "Adapter", "Channel", "Target", "LUN",
    "Plugin", "State", "Transport", "Adapter Identifier", "Target Identifier",
    "Adapter Transport Details", "Target Transport Details", "Maximum I/O Size",
]


def listing(model, what):
    out, err, status = run("localcli", model, ["storage", "core", what, "list"])
    assert status == 0 and err == ""
    return out


def blocks(text):
    """[(first line, {key: value}, [keys in order])] of a block listing."""
    assert not text.startswith("\n") and "\n\n\n" not in text
    found = []
    for block in text.rstrip("\n").split("\n\n"):
        first, *rest = block.split("\n")
        assert first and not first[0].isspace()
        assert all(line.startswith("   ") and ": " in line for line in rest)
        pairs = [line[3:].split(": ", 1) for line in rest]
        found.append((first, dict(pairs), [k for k, _ in pairs]))
    return found


def test_device_list_blocks_in_esxi_order():
    found = blocks(listing(MODEL, "device"))
    assert [first for first, _, _ in found] == [d["id"] for d in LISTED.values()] + MICROSD_LUNS
    for first, fields, keys in found:
        assert keys == DEVICE_KEYS
        assert fields["Display Name"].endswith(f"({first})")
    by_id = {first: fields for first, fields, _ in found}
    ssd = by_id[DEVICES["sata-ssd"]["id"]]
    assert ssd["Display Name"].startswith("Local ATA Disk (")
    assert (ssd["Vendor"], ssd["Model"], ssd["Revision"]) == ("ATA", "Micron_5300_MTFD", "U001")
    assert (ssd["Is SSD"], ssd["Size"], ssd["Is Boot Device"]) == ("true", "457862", "true")
    assert ssd["Devfs Path"] == "/vmfs/devices/disks/" + DEVICES["sata-ssd"]["id"]
    cdrom = by_id["mpx.vmhba0:C0:T5:L0"]
    assert (cdrom["Device Type"], cdrom["Devfs Path"]) == ("CD-ROM", "/vmfs/devices/cdrom/mpx.vmhba0:C0:T5:L0")
    assert by_id["mpx.vmhba32:C0:T0:L0"]["Is USB"] == "true"
    assert by_id[DEVICES["nvme-disk"]["id"]]["Display Name"].startswith("Local NVMe Disk")
    ata_disks = [f for _, f, _ in found if "Local ATA Disk" in f["Display Name"]]
    assert len(ata_disks) == sum(d["kind"] == "ata" for d in LISTED.values())


def test_path_list_blocks_carry_the_path_uid():
    found = blocks(listing(MODEL, "path"))
    assert len(found) == len(LISTED) + len(MICROSD_LUNS)
    for first, fields, keys in found:
        assert keys == PATH_KEYS
        assert fields["UID"] == first
        assert first == f"{fields['Adapter Identifier']}-{fields['Target Identifier']}-{fields['Device']}"
    sata = {fields["Device"]: fields for _, fields, _ in found if fields["Transport"] == "sata"}
    hdd = sata[DEVICES["sata-hdd"]["id"]]
    assert (hdd["Adapter"], hdd["Runtime Name"], hdd["State"]) == ("vmhba0", "vmhba0:C0:T1:L0", "active")
    assert hdd["Target Identifier"] == "sata.0:1"
    nvme = next(f for _, f, _ in found if f["Transport"] == "pcie")
    assert nvme["Adapter Identifier"] == "pcie.d800"


def test_absent_and_dead_devices_in_the_listings():
    model = copy.deepcopy(MODEL)
    model["storage"]["devices"]["sata-ssd"]["present"] = False
    model["storage"]["devices"]["sata-hdd"]["path_state"] = "dead"
    model["storage"]["devices"]["cdrom"] = None
    devices = {first: fields for first, fields, _ in blocks(listing(model, "device"))}
    assert DEVICES["sata-ssd"]["id"] not in devices and "mpx.vmhba0:C0:T5:L0" not in devices
    assert devices[DEVICES["sata-hdd"]["id"]]["Status"] == "dead"
    paths = {f["Device"]: f for _, f, _ in blocks(listing(model, "path"))}
    assert paths[DEVICES["sata-hdd"]["id"]]["State"] == "dead"
    nodes = wanted_device_nodes(model)
    assert "/vmfs/devices/disks/" + DEVICES["sata-ssd"]["id"] not in nodes
    assert "/vmfs/devices/disks/" + DEVICES["sata-hdd"]["id"] in nodes


# ---- the disk targets ----------------------------------------------------------


def ata_16(command, features=0, count=0, lba=0, protocol=4, ck_cond=0, t_length=2, t_dir=1):
    return bytes([0x85, protocol << 1, ck_cond << 5 | t_dir << 3 | 1 << 2 | t_length, 0, features,
                  0, count, 0, lba & 0xFF, 0, (lba >> 8) & 0xFF, 0, (lba >> 16) & 0xFF, 0,
                  command, 0])


def swapped(raw):
    return b"".join(raw[i + 1:i + 2] + raw[i:i + 1] for i in range(0, len(raw), 2)).decode().strip()


@pytest.fixture
def ssd():
    return disks.disk_target(copy.deepcopy(DEVICES["sata-ssd"]))


def test_sat_disk_identifies_itself(ssd):
    a = DEVICES["sata-ssd"]["ata"]
    reply = ssd.scsi_command(ata_16(0xEC, count=1), b"", 512)
    assert reply.status == pt.GOOD and len(reply.data) == 512
    assert swapped(reply.data[20:40]) == a["serial"]
    assert swapped(reply.data[46:54]) == a["firmware"]
    assert swapped(reply.data[54:94]) == a["model"]
    assert sum(reply.data) % 256 == 0 and reply.data[510] == 0xA5
    inquiry = ssd.scsi_command(bytes([0x12, 0, 0, 0, 36, 0]), b"", 96).data
    assert inquiry[8:16] == b"ATA     " and inquiry[16:32].decode().strip() == a["model"][:16]
    serial = ssd.scsi_command(bytes([0x12, 1, 0x80, 0, 0xFC, 0]), b"", 252).data
    assert serial[1] == 0x80 and serial[4:4 + struct.unpack(">H", serial[2:4])[0]].decode().strip() == a["serial"]


def test_smart_return_status_comes_back_in_the_nodes_sense_layout(ssd):
    block = ata_16(0xB0, features=0xDA, lba=0xC24F00, protocol=3, ck_cond=1, t_length=0, t_dir=0)

    def sense(layout, smart):
        ssd.ata.device["sense_layout"] = layout
        ssd.ata.device["ata"]["smart"] = smart
        reply = ssd.scsi_command(block, b"", 0)
        assert reply.status == pt.CHECK_CONDITION
        return reply.sense
    for smart, (mid, high) in (("passed", (0x4F, 0xC2)), ("failing", (0xF4, 0x2C))):
        # Linux's libata: descriptor sense, the ATA Status Return descriptor at byte 8.
        descriptor = sense("descriptor", smart)
        assert (descriptor[0], descriptor[1], descriptor[2], descriptor[3], descriptor[7]) == \
            (0x72, pt.RECOVERED_ERROR, 0, 0x1D, 14)
        assert (descriptor[8], descriptor[9], descriptor[17], descriptor[19]) == (0x09, 0x0C, mid, high)
        # ESXi: an 18-byte fixed header with empty information fields, then the same descriptor.
        esxi = sense("esxi", smart)
        assert len(esxi) == 32 and esxi[18:] == descriptor[8:]
        assert (esxi[0], esxi[2], esxi[7], esxi[12], esxi[13]) == (0x70, pt.RECOVERED_ERROR, 24, 0, 0x1D)
        assert esxi[3:7] == bytes(4) and esxi[8:12] == bytes(4) and (esxi[27], esxi[29]) == (mid, high)
        # Fixed SAT sense: status in the information field, LBA mid and high after the flags.
        fixed = sense("fixed", smart)
        assert (len(fixed), fixed[0], fixed[2], fixed[12], fixed[13]) == (18, 0x70, pt.RECOVERED_ERROR,
                                                                        0, 0x1D)
        assert (fixed[4], fixed[10], fixed[11]) == (descriptor[21], mid, high)
    # ESXi's layout is a disk node's default.
    del ssd.ata.device["sense_layout"]
    default = ssd.scsi_command(block, b"", 0).sense
    assert default == sense("esxi", "failing")
    ssd.ata.device["sense_layout"] = "sideways"
    with pytest.raises(ValueError):
        ssd.scsi_command(block, b"", 0)


def test_what_the_drive_lacks_is_aborted_and_unknown_commands_refused(ssd):
    aborted = ssd.scsi_command(ata_16(0x25, count=1), b"", 512)   # READ DMA EXT: not emulated
    assert aborted.status == pt.CHECK_CONDITION
    assert (aborted.sense[0], aborted.sense[2] & 0x0F) == (0x70, 0x0B)
    assert aborted.sense[3] == 0x04 and aborted.sense[4] & 0x01   # ABRT, ERR
    no_key = ssd.scsi_command(ata_16(0xB0, features=0xD0, lba=0, count=1), b"", 512)
    assert no_key.status == pt.CHECK_CONDITION   # SMART without its key registers
    assert ssd.scsi_command(bytes([0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 16, 0]), b"", 16).sense[12] == 0x20
    assert ssd.scsi_command(bytes([0x12, 1, 0xB7, 0, 0xFC, 0]), b"", 252).sense[12] == 0x24
    bad_protocol = ata_16(0xEC, count=1, protocol=3)   # non-data with a transfer length
    assert ssd.scsi_command(bad_protocol, b"", 512).sense[12] == 0x24


def test_device_statistics_and_sct_status_pages(ssd):
    a = DEVICES["sata-ssd"]["ata"]

    def log_page(page):
        return ssd.scsi_command(bytes([0x85, 0x09, 0x0E, 0, 0, 0, 1, 0, 0x04, 0, page, 0, 0, 0,
                                       0x2F, 0]), b"", 512).data

    def statistic(page, offset):
        value = struct.unpack_from("<Q", page, offset)[0]
        assert value >> 62 == 0b11   # supported and valid
        return value & 0xFFFFFFFF
    assert log_page(0)[8:13] == bytes([4, 0, 1, 5, 7])
    assert statistic(log_page(1), 16) == a["power_on_hours"]
    assert statistic(log_page(5), 8) == a["temperature"]
    assert statistic(log_page(5), 88) == a["max_temperature"]
    assert statistic(log_page(7), 8) & 0xFF == a["percentage_used"]
    sct = ssd.scsi_command(bytes([0x85, 0x08, 0x0E, 0, 0xD5, 0, 1, 0, 0xE0, 0, 0x4F, 0, 0xC2, 0,
                                  0xB0, 0]), b"", 512).data
    assert struct.unpack_from("<H", sct)[0] == 3
    assert (sct[200], sct[205]) == (a["temperature"], a["max_temperature"])
    hdd = disks.disk_target(DEVICES["sata-hdd"])
    assert hdd.scsi_command(bytes([0x85, 0x09, 0x0E, 0, 0, 0, 1, 0, 0x04, 0, 0, 0, 0, 0, 0x2F, 0]),
                            b"", 512).data[8:12] == bytes([3, 0, 1, 5])


def test_scsi_disk_log_pages():
    nvme = disks.disk_target(DEVICES["nvme-disk"])
    page = nvme.scsi_command(bytes([0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 16, 0]), b"", 16).data
    assert page[0] == 0x0D and page[9] == DEVICES["nvme-disk"]["scsi"]["temperature"]
    assert page[15] == 0xFF   # no reference temperature in the model
    ie = nvme.scsi_command(bytes([0x4D, 0, 0x6F, 0, 0, 0, 0, 0, 0x62, 0]), b"", 98).data
    assert ie[0] == 0x2F and ie[10] == DEVICES["nvme-disk"]["scsi"]["temperature"]
    cdrom = disks.disk_target(DEVICES["cdrom"])
    assert cdrom.scsi_command(bytes([0x12, 0, 0, 0, 36, 0]), b"", 36).data[0] == 5


def test_disk_nodes_refuse_opens_when_gone_or_dead():
    device = copy.deepcopy(DEVICES["sata-hdd"])
    node = disks.DiskNode(lambda: device)
    assert node.answer_open(None) == (0, None)
    device["path_state"] = "dead"
    assert node.answer_open(None)[0] == errno.ENODEV
    device["path_state"] = "active"
    device["node"] = "eio"
    request = pt.ScsiRequest(1, pt.DIRECTION_FROM_DEVICE, bytes([0x12, 0, 0, 0, 36, 0]), 32, 36, 0, b"")
    assert (node.scsi_command(request).result, node.scsi_command(request).error) == (-1, errno.EIO)
    device["present"] = False
    assert node.answer_open(None)[0] == errno.ENODEV


# ---- control verbs -------------------------------------------------------------


@pytest.mark.parametrize("verb, args, key, value", [
    ("disk-health", ["sata-hdd", "failing"], ("ata", "smart"), "failing"),
    ("disk-temperature", ["sata-ssd", "48"], ("ata", "temperature"), 48),
    ("disk-wear", ["sata-ssd", "97"], ("ata", "percentage_used"), 97),
    ("disk-present", ["sata-ssd", "no"], ("present",), False),
    ("disk-path", ["sata-hdd", "dead"], ("path_state",), "dead"),
    ("disk-node", ["sata-hdd", "eio"], ("node",), "eio"),
    ("disk-temperature", ["nvme-disk", "40"], ("scsi", "temperature"), 40),
])
def test_verbs_change_the_device(verb, args, key, value):
    load_all()
    model = copy.deepcopy(MODEL)
    MODEL_VERBS[verb](model, args)
    entry = model["storage"]["devices"][args[0]]
    for part in key:
        entry = entry[part]
    assert entry == value


@pytest.mark.parametrize("verb, args", [
    ("disk-health", ["sata-hdd", "bad"]), ("disk-health", ["nope", "failing"]),
    ("disk-health", ["cdrom", "failing"]), ("disk-wear", ["sata-ssd", "300"]),
    ("disk-temperature", ["sata-ssd", "hot"]), ("disk-present", ["sata-ssd"]),
])
def test_bad_verb_arguments_are_refused(verb, args):
    load_all()
    with pytest.raises(ValueError):
        MODEL_VERBS[verb](copy.deepcopy(MODEL), args)
