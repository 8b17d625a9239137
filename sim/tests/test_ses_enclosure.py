"""The storage box behind the cage expander's virtual phy: its SES pages
read through the controller's SSP pass-through as the agent reads them,
the bay and element verbs, and what sg_ses makes of the box through its
SCSI generic node."""
import json
import re
import struct

import pytest

from simtest import SIM
from test_csmi import Controller, client, connect
from test_smp_expanders import discover, smp, ssp
from zogsim.model import load_model

MODEL = load_model(SIM / "models" / "default.json")
DEVICES = MODEL["storage"]["devices"]
MEZZANINE = MODEL["sas"]["controllers"]["mezzanine-sas"]
CAGE = MEZZANINE["expanders"]["cage-expander"]
BOX = CAGE["enclosure"]
BAY_DRIVES = {1: "cage-hdd-1", 2: "cage-hdd-2", 4: "cage-sata-4"}

pytestmark = pytest.mark.xdist_group("ses")

SLOT, POWER_SUPPLY = 0x17, 0x02
OK, CRITICAL, NOT_INSTALLED = 1, 2, 5


@pytest.fixture(scope="module")
def mezzanine(host):
    sock = connect(host.host_path("/dev/mpt2ctl"))
    yield Controller(sock, 0)
    sock.close()


@pytest.fixture
def restore(host):
    yield
    host.ctl("set", "sas", json.dumps(MODEL["sas"]))
    host.ctl("set", "storage", json.dumps(MODEL["storage"]))


def page(controller, code):
    status = ssp(controller, BOX["sas_address"], bytes([0x1C, 0x01, code, 0x08, 0x00, 0x00]), 2054)
    assert status[:3] == (0, 0, 0) and status[3][0] == code
    data = status[3]
    assert struct.unpack_from(">H", data, 2)[0] == len(data) - 4
    return data


def type_headers(configuration):
    start = 12 + configuration[11]
    return [(configuration[start + 4 * i], configuration[start + 4 * i + 1])
            for i in range(configuration[10])]


def element_codes(controller):
    """{element type: [overall code, element codes...]} from pages 01h and 02h."""
    headers = type_headers(page(controller, 0x01))
    status, at, codes = page(controller, 0x02), 8, {}
    for kind, count in headers:
        codes[kind] = [status[at + 4 * i] & 0x0F for i in range(count + 1)]
        at += 4 * (count + 1)
    return codes, status[1]


def slot_descriptors(controller):
    """[(slot number, attached SAS address, device SAS address)] of page 0Ah's
    device slot descriptors; descriptors of other kinds are counted apart."""
    data = page(controller, 0x0A)
    at, slots, others = 8, [], 0
    while at < len(data):
        length = 2 + data[at + 1]
        descriptor = data[at:at + length]
        assert descriptor[0] & 0x10 and descriptor[0] & 0x0F == 6   # EIP, SAS
        if descriptor[5] >= 0x40:
            others += 1
        else:
            phy = descriptor[8:8 + 28]
            slots.append((descriptor[7], phy[4:12].hex(), phy[12:20].hex()))
        at += length
    assert at == len(data)
    return slots, others


def test_the_box_identifies_itself_as_an_enclosure(mezzanine):
    inquiry = ssp(mezzanine, BOX["sas_address"], bytes.fromhex("120000007400"), 116)[3]
    assert inquiry[0] == 0x0D and inquiry[8:32].decode() == f"{BOX['vendor']:8}{BOX['product']:16}"
    assert inquiry[54] & 0x04 == (0x04 if BOX["bay_states"] else 0)
    serial = ssp(mezzanine, BOX["sas_address"], bytes.fromhex("120180" "00ff00"), 255)[3]
    assert serial[4:].decode() == BOX["serial"]
    assert page(mezzanine, 0x00)[4:] == bytes([0x00, 0x01, 0x02, 0x07, 0x0A])
    configuration = page(mezzanine, 0x01)
    assert configuration[12:20].hex() == BOX["sas_address"]
    assert (SLOT, BOX["bays"]) in type_headers(configuration)


def test_slots_follow_their_bays(mezzanine):
    codes, summary = element_codes(mezzanine)
    assert codes[SLOT][1:] == [OK if bay in BAY_DRIVES else NOT_INSTALLED for bay in range(1, 13)]
    assert summary == 0
    slots, others = slot_descriptors(mezzanine)
    assert others == 2   # the expander and the enclosure controller
    assert [s[0] for s in slots] == list(range(1, BOX["bays"] + 1))
    for bay, attached, address in slots:
        if bay in BAY_DRIVES:
            assert (attached, address) == (CAGE["sas_address"], DEVICES[BAY_DRIVES[bay]]["sas_address"])
        else:
            assert attached == address == "0" * 16


def test_a_bay_emptied_and_filled(host, mezzanine, restore):
    address = CAGE["sas_address"]
    count = struct.unpack_from(">H", smp(mezzanine, address, discover(1))[1], 4)[0]
    host.ctl("sas-bay", "cage-expander", "2", "empty")
    assert element_codes(mezzanine)[0][SLOT][2] == NOT_INSTALLED
    assert slot_descriptors(mezzanine)[0][1][1:] == ("0" * 16, "0" * 16)
    frame = smp(mezzanine, address, discover(1))[1]
    assert frame[12] >> 4 == 0 and struct.unpack_from(">H", frame, 4)[0] == count + 1
    assert not host.host_path(f"/vmfs/devices/disks/{DEVICES['cage-hdd-2']['id']}").exists()
    host.ctl("sas-bay", "cage-expander", "2", "fill")
    assert element_codes(mezzanine)[0][SLOT][2] == OK
    assert slot_descriptors(mezzanine)[0][1][2] == DEVICES["cage-hdd-2"]["sas_address"]
    for bad in (("cage-expander", "3", "empty"),      # an empty bay of the model
                ("cage-expander", "13", "fill"), ("shelf-expander", "1", "empty"),
                ("cage-expander", "1", "open")):
        with pytest.raises(RuntimeError):
            host.ctl("sas-bay", *bad)


def test_an_element_reports_a_fault(host, mezzanine, restore):
    host.ctl("sas-element", "cage-expander", "array_device_slot", "4", "critical")
    host.ctl("sas-element", "cage-expander", "power_supply", "2", "critical")
    codes, summary = element_codes(mezzanine)
    assert codes[SLOT][4] == CRITICAL and codes[POWER_SUPPLY][1:] == [OK, CRITICAL]
    assert summary & 0x02   # CRIT
    status = page(mezzanine, 0x02)
    slot_element = 8 + 4 * (1 + 2) + 4 * (1 + 4) + 4 * (1 + 1) + 4 * 4   # types before slots
    assert status[slot_element] & 0x0F == CRITICAL and status[slot_element + 3] & 0x40   # fault sensed
    host.ctl("sas-element", "cage-expander", "array_device_slot", "4", "clear")
    assert element_codes(mezzanine)[0][SLOT][4] == OK
    for bad in (("fan", "1", "critical"), ("power_supply", "3", "critical"),
                ("power_supply", "1", "broken")):
        with pytest.raises(RuntimeError):
            host.ctl("sas-element", "cage-expander", *bad)


def generic_node(host, handle):
    storage = [d for d in DEVICES.values() if d and d["kind"] in ("ata", "scsi", "sas", "usb", "cdrom")]
    order = ["cage-expander", "shelf-tape"]
    return str(host.host_path(f"/dev/sg{len(storage) + order.index(handle)}"))


def test_sg_ses_reads_the_box(host, restore):
    host.ctl("sas-element", "cage-expander", "cooling", "3", "critical")
    node = generic_node(host, "cage-expander")
    done = client("sg_ses", "--join", node)
    out = done.stdout.decode(errors="replace")
    assert done.returncode == 0, done.stderr
    assert f"Primary enclosure logical identifier (hex): {BOX['sas_address']}" in out
    for bay, handle in BAY_DRIVES.items():
        block = out.split(f"Drive Slot {bay} [")[1].split("Element type")[1]
        assert "status: OK" in block and f"device slot number: {bay}" in out, bay
        assert f"SAS address: 0x{DEVICES[handle]['sas_address']}" in out
    assert re.search(r"Cooling 3 \[[^\n]*\n  Enclosure Status:\n[^\n]*status: Critical", out), out
    done = client("sg_ses", "--page=aes", node)
    assert done.returncode == 0 and b"too short" not in done.stdout, done.stdout
    tape = client("sg_inq", generic_node(host, "shelf-tape")).stdout.decode()
    assert re.search(r"PDT=1\b", tape) and "LTO-7 HH SAS" in tape, tape


def test_per_bay_state_flag_and_the_makers_bay_request(host, mezzanine, restore):
    host.ctl("set", "sas.controllers.mezzanine-sas.expanders.cage-expander.enclosure.bay_states", "true")
    host.ctl("set", "sas.controllers.mezzanine-sas.drives.cage-hdd-2.vendor_values", "[4, 9]")
    inquiry = ssp(mezzanine, BOX["sas_address"], bytes.fromhex("120000007400"), 116)[3]
    assert inquiry[54] & 0x04
    code, status, scsi, data = ssp(mezzanine, BOX["sas_address"],
                                   bytes.fromhex("26000200000023001000"), 16)
    assert (code, status, scsi, len(data), data[2], data[12]) == (0, 0, 0, 16, 4, 9)
    empty = ssp(mezzanine, BOX["sas_address"], bytes.fromhex("26000300000023001000"), 16)
    assert empty[2] == 0x02   # CHECK CONDITION: no drive in bay 3
