"""The virtual host's CSMI SAS controllers, driven through their device nodes
as the agent drives them: a request packed in the CSMI layout goes down the
control device as one flat ioctl and the answer is read back field by
field. Then the drives' SCSI generic nodes, the /proc/mpt entries, the
control verbs, and what smartctl and sg_inq make of a SAS drive."""
import errno
import json
import os
import re
import socket
import struct
import subprocess

import pytest

from simtest import SIM
from zogsim import csmi
from zogsim.model import load_model
from zogsim.renderers import run
from zogtest import agent_path

MODEL = load_model(SIM / "models" / "default.json")
DEVICES = MODEL["storage"]["devices"]
CONTROLLERS = MODEL["sas"]["controllers"]
RAID, PASSTHROUGH = CONTROLLERS["embedded-sas"], CONTROLLERS["mezzanine-sas"]

pytestmark = pytest.mark.xdist_group("csmi")


def connect(path):
    node = os.open(path, os.O_PATH)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.settimeout(10)
    try:
        s.connect(f"/proc/self/fd/{node}")
    finally:
        os.close(node)
    assert struct.unpack("<I", s.recv(4))[0] == 0
    return s


def ioctl(sock, request, buffer):
    """(result, errno, buffer) of one flat ioctl."""
    sock.send(struct.pack("<III", 7, request, len(buffer)) + bytes(buffer))
    reply = sock.recv(1 << 20)
    tag, result, error, length = struct.unpack_from("<IiII", reply)
    assert tag == 7 and length == len(reply) - 16
    return result, error, bytearray(reply[16:])


class Controller:
    """One controller number on one control device."""

    def __init__(self, sock, number):
        self.sock, self.number = sock, number

    def request(self, code, size, **fields):
        """The answer buffer and its header return code; `fields` are
        offset=bytes pairs written into the request (b20=..., b24=...)."""
        buffer = bytearray(size)
        struct.pack_into("<IIIIH", buffer, 0, self.number, size - 20, 0, 60, 0)
        for name, value in fields.items():
            offset = int(name[1:])
            buffer[offset:offset + len(value)] = value
        result, error, answer = ioctl(self.sock, code, buffer)
        assert (result, error) == (0, 0) and len(answer) == size
        return answer, struct.unpack_from("<I", answer, 8)[0]

    def ssp(self, address, cdb, length):
        """(return code, connection status, SCSI status, data) of an SSP read."""
        answer, code = self.request(csmi.SSP_PASSTHRU, 364 + length, b21=b"\xff",
                                    b24=bytes.fromhex(address), b40=bytes([len(cdb)]), b44=cdb,
                                    b60=struct.pack("<I", 1), b88=struct.pack("<I", length))
        count = struct.unpack_from("<I", answer, 356)[0]
        return code, answer[92], answer[97], bytes(answer[360:360 + count])

    def stp(self, address, command, lba, count, length):
        """(return code, connection status, status FIS, data) of a PIO read."""
        fis = bytes([0x27, 0x80, command, 0, lba, 0, 0, 0x40, 0, 0, 0, 0, count]) + bytes(7)
        answer, code = self.request(csmi.STP_PASSTHRU, 160 + length, b21=b"\xff",
                                    b24=bytes.fromhex(address), b36=fis,
                                    b56=struct.pack("<II", 0x11, length))
        data = bytes(answer[156:156 + struct.unpack_from("<I", answer, 152)[0]])
        return code, answer[64], bytes(answer[68:88]), data


@pytest.fixture(scope="module")
def devices(host):
    socks = {name: connect(host.host_path(path)) for name, path in csmi.CONTROL_DEVICES.items()}
    yield {"raid": Controller(socks["mptctl_sas"], 0), "passthrough": Controller(socks["mpt2ctl"], 0),
           "socks": socks}
    for s in socks.values():
        s.close()


def address(handle):
    return DEVICES[handle]["sas_address"]


def drives_of(entry):
    return sorted(entry["drives"], key=lambda h: entry["drives"][h]["phy"])


def ata_text(block, first_word, words):
    raw = block[2 * first_word:2 * (first_word + words)]
    return b"".join(raw[i + 1:i + 2] + raw[i:i + 1] for i in range(0, len(raw), 2)).decode().strip()


# ---- controllers -----------------------------------------------------------------------------


def test_proc_mpt_lists_only_the_first_control_devices_controllers(host):
    assert sorted(os.listdir(host.host_path("/proc/mpt"))) == ["ioc0", "summary", "version"]
    assert (host.host_path("/proc/mpt/ioc0/summary").read_text()
            .startswith("ioc0: LSISAS1068E B3, FwRev=01210000h"))


@pytest.mark.parametrize("which, entry, bus", [("raid", RAID, 0x03), ("passthrough", PASSTHROUGH, 0x5F)])
def test_each_control_device_routes_by_controller_number(devices, which, entry, bus):
    controller = devices[which]
    pci = MODEL["pci"]["devices"][entry["pci"]]
    config, code = controller.request(csmi.GET_CNTLR_CONFIG, 200)
    assert code == 0
    assert struct.unpack_from("<I", config, 32)[0] == int(pci["subdevice_id"], 16) << 16 | \
        int(pci["subvendor_id"], 16)
    assert (config[39], config[40], config[41], config[42]) == (3, bus, 0, 0)
    assert config[72:153].rstrip(b"\0").decode() == entry["serial"]
    words = struct.unpack_from("<8H", config, 154)
    assert ".".join(map(str, words[:4])) == entry["firmware"]
    assert ".".join(map(str, words[4:])) == entry["bios"]
    status, code = controller.request(csmi.GET_CNTLR_STATUS, 56)
    assert (code, struct.unpack_from("<I", status, 20)[0]) == (0, 1)
    info = bytearray(112)
    struct.pack_into("<I", info, 0, controller.number)
    result, _, answer = ioctl(controller.sock, csmi.MPT_ADAPTER_INFO, info)
    assert result == 0
    assert struct.unpack_from("<H", answer, 30)[0] == int(pci["vmkernel_name"][len("vmhba"):])


def test_unknown_controllers_and_requests_are_refused_as_the_driver_refuses_them(devices):
    header = struct.pack("<IIIIH2x", 1, 180, 0, 60, 0) + bytes(180)
    assert ioctl(devices["socks"]["mpt2ctl"], csmi.GET_CNTLR_CONFIG, header)[:2] == (-1, errno.ENODEV)
    assert ioctl(devices["socks"]["mpt2ctl"], 0x5401, bytes(8))[:2] == (-1, errno.ENOTTY)
    assert devices["raid"].request(0xCC770001, 204)[1] == csmi.STATUS_BAD_CNTL_CODE
    assert devices["raid"].request(csmi.GET_CNTLR_CONFIG, 100)[1] == csmi.STATUS_INVALID_PARAMETER


@pytest.mark.parametrize("which, entry", [("raid", RAID), ("passthrough", PASSTHROUGH)])
def test_phy_table_shows_what_is_attached_where(devices, which, entry):
    phys, code = devices[which].request(csmi.GET_PHY_INFO, 2072)
    assert (code, phys[20]) == (0, entry["phys"])
    by_phy = {d["phy"]: h for h, d in entry["drives"].items() if "expander" not in d}
    to_expander = {p: x["sas_address"] for x in entry.get("expanders", {}).values()
                   for p in x["upstream"].get("controller_phys", [])}
    for phy in range(entry["phys"]):
        at = 24 + 64 * phy
        assert (phys[at], phys[at + 20]) == (0x10, phy)
        attached = phys[at + 36:at + 64]
        if phy in to_expander:
            assert (attached[0], attached[3]) == (0x20, 0x02)   # an expander, SMP target
            assert attached[12:20].hex() == to_expander[phy]
        elif phy in by_phy:
            protocol = 0x01 if DEVICES[by_phy[phy]]["kind"] == "ata" else 0x08   # SATA or SSP
            assert (attached[0], attached[3]) == (0x10, protocol)
            assert attached[12:20].hex() == address(by_phy[phy])
        else:
            assert attached[0] == 0 and phys[at + 28] == 0xFF


def test_raid_set_lists_members_then_spares(devices):
    info, code = devices["raid"].request(csmi.GET_RAID_INFO, 120)
    assert (code, *struct.unpack_from("<II", info, 20)) == (0, 1, RAID["raid"]["max_drives"])
    config, code = devices["raid"].request(csmi.GET_RAID_CONFIG, 56 + 136 * 10)
    raid_set = RAID["raid"]["sets"][0]
    assert code == 0 and (config[32], config[33], config[35]) == (2, 0, 3)   # RAID 1, ok, 3 drives
    listed = [(h, 1) for h in raid_set["members"]] + [(h, 2) for h in raid_set["spares"]]
    for i, (handle, usage) in enumerate(listed):
        entry = config[56 + 136 * i:56 + 136 * (i + 1)]
        device = DEVICES[handle]
        assert entry[0:40].decode().split() == [device["vendor"], device["model"]]
        assert entry[48:88].decode().strip() == device["scsi"]["serial"]
        assert (entry[88:96].hex(), entry[104], entry[105]) == (address(handle), 0, usage)
    assert devices["raid"].request(csmi.GET_RAID_CONFIG, 56 + 136 * 10, b20=b"\x01")[1] == \
        csmi.RAID_SET_OUT_OF_RANGE
    assert devices["passthrough"].request(csmi.GET_RAID_INFO, 120)[1] == csmi.STATUS_BAD_CNTL_CODE


# ---- pass-through ------------------------------------------------------------------------


def test_ssp_reaches_the_sas_drive_behind_its_address(devices):
    raid, m2 = devices["raid"], DEVICES["sas-m2"]
    code, connection, status, data = raid.ssp(address("sas-m2"), bytes.fromhex("120000007400"), 116)
    assert (code, connection, status) == (0, 0, 0)
    assert (data[0], data[8:16].decode().strip(), data[16:32].decode().strip(),
            data[32:36].decode()) == (0, m2["vendor"], m2["model"], m2["revision"])
    _, _, _, serial = raid.ssp(address("sas-m2"), bytes.fromhex("12018000ff00"), 255)
    assert serial[4:].decode().strip() == m2["scsi"]["serial"]
    _, _, _, capacity = raid.ssp(address("sas-m2"), bytes([0x25]) + bytes(9), 8)
    last, block = struct.unpack(">II", capacity)
    assert (last + 1) * block // (1 << 20) == m2["size_mb"] and block == 512
    _, _, _, exceptions = raid.ssp(address("sas-m2"), bytes.fromhex("1a081c00ff00"), 255)
    assert exceptions[4] & 0x3F == 0x1C and not exceptions[6] & 0x08
    _, _, _, geometry = raid.ssp(address("sas-m2"), bytes.fromhex("1a080400ff00"), 255)
    assert geometry[5] >= 22 and struct.unpack_from(">H", geometry, 24)[0] == 15000
    _, _, _, defects = raid.ssp(address("sas-m2"), bytes.fromhex("37000d00000000000400"), 255)
    assert defects[1] & 7 == 5 and struct.unpack_from(">H", defects, 2)[0] == 8 * 3
    _, _, _, pages = raid.ssp(address("sas-m2"), bytes.fromhex("4d00400000000000fc00"), 252)
    assert 0x2F in pages[4:] and 0x11 not in pages[4:]
    _, _, _, ie = raid.ssp(address("sas-m2"), bytes.fromhex("4d006f0000000004b400"), 1204)
    assert (ie[0], ie[8], ie[9]) == (0x2F, 0, 0)
    ssd = DEVICES["sas-ssd-4"]["scsi"]
    _, _, _, pages = devices["passthrough"].ssp(address("sas-ssd-4"), bytes.fromhex("4d00400000000000fc00"), 252)
    assert {0x11, 0x36} <= set(pages[4:])
    _, _, _, media = devices["passthrough"].ssp(address("sas-ssd-4"), bytes.fromhex("4d00510000000000fc00"), 252)
    assert (media[0], media[11]) == (0x11, ssd["percentage_used"])
    wear_page = bytes.fromhex("4d007600000000008000")
    _, _, _, wear = devices["passthrough"].ssp(address("sas-ssd-4"), wear_page, 128)
    assert (len(wear), wear[0], wear[64:68]) == (128, 0x36, b"ZQ03")
    assert struct.unpack_from(">HxxxxxxH", wear, 18) == (ssd["wear_log"]["usage_hours"],
                                                         ssd["wear_log"]["used"])
    code, connection, _, _ = raid.ssp("5000c500deadbeef", bytes.fromhex("120000007400"), 116)
    assert code == 0 and connection != 0
    code, connection, status, _ = raid.ssp(address("sas-m2"), bytes.fromhex("a00000000000000000100000"), 16)
    assert (connection, status) == (0, 2)   # REPORT LUNS is not there: CHECK CONDITION


def test_stp_reaches_the_sata_drive_and_its_wear_log(devices):
    ssd = DEVICES["sas-ssd-1"]["ata"]
    ssd_3 = "sas-ssd-3"
    code, connection, status_fis, identify = devices["passthrough"].stp(address("sas-ssd-1"), 0xEC, 0, 1, 512)
    assert (code, connection, status_fis[0], status_fis[2] & 1) == (0, 0, 0x34, 0)
    assert ata_text(identify, 10, 10) == ssd["serial"] and ata_text(identify, 27, 20) == ssd["model"]
    assert struct.unpack_from("<H", identify, 2 * 217)[0] == 1
    for handle, pages in (("sas-ssd-1", 1), (ssd_3, 0)):
        directory = devices["passthrough"].stp(address(handle), 0x2F, 0x00, 1, 512)[3]
        assert struct.unpack_from("<H", directory, 0)[0] and \
            struct.unpack_from("<H", directory, 2 * 0xB6)[0] == pages
    wear = devices["passthrough"].stp(address("sas-ssd-1"), 0x2F, 0xB6, 1, 128)[3]
    assert len(wear) == 128 and wear[64:68] == b"ZQ03" and not wear[14] & 0x08
    assert struct.unpack_from(">H", wear, 18)[0] == ssd["wear_log"]["usage_hours"]
    assert struct.unpack_from(">H", wear, 26)[0] == ssd["wear_log"]["used"]
    _, _, status_fis, data = devices["passthrough"].stp(address(ssd_3), 0x2F, 0xB6, 1, 128)
    assert status_fis[2] & 1 and data == b""   # no such log: the drive aborts
    assert devices["raid"].stp(address("sas-m1"), 0xEC, 0, 1, 512)[1] != 0   # a SAS drive speaks no ATA
    code, _, _, inquiry = devices["passthrough"].ssp(address("sas-ssd-1"), bytes.fromhex("120000007400"), 116)
    assert code == 0 and inquiry[8:16] == b"ATA     "   # through the controller's translation


# ---- addresses, locations, connectors, the maker's requests -------------------------------


def test_scsi_address_and_location_of_drives_and_the_volume(devices):
    raid = devices["raid"]
    answer, code = raid.request(csmi.GET_SCSI_ADDRESS, 40, b20=bytes.fromhex(address("sas-nl")))
    nl = DEVICES["sas-nl"]
    assert (code, *answer[36:40]) == (0, 11, nl["channel"], nl["target"], nl["lun"])
    location, code = raid.request(csmi.GET_LOCATION, 24508, b20=bytes(answer[36:40]), b26=b"\x60")
    record = location[28:124]
    assert (code, location[25]) == (0, 1)
    assert struct.unpack_from("<I", record)[0] & 0x21 == 0x21 and record[4:12].hex() == address("sas-nl")
    assert (location[120], location[123]) == (RAID["drives"]["sas-nl"]["bay"],
                                              RAID["drives"]["sas-nl"]["location_key"])
    volume, code = raid.request(csmi.GET_LOCATION, 24508, b20=bytes([11, 1, 0, 0]), b26=b"\x60")
    assert (code, volume[25]) == (0, 3)
    assert [volume[28 + 96 * i + 4:28 + 96 * i + 12].hex() for i in range(3)] == \
        [address(h) for h in ("sas-m1", "sas-m2", "sas-spare")]
    assert raid.request(csmi.GET_SCSI_ADDRESS, 40, b20=bytes(8))[1] == csmi.NO_SCSI_ADDRESS


def test_connector_names_and_the_makers_drive_requests(devices):
    connectors, code = devices["passthrough"].request(csmi.GET_CONNECTOR_INFO, 1172)
    names = [connectors[24 + 36 * phy:28 + 36 * phy].rstrip(b"\0").decode() for phy in range(8)]
    assert code == 0 and names == PASSTHROUGH["connectors"]
    nl = RAID["drives"]["sas-nl"]
    state, code = devices["raid"].request(csmi.VENDOR_DRIVE_STATE, 56, b20=bytes([nl["location_key"]]))
    assert (code, state[21], state[22]) == (0, 1, 1)
    values, code = devices["raid"].request(csmi.VENDOR_DRIVE_VALUES, 540, b20=bytes([nl["location_key"]]),
                                           b536=bytes([13]))
    assert (code, values[26], values[36]) == (0, *nl["vendor_values"])
    key = RAID["drives"]["sas-m1"]["location_key"]
    assert devices["raid"].request(csmi.VENDOR_DRIVE_VALUES, 540, b20=bytes([key]), b536=bytes([13]))[1] \
        == csmi.VENDOR_NO_VALUES
    state, code = devices["passthrough"].request(csmi.VENDOR_DRIVE_STATE, 56, b20=bytes([5]))
    assert (code, state[21]) == (0, 0)


# ---- the host's view: paths and SCSI generic nodes ----------------------------------------


def test_path_list_ties_each_visible_device_to_its_controller():
    out, _, status = run("localcli", MODEL, ["storage", "core", "path", "list"])
    assert status == 0
    blocks = {b.split("\n", 1)[0]: dict(line.strip().split(": ", 1) for line in b.split("\n")[1:])
              for b in out.rstrip("\n").split("\n\n")}
    sas = {fields["Device"]: (uid, fields) for uid, fields in blocks.items()
           if fields["Transport"] == "sas" and fields["Adapter"] in ("vmhba11", "vmhba12")}
    visible = {h for e in CONTROLLERS.values() for h in e["drives"]} - csmi.hidden_drives(MODEL)
    assert set(sas) == {DEVICES[h]["id"] for h in visible | {"sas-volume"}}
    for handle in visible:
        device = DEVICES[handle]
        uid, fields = sas[device["id"]]
        hba = csmi.controller_sas_address(MODEL, CONTROLLERS[csmi.drive_controller(MODEL, handle)[0]])
        assert uid == f"sas.{hba}-sas.{device['sas_address']}-{device['id']}"
        assert (fields["Adapter Transport Details"], fields["Target Transport Details"]) == \
            (hba, device["sas_address"])
        assert fields["Runtime Name"] == f"{device['adapter']}:C0:T{device['target']}:L0"


# ---- SCSI generic nodes ---------------------------------------------------------------------


def sg_number(handle):
    kinds = ("ata", "scsi", "sas", "usb", "cdrom")
    return [h for h, d in DEVICES.items() if d["kind"] in kinds].index(handle)


@pytest.mark.parametrize("handle", ["sas-m1", "sas-spare", "sas-volume", "sas-ssd-3"])
def test_sg_nodes_identify_their_scsi_address(host, handle):
    device = DEVICES[handle]
    with connect(host.host_path(f"/dev/sg{sg_number(handle)}")) as sock:
        result, _, answer = ioctl(sock, 0x2276, bytes(32))
    assert result == 0
    assert struct.unpack_from("<iiiii", answer) == (int(device["adapter"][len("vmhba"):]),
                                                   device["channel"], device["target"], device["lun"], 0)
    hidden = handle in ("sas-m1", "sas-spare")
    assert host.host_path(f"/vmfs/devices/disks/{device['id']}").exists() != hidden


# ---- control verbs -------------------------------------------------------------------------


def test_verbs_pull_fail_and_wear_the_drives(host, devices):
    raid, passthrough = devices["raid"], devices["passthrough"]
    try:
        host.ctl("sas-drive", "sas-m2", "pull")
        phys, _ = raid.request(csmi.GET_PHY_INFO, 2072)
        assert phys[24 + 64 * 1 + 36] == 0
        config, _ = raid.request(csmi.GET_RAID_CONFIG, 56 + 136 * 10)
        # Degraded; the pulled member stays listed, offline, with its address.
        pulled = 56 + 136 * 1
        assert (config[33], config[35]) == (1, 3)
        assert (config[pulled + 104], config[pulled + 88:pulled + 96].hex()) == (4, address("sas-m2"))
        volume, _ = raid.request(csmi.GET_LOCATION, 24508, b20=bytes([11, 1, 0, 0]), b26=b"\x60")
        assert volume[25] == 2   # where the set's drives are: the pulled one is nowhere
        assert not host.host_path(f"/dev/sg{sg_number('sas-m2')}").exists()
        host.ctl("sas-drive", "sas-m2", "insert")
        assert raid.request(csmi.GET_PHY_INFO, 2072)[0][24 + 64 * 1 + 36] == 0x10

        host.ctl("sas-predict", "sas-m1", "fail")
        ie = raid.ssp(address("sas-m1"), bytes.fromhex("4d006f0000000004b400"), 1204)[3]
        assert (ie[8], ie[9]) == (0x5D, 0x10)
        host.ctl("sas-predict", "sas-ssd-2", "fail")
        ie = passthrough.ssp(address("sas-ssd-2"), bytes.fromhex("4d006f0000000004b400"), 1204)[3]
        assert (ie[8], ie[9]) == (0x5D, 0x10)

        host.ctl("sas-wear", "sas-ssd-1", "10000", "4000", "worn-out")
        wear = passthrough.stp(address("sas-ssd-1"), 0x2F, 0xB6, 1, 128)[3]
        assert struct.unpack_from(">H", wear, 26)[0] == 10000 and wear[14] & 0x08

        host.ctl("sas-raid-drive", "sas-m1", "failed")
        config, _ = raid.request(csmi.GET_RAID_CONFIG, 56 + 136 * 10)
        assert (config[33], config[56 + 104]) == (1, 2)
        host.ctl("set", "storage.devices.sas-nl.scsi.block_length", "4096")   # a 4Kn drive
        last, block = struct.unpack(">II", raid.ssp(address("sas-nl"), bytes([0x25]) + bytes(9), 8)[3])
        assert block == 4096 and (last + 1) * block // (1 << 20) == DEVICES["sas-nl"]["size_mb"]
        host.ctl("sas-controller", "mezzanine-sas", "failed")
        status, _ = passthrough.request(csmi.GET_CNTLR_STATUS, 56)
        assert struct.unpack_from("<I", status, 20)[0] == 2
        for bad in (("sas-drive", "sata-ssd", "pull"), ("sas-wear", "sas-ssd-1", "70000", "1"),
                    ("sas-controller", "nope", "ok"), ("sas-raid-drive", "sas-m1", "gone")):
            with pytest.raises(RuntimeError):
                host.ctl(*bad)
    finally:
        host.ctl("set", "sas", json.dumps(MODEL["sas"]))
        host.ctl("set", "storage", json.dumps(MODEL["storage"]))


# ---- clients that are not ours ------------------------------------------------------------

SHIM = os.path.join(os.path.dirname(agent_path()), "tests", "shim", "libzog_sg_shim.so")


def client(*command):
    if not os.path.exists(SHIM):
        pytest.fail(f"the SG_IO shim is not built: {SHIM} (cmake --build the agent's build)")
    return subprocess.run(command, capture_output=True, env=dict(os.environ, LD_PRELOAD=SHIM),
                          timeout=60)


def test_smartctl_and_sg_inq_read_a_sas_drive(host):
    device = DEVICES["sas-nl"]
    node = str(host.host_path(f"/dev/sg{sg_number('sas-nl')}"))
    done = client("sg_inq", node)
    out = done.stdout.decode(errors="replace")
    assert done.returncode == 0, done.stderr
    assert re.search(rf"Vendor identification: {device['vendor']}\s*$", out, re.M), out
    assert re.search(rf"Product identification: {device['model']}\s*$", out, re.M), out
    done = client("smartctl", "-a", "-d", "scsi", node)
    out = done.stdout.decode(errors="replace")
    assert done.returncode & 0x07 == 0, out   # bits 0-2: command line, open, command failures
    assert re.search(rf"^Serial number:\s+{device['scsi']['serial']}$", out, re.M), out
    assert re.search(r"^Rotation Rate:\s+7200 rpm$", out, re.M), out
    assert re.search(r"^SMART Health Status:\s+OK$", out, re.M), out
    assert re.search(rf"^Elements in grown defect list: {device['scsi']['grown_defects']}$", out, re.M), out
