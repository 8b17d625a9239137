"""The dual microSD boot device: its LUNs in the storage listings, its USB
identity in /vmfs/devices/usbdevices, the event log the host's dd reads from
the log LUN (checked against the system's dd over the same bytes), and the
verbs that make the device log each kind of event."""
import copy
import re
import subprocess

import pytest

from simtest import SIM
from zogsim.model import load_model
from zogsim.model_verbs import MODEL_VERBS
from zogsim.renderers import HOST_FILES, load_all, run, wanted_device_nodes
from zogsim.renderers import microsd

load_all()
MODEL = load_model(SIM / "models" / "default.json")
BOOT_LUN = "/vmfs/devices/disks/mpx.vmhba33:C0:T0:L0"
LOG_LUN = "/vmfs/devices/disks/mpx.vmhba33:C0:T0:L1"
RECORD = re.compile(rb"(\d+):(\d+):(\d+):(\d+):(\d+):(\d+):(\d+):([\x20-\x7e]*)")


def dd(model, *args):
    return run("dd", model, list(args))


def records(model):
    """(session, text) of every record of the log area, oldest first."""
    out, _, status = dd(model, f"if={LOG_LUN}", "bs=512", "count=128")
    assert status == 0 and len(out) == 128 * 512
    found = []
    for chunk in out.split(b"\0"):
        match = RECORD.fullmatch(chunk.strip(b"\n"))
        if match:
            found.append((int(match.group(7)), match.group(8).decode()))
        else:
            assert chunk.strip(b"\n") == b""
    return found


def test_both_luns_are_usb_devices_of_the_listings_with_nodes():
    out, _, _ = run("localcli", MODEL, ["storage", "core", "device", "list"])
    blocks = {b.split("\n", 1)[0]: b for b in out.split("\n\n")}
    boot, log = blocks["mpx.vmhba33:C0:T0:L0"], blocks["mpx.vmhba33:C0:T0:L1"]
    for block, model, boot_flag in ((boot, "TwinCard Type 01", "true"), (log, "TwinCard Type 02", "false")):
        assert "   Display Name: Local USB Direct-Access (mpx.vmhba33" in block
        assert f"   Vendor: ZQ\n   Model: {model}\n" in block
        assert f"   Is USB: true\n   Is Boot Device: {boot_flag}\n" in block
    assert "   Size: 30436\n" in boot
    # The unrelated USB stick stays what it was.
    assert "   Vendor: SanDisk\n" in blocks["mpx.vmhba32:C0:T0:L0"]
    paths, _, _ = run("localcli", MODEL, ["storage", "core", "path", "list"])
    assert "   Runtime Name: vmhba33:C0:T0:L1\n" in paths
    assert {BOOT_LUN, LOG_LUN} <= set(wanted_device_nodes(MODEL))

    without = load_model(SIM / "models" / "no-microsd.json")
    out, _, _ = run("localcli", without, ["storage", "core", "device", "list"])
    assert "vmhba33" not in out and BOOT_LUN not in wanted_device_nodes(without)


def test_usb_device_list_in_its_line_layout():
    text = HOST_FILES["/vmfs/devices/usbdevices"](MODEL)
    entries = text.rstrip("\n").split("\n\n")
    assert all(re.fullmatch(r"[TBDPSCIE]:[ *] .*", line) for e in entries for line in e.split("\n"))
    device = next(e for e in entries if "Vendor=0b9e ProdID=0d37" in e)
    assert "P:  Vendor=0b9e ProdID=0d37 Rev= 1.00\n" \
           "S:  Manufacturer=ZQ\nS:  Product=Dual microSD TwinCard\n" \
           "S:  SerialNumber=ZQT2046A0192\n" in device
    without = HOST_FILES["/vmfs/devices/usbdevices"](load_model(SIM / "models" / "no-microsd.json"))
    assert "0b9e" not in without and "Product=Virtual Keyboard" in without


def test_the_log_as_the_device_writes_it():
    found = records(MODEL)
    assert [session for session, _ in found] == [6] * 8 + [7] * 7
    assert found[-1] == (7, "System State: Redundant Active")
    out, _, _ = dd(MODEL, f"if={LOG_LUN}", "bs=512", "count=1")
    assert out.startswith(b"2026:11:2:9:41:7:6:Trillo part number: P21868-001\0\n")  # no padding


@pytest.mark.parametrize("operands", [
    ["bs=512", "count=128"], ["bs=512", "count=2", "skip=3"], ["bs=4096", "count=20"],
    ["bs=512", "count=0"], ["bs=65536", "count=1", "skip=15"],
])
def test_dd_reads_as_the_systems_dd_reads_the_same_bytes(tmp_path, operands):
    lun = tmp_path / "lun"
    lun.write_bytes(microsd.log_area(MODEL["microsd"]) + bytes(1024 * 1024 - 128 * 512))
    system = subprocess.run(["dd", f"if={lun}", *operands], capture_output=True, check=True)
    ours, err, status = dd(MODEL, f"if={LOG_LUN}", *operands)
    assert (status, err) == (0, "")
    assert ours == system.stdout


def test_dd_refuses_what_it_cannot_read():
    assert dd(MODEL, "if=/vmfs/devices/disks/other", "bs=512")[2] == 1
    assert dd(MODEL, "bs=512")[2] == 1
    assert dd(MODEL, f"if={LOG_LUN}", "of=/tmp/x")[2] == 1
    assert dd(load_model(SIM / "models" / "no-microsd.json"), f"if={LOG_LUN}")[2] == 1
    assert dd(MODEL, f"if={BOOT_LUN}", "bs=512", "count=1")[0] == bytes(512)


def test_each_verb_logs_its_event():
    model = copy.deepcopy(MODEL)
    cases = [
        ("microsd-transfer-error", ["1", "3", "7"], "Transfer Error on SD1: wrt_err = 3 rd_err = 7"),
        ("microsd-card-failed", ["0"], "Redundancy lost, running on SD1"),
        ("microsd-redundancy-regained", [], "Redundancy regained, SD0 and SD1 in sync"),
        ("microsd-sync-failed", [], "Card Sync Failed, SD0 to SD1"),
    ]
    for verb, args, text in cases:
        MODEL_VERBS[verb](model, args)
        assert records(model)[-1] == (7, text)
    assert model["microsd"]["cards"][1]["read_errors"] == 7

    MODEL_VERBS["microsd-card-failed"](model, ["1"])
    MODEL_VERBS["microsd-new-session"](model, [])
    tail = records(model)[-7:]
    assert all(session == 8 for session, _ in tail)
    assert [t for _, t in tail] == [
        "Trillo part number: P21868-001", "Active Fw Version: 1.0.6", "SD0 State: Active",
        "SD1 State: Failed", "SD0 Error Status = (50, 100, 0, 2)",
        "SD1 Error Status = (50, 100, 3, 7)", "System State: Non-redundant Active"]
    times = [entry[0] for entry in model["microsd"]["log"]]
    assert times == sorted(times), "the device's clock never runs back"


@pytest.mark.parametrize("verb, args", [
    ("microsd-card-failed", ["2"]), ("microsd-card-failed", []),
    ("microsd-transfer-error", ["0", "x", "1"]), ("microsd-transfer-error", ["0", "-1", "1"]),
    ("microsd-sync-failed", ["extra"]),
])
def test_bad_verb_arguments_change_nothing(verb, args):
    model = copy.deepcopy(MODEL)
    with pytest.raises(ValueError):
        MODEL_VERBS[verb](model, args)
    assert model == MODEL


def test_verbs_need_the_device_and_a_full_log_drops_its_oldest_records():
    with pytest.raises(ValueError):
        MODEL_VERBS["microsd-sync-failed"](load_model(SIM / "models" / "no-microsd.json"), [])
    model = copy.deepcopy(MODEL)
    for _ in range(3000):
        MODEL_VERBS["microsd-sync-failed"](model, [])
    found = records(model)
    assert found[-1] == (7, "Card Sync Failed, SD0 to SD1")
    assert (6, "Trillo part number: P21868-001") not in found
