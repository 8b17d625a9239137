"""The SAS expanders behind the mezzanine controller, driven through its
control device as the agent drives them: SMP frames in the CSMI SMP
pass-through buffer, then SSP and STP to what hangs behind them."""
import struct

import pytest

from simtest import SIM
from test_csmi import Controller, connect
from zogsim import csmi
from zogsim.model import load_model

MODEL = load_model(SIM / "models" / "default.json")
DEVICES = MODEL["storage"]["devices"]
MEZZANINE = MODEL["sas"]["controllers"]["mezzanine-sas"]
CAGE, SHELF = MEZZANINE["expanders"]["cage-expander"], MEZZANINE["expanders"]["shelf-expander"]
CONTROLLER_ADDRESS = MODEL["storage"]["adapters"]["vmhba12"]["uid"][len("sas."):]

pytestmark = pytest.mark.xdist_group("smp")

REPORT_GENERAL = bytes([0x40, 0x00, 0, 0])
REPORT_MANUFACTURER_INFO = bytes([0x40, 0x01, 0, 0])


def discover(phy, allocated=0):
    return bytes([0x40, 0x10, allocated, 2 if allocated else 0, 0, 0, 0, 0, 0, phy, 0, 0])


def smp(controller, address, frame, phy=6, port=0xFF, rate=0):
    """(connection status, response frame) of one SMP request."""
    answer, code = controller.request(csmi.SMP_PASSTHRU, 2084, b20=bytes([phy, port, rate]),
                                      b24=bytes.fromhex(address), b32=struct.pack("<I", len(frame)),
                                      b36=frame)
    assert code == 0
    length = struct.unpack_from("<I", answer, 1060)[0]
    return answer[1056], bytes(answer[1064:1064 + length])


def ssp(controller, address, cdb, length, phy=6):
    """(return code, connection status, SCSI status, data) of an SSP read on `phy`."""
    answer, code = controller.request(csmi.SSP_PASSTHRU, 364 + length, b20=bytes([phy, 0xFF]),
                                      b24=bytes.fromhex(address), b40=bytes([len(cdb)]), b44=cdb,
                                      b60=struct.pack("<I", 1), b88=struct.pack("<I", length))
    count = struct.unpack_from("<I", answer, 356)[0]
    return code, answer[92], answer[97], bytes(answer[360:360 + count])


@pytest.fixture(scope="module")
def mezzanine(host):
    sock = connect(host.host_path("/dev/mpt2ctl"))
    yield Controller(sock, 0)
    sock.close()


def test_the_controller_reaches_the_cage_expander_through_a_wide_port(mezzanine):
    phys, _ = mezzanine.request(csmi.GET_PHY_INFO, 2072)
    for phy, expander_phy in zip(CAGE["upstream"]["controller_phys"], CAGE["upstream"]["phys"]):
        at = 24 + 64 * phy
        assert phys[at + 28] == min(CAGE["upstream"]["controller_phys"])   # one port number
        assert (phys[at + 36], phys[at + 39], phys[at + 56]) == (0x20, 0x02, expander_phy)
        assert phys[at + 48:at + 56].hex() == CAGE["sas_address"]


@pytest.mark.parametrize("expander", [CAGE, SHELF], ids=["cage", "shelf"])
def test_report_general_and_manufacturer_information(mezzanine, expander):
    status, general = smp(mezzanine, expander["sas_address"], REPORT_GENERAL)
    assert status == 0 and general[:4] == bytes([0x41, 0x00, 0x00, 0x00]) and len(general) == 28
    assert general[9] == expander["phys"]
    box = expander.get("enclosure", expander)
    assert general[12:20].hex() == box["sas_address"]   # the enclosure's logical identifier
    status, info = smp(mezzanine, expander["sas_address"], REPORT_MANUFACTURER_INFO)
    assert status == 0 and len(info) == 60 and info[8] & 0x01
    assert info[12:40].decode() == f"{expander['vendor']:8}{expander['product']:16}{expander['revision']}"


# What each phy of the two expanders sees: (device type, target protocols, address, flags)
SSP, SATA, SMP = 0x08, 0x01, 0x02
CAGE_PHYS = {
    0: (1, SSP, DEVICES["cage-hdd-1"]["sas_address"], 0),
    1: (1, SSP, DEVICES["cage-hdd-2"]["sas_address"], 0),
    2: (0, 0, "0" * 16, 0),
    3: (1, SATA, DEVICES["cage-sata-4"]["sas_address"], 0),
    12: (1, 0, CONTROLLER_ADDRESS, 0),
    16: (2, SMP, SHELF["sas_address"], 0),
    19: (2, SMP, SHELF["sas_address"], 0),
    24: (1, SSP, CAGE["enclosure"]["sas_address"], 0x80),   # the virtual phy
}
SHELF_PHYS = {
    0: (2, SMP, CAGE["sas_address"], 0),
    33: (1, SSP, DEVICES["shelf-hdd"]["sas_address"], 0),
    34: (1, SSP, SHELF["devices"]["shelf-tape"]["sas_address"], 0),
    35: (0, 0, "0" * 16, 0),
}


@pytest.mark.parametrize("expander, phys", [(CAGE, CAGE_PHYS), (SHELF, SHELF_PHYS)],
                         ids=["cage", "shelf"])
def test_discover_shows_each_phys_attached_device(mezzanine, expander, phys):
    for phy, (kind, targets, address, virtual) in phys.items():
        status, frame = smp(mezzanine, expander["sas_address"], discover(phy))
        assert status == 0 and frame[2] == 0 and len(frame) == 52, phy
        assert frame[9] == phy and frame[16:24].hex() == expander["sas_address"]
        assert (frame[12] >> 4 & 0x07, frame[15], frame[24:32].hex(), frame[43] & 0x80) == \
            (kind, targets, address, virtual), phy
        assert frame[13] & 0x0F == (0x0A if kind else 0)


def test_smp_frames_the_expander_refuses_or_answers_long(mezzanine):
    address = CAGE["sas_address"]
    status, frame = smp(mezzanine, address, discover(2, allocated=0x1C))
    assert status == 0 and frame[3] == (len(frame) - 4) // 4 and len(frame) > 52
    cases = [(bytes([0x40, 0x99, 0, 0]), 0x01),                 # unknown function
             (discover(CAGE["phys"]), 0x10),                     # phy does not exist
             (bytes([0x40, 0x10, 0, 0]), 0x03)]                  # DISCOVER without its phy
    for frame, result in cases:
        assert smp(mezzanine, address, frame)[1][2] == result, frame.hex()


@pytest.mark.parametrize("phy, port, rate, status", [
    (6, 0xFF, 0, 0), (7, 0xFF, 0x0A, 0), (0xFF, 0xFF, 0, 0), (6, 6, 0x09, 0),
    (16, 0xFF, 0, 3),          # an expander phy is no controller phy
    (0, 0xFF, 0, 3),           # a controller phy of another port
    (6, 0, 0, 3),              # a port that does not lead there
    (6, 0xFF, 0x0B, 2),        # faster than the link
])
def test_requests_behind_expanders_leave_on_the_port_that_leads_there(mezzanine, phy, port, rate,
                                                                       status):
    assert smp(mezzanine, SHELF["sas_address"], REPORT_GENERAL, phy, port, rate)[0] == status


def test_end_devices_behind_the_expanders_answer_ssp_and_stp(mezzanine):
    assert smp(mezzanine, CAGE["enclosure"]["sas_address"], REPORT_GENERAL)[0] == 5
    assert smp(mezzanine, DEVICES["cage-hdd-1"]["sas_address"], REPORT_GENERAL)[0] == 5
    assert ssp(mezzanine, DEVICES["cage-hdd-1"]["sas_address"], bytes(6), 0, phy=0)[1] == 3
    inquiry = bytes.fromhex("120000007400")
    for address, kind, vendor in ((DEVICES["shelf-hdd"]["sas_address"], 0x00, "HGST"),
                                  (SHELF["devices"]["shelf-tape"]["sas_address"], 0x01, "ZQ"),
                                  (CAGE["enclosure"]["sas_address"], 0x0D, "ZQ")):
        code, status, scsi, data = ssp(mezzanine, address, inquiry, 116)
        assert (code, status, scsi, data[0]) == (0, 0, 0, kind), address
        assert data[8:16].decode().strip() == vendor
    sata = DEVICES["cage-sata-4"]
    fis = bytes([0x27, 0x80, 0xEC, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 1]) + bytes(7)
    answer, _ = mezzanine.request(csmi.STP_PASSTHRU, 160 + 512, b20=bytes([7, 0xFF]),
                                  b24=bytes.fromhex(sata["sas_address"]), b36=fis,
                                  b56=struct.pack("<II", 0x11, 512))
    identify = answer[156:156 + 512]
    serial = b"".join(identify[i + 1:i + 2] + identify[i:i + 1] for i in range(20, 40, 2))
    assert serial.decode().strip() == sata["ata"]["serial"]


def test_drives_behind_the_cage_are_located_in_its_bays(mezzanine):
    for handle, bay in (("cage-hdd-1", 1), ("cage-sata-4", 4), ("shelf-hdd", 0)):
        device, drive = DEVICES[handle], MEZZANINE["drives"][handle]
        answer, code = mezzanine.request(csmi.GET_SCSI_ADDRESS, 40,
                                         b20=bytes.fromhex(device["sas_address"]))
        assert code == 0 and tuple(answer[36:40]) == (12, 0, device["target"], 0)
        location, code = mezzanine.request(csmi.GET_LOCATION, 28 + 96,
                                           b20=bytes([12, 0, device["target"], 0]), b26=bytes([96]))
        flags = struct.unpack_from("<I", location, 28)[0]
        assert (code, location[25], location[32:40].hex()) == (0, 1, device["sas_address"])
        assert (bool(flags & 0x20), location[120] if bay else 0, location[123]) == \
            (bool(bay), bay, drive["location_key"]), handle
