"""The IDE group through snmpd: the SATA controller and its disks against the
virtual host's storage devices, the disk check's trap and conditions as a
disk fails, recovers, goes away and comes back, SMART status in every sense
layout a host returns, and the virtual disks read by independent clients
(smartctl, sg3-utils) through a test-side shim."""
import json
import os
import re
import struct
import subprocess

import pytest

from zogtest import ENTERPRISE, REPO, SnmpError, wait_for
from zogtest.stack import MODELS, agent_path

E = f"1.3.6.1.4.1.{ENTERPRISE}"
IDE = f"{E}.14"
CONTROLLER = f"{IDE}.2.3.1.1"
DISK = f"{IDE}.2.4.1.1"
MIB_CONDITION = f"{IDE}.1.3.0"
HEALTH_ARRAY = f"{E}.11.2.10.7.0"
STATUS_ARRAY = f"{E}.11.2.10.1.0"
TRAP_DISK_STATUS = f"{E}.0.14004"
NOT_AVAILABLE = 4294967295

with open(MODELS / "default.json") as f:
    MODEL = json.load(f)
DEVICES = MODEL["storage"]["devices"]
SSD, HDD = "sata-ssd", "sata-hdd"
INDEX = {SSD: 1, HDD: 2}   # the disks' order in the listing
SATA_ADAPTER = MODEL["pci"]["devices"]["sata"]["vmkernel_name"]
# The rows: the ATA disks on the SATA controller's adapter, in listing
# order; SATA drives behind a SAS HBA are the SAS group's.
SATA_DISKS = [h for h, d in DEVICES.items() if d and d["kind"] == "ata" and d["adapter"] == SATA_ADAPTER]
BEHIND_SAS = [h for h, d in DEVICES.items() if d and d["kind"] == "ata" and d["adapter"] != SATA_ADAPTER]
SAS_DRIVE_SERIAL = f"{E}.5.5.2.1.1.10"


def ata(handle):
    return DEVICES[handle]["ata"]


def node(stack, handle):
    return str(stack.host_path(f"/vmfs/devices/disks/{DEVICES[handle]['id']}"))


def disk_row(stack, index):
    return {vb.oid.rsplit(".", 3)[1]: vb.value for vb in stack.snmp.walk(DISK)
            if vb.oid.endswith(f".1.{index}")}


def column(stack, c, index):
    return stack.snmp.get_value(f"{DISK}.{c}.1.{index}")


# ---- what the tables show -------------------------------------------------------

def test_controller_row_is_the_embedded_sata_function(stack):
    sata = MODEL["pci"]["devices"]["sata"]
    values = {vb.oid.rsplit(".", 2)[1]: vb.value for vb in stack.snmp.walk(CONTROLLER)}
    assert values["1"] == 1 and values["2"] == 2 and values["5"] == 0
    assert values["3"].startswith(sata["device_name"].split(" [")[0])
    assert values["9"] == "Slot 0"
    assert values["10"] == sata["address"]


def listed_model(a):
    """The disk's model as the device list shows it (its INQUIRY product)."""
    return a["model"][:16].rstrip()


def expected_disk(handle):
    a, device = ata(handle), DEVICES[handle]
    ssd = device["is_ssd"]
    hours, used = a["power_on_hours"], a.get("percentage_used")
    return {
        "1": 1, "2": INDEX[handle],
        "3": listed_model(a), "4": a["firmware"], "5": a["serial"],
        "6": 2, "7": 2, "8": device["size_mb"], "9": 2,
        "12": INDEX[handle] + 4,
        "15": f"/vmfs/devices/disks/{device['id']}",
        "18": 3 if ssd else 2,
        "19": 2 if ssd else 1,
        "20": hours if ssd else NOT_AVAILABLE,
        "21": used if ssd else NOT_AVAILABLE,
        "22": hours * (100 - used) // used if ssd else NOT_AVAILABLE,
        "23": a["temperature"], "24": a["max_temperature"], "25": a["max_temperature"],
        "26": 70,
    }


@pytest.mark.sanitizer_smoke
@pytest.mark.parametrize("handle", [SSD, HDD])
def test_disk_rows_carry_the_disks_own_facts(stack, handle):
    row = disk_row(stack, INDEX[handle])
    expected = expected_disk(handle)
    assert {c: row[c] for c in expected} == expected


def test_only_the_sata_controllers_disks_are_rows(stack):
    indexes = {vb.oid.rsplit(".", 1)[1] for vb in stack.snmp.walk(f"{DISK}.1")}
    # not the CD-ROM, the USB stick, the NVMe disks or the SATA drives behind the SAS HBA
    assert indexes == {str(i) for i in range(1, len(SATA_DISKS) + 1)}
    assert SATA_DISKS == [SSD, HDD] and BEHIND_SAS
    ide_serials = {vb.value for vb in stack.snmp.walk(f"{DISK}.5")}
    sas_serials = {vb.value for vb in stack.snmp.walk(SAS_DRIVE_SERIAL)}
    for handle in BEHIND_SAS:   # one drive, one table
        assert ata(handle)["serial"] in sas_serials and ata(handle)["serial"] not in ide_serials


def test_group_condition_slot_and_status_record(stack):
    assert [stack.snmp.get_value(f"{IDE}.1.{n}.0") for n in (1, 2, 3)] == [1, 9, 2]
    assert stack.snmp.get(HEALTH_ARRAY)[0].value[12] == 2
    assert list(stack.snmp.get(STATUS_ARRAY)[0].value[56:60]) == [1, 2, 1, 9]


def test_snmptable_of_both_tables(stack):
    for table, width, rows in (("TVX-IDE-MIB::tvxIdeControllerTable", 10, 1),
                               ("TVX-IDE-MIB::tvxIdeAtaDiskTable", 26, len(SATA_DISKS))):
        try:
            headings, found = stack.snmp.table(table, "TVX-IDE-MIB", timeout=10)
        except SnmpError as error:
            pytest.fail(f"snmptable {table}: {error.reason or error}")
        assert len(headings) == width and len(found) == rows, table
    headings, found = stack.snmp.table("TVX-IDE-MIB::tvxIdeAtaDiskTable", "TVX-IDE-MIB")
    serials = [row[headings.index("tvxIdeAtaDiskSerialNumber")] for row in found]
    assert serials == [ata(h)["serial"] for h in SATA_DISKS]


def test_columns_outside_the_tables_are_no_such_object(stack):
    for oid in (f"{CONTROLLER}.11.1", f"{DISK}.27.1.1"):
        assert stack.snmp.get(oid)[0].type in ("noSuchObject", "noSuchInstance")


# ---- the virtual disks read by clients that are not ours ----------------------------

SHIM = os.path.join(os.path.dirname(agent_path()), "tests", "shim", "libzog_sg_shim.so")


def client(*command):
    if not os.path.exists(SHIM):
        pytest.fail(f"the SG_IO shim is not built: {SHIM} (cmake --build the agent's build)")
    env = dict(os.environ, LD_PRELOAD=SHIM)
    return subprocess.run(command, capture_output=True, env=env, timeout=60)


def field(text, name):
    m = re.search(rf"^\s*{re.escape(name)}\s*(.*?)\s*$", text, re.M)
    assert m, f"{name!r} missing from:\n{text}"
    return m.group(1)


# smartctl 7.3 reads the registers of an ATA PASS-THROUGH from descriptor
# sense or from the fixed SAT fields, not from the descriptor after ESXi's
# fixed header: on ESXi's layout it says the registers are missing, takes
# its health verdict from the attributes against their thresholds, and
# exits with bit 2 set since the SCT error recovery query that needs them
# fails.
MISSING_REGISTERS = "SMART Status not supported: Incomplete response, ATA output registers missing"
ATTRIBUTE_CHECK = "Warning: This result is based on an Attribute check."


@pytest.fixture
def sense_layout(stack):
    """Sets a disk's sense layout for a test, ESXi's again after it."""
    changed = []

    def set_layout(handle, layout):
        stack.ctl("disk-sense", handle, layout)
        changed.append(handle)
    yield set_layout
    for handle in changed:
        stack.ctl("disk-sense", handle, "esxi")


@pytest.mark.parametrize("layout", ["esxi", "descriptor"])
@pytest.mark.parametrize("handle", [SSD, HDD])
def test_smartctl_reads_what_the_model_says(stack, sense_layout, handle, layout):
    sense_layout(handle, layout)
    done = client("smartctl", "-d", "sat", "-x", node(stack, handle))
    out = done.stdout.decode(errors="replace")
    a = ata(handle)
    assert field(out, "Device Model:") == a["model"]
    assert field(out, "Serial Number:") == a["serial"]
    assert field(out, "Firmware Version:") == a["firmware"]
    assert field(out, "SMART overall-health self-assessment test result:") == "PASSED"
    if layout == "esxi":
        assert done.returncode == 4, out
        assert MISSING_REGISTERS in out and ATTRIBUTE_CHECK in out
        assert "SCT (Get) Error Recovery Control command failed" in out
    else:
        assert done.returncode == 0, out
        assert "registers missing" not in out and ATTRIBUTE_CHECK not in out
        assert re.search(r"^\s*Read:\s+70 \(7\.0 seconds\)", out, re.M), out
    assert field(out, "Current Temperature:") == f"{a['temperature']} Celsius"   # SCT status
    assert field(out, "Specified Max Operating Temperature:") == f"{a['max_temperature']} Celsius"
    statistics = {m.group(2): int(m.group(1)) for m in re.finditer(
        r"^0x0[0-9a-f]\s+0x[0-9a-f]{3}\s+\d\s+(\d+)\s+\S+\s+(.+?)\s*$", out, re.M)}
    assert int(statistics["Power-on Hours"]) == a["power_on_hours"]
    assert int(statistics["Current Temperature"]) == a["temperature"]
    assert int(statistics["Specified Maximum Operating Temperature"]) == a["max_temperature"]
    if "percentage_used" in a:
        assert int(statistics["Percentage Used Endurance Indicator"]) == a["percentage_used"]
    else:
        assert "Percentage Used Endurance Indicator" not in statistics
    attributes = {m.group(1): m.group(2) for m in re.finditer(
        r"^\s*\d+ (\S+)\s+\S+\s+\d+\s+\d+\s+\d+\s+\S+\s+(\d+)", out, re.M)}
    assert int(attributes["Power_On_Hours"]) == a["power_on_hours"]
    assert int(attributes["Temperature_Celsius"]) == a["temperature"]


def test_sg3_utils_read_the_serial_and_the_identify_data(stack):
    for handle in (SSD, HDD):
        a = ata(handle)
        done = client("sg_inq", "-p", "0x80", node(stack, handle))
        assert done.returncode == 0, done.stderr
        assert field(done.stdout.decode(), "Unit serial number:") == a["serial"]
        done = client("sg_sat_identify", "-r", node(stack, handle))
        assert done.returncode == 0, done.stderr
        identify = done.stdout
        assert len(identify) == 512

        def text(first_word, words):
            raw = identify[2 * first_word:2 * (first_word + words)]
            return b"".join(raw[i + 1:i + 2] + raw[i:i + 1]
                            for i in range(0, len(raw), 2)).decode().strip()
        assert text(10, 10) == a["serial"]
        assert text(23, 4) == a["firmware"]
        assert text(27, 20) == a["model"]
        assert struct.unpack_from("<H", identify, 2 * 217)[0] == a["rotation_rate"]
        assert sum(identify) % 256 == 0   # the integrity word checks


def test_what_the_disk_lacks_is_refused_as_a_real_device_refuses_it(stack):
    # A VPD page the disk lacks (--force: ask although page 00h does not list it).
    done = client("sg_vpd", "--force", "-p", "0xb7", node(stack, SSD))
    assert done.returncode == 5, done.stderr   # sg3-utils: illegal request
    done = client("sg_logs", "-t", node(stack, SSD))   # LOG SENSE: not translated for ATA
    assert done.returncode in (5, 9), done.stderr   # illegal request / invalid opcode


# ---- changes: the agent's clock moved on with libfaketime ---------------------------

def ide_served(host):
    host.wait_serving(f"{DISK}.5.1.2")


@pytest.fixture
def clocked(clocked_stack_factory):
    return clocked_stack_factory(ready=ide_served)


def answered(request):
    try:
        return request()
    except SnmpError:
        return None


def after_disk_check(host, done, what):
    """Moves the agent past its next disk check and keeps requests coming (each
    turns the main loop one step) until `done()` holds."""
    host.move_clock(61)

    def turned():
        result = answered(done)
        if not result:
            answered(lambda: host.snmp.get(MIB_CONDITION, retries=0))
        return result
    return wait_for(turned, 60, interval=0.3, what=what)


def let_checks_run(host):
    """Lets at least one disk check run (a loop cycle is seven requests)."""
    host.move_clock(61)
    for _ in range(20):
        answered(lambda: host.snmp.get(MIB_CONDITION, retries=0))


def disk_traps(host, since):
    return [t for t in host.traps()[since:] if t.trap_oid == TRAP_DISK_STATUS]


def conditions(host, index):
    return {"status": column(host, 6, index), "condition": column(host, 7, index),
            "group": host.snmp.get_value(MIB_CONDITION),
            "slot": host.snmp.get(HEALTH_ARRAY)[0].value[12]}


def check_trap(trap, handle, status):
    i, a = INDEX[handle], ata(handle)
    expected = [
        ("1.3.6.1.2.1.1.5.0", "STRING", MODEL["host"]["hostname"]),
        (f"{E}.11.2.11.1.0", "INTEGER", status * 4),
        (f"{DISK}.1.1.{i}", "INTEGER", 1),
        (f"{DISK}.2.1.{i}", "INTEGER", i),
        (f"{DISK}.3.1.{i}", "STRING", listed_model(a)),
        (f"{DISK}.4.1.{i}", "STRING", a["firmware"]),
        (f"{DISK}.5.1.{i}", "STRING", a["serial"]),
        (f"{DISK}.6.1.{i}", "INTEGER", status),
        (f"{DISK}.11.1.{i}", "INTEGER", 4),
        (f"{DISK}.12.1.{i}", "INTEGER", i + 4),
    ]
    assert [(vb.oid, vb.type, vb.value) for vb in trap.varbinds[2:12]] == expected


@pytest.mark.sanitizer_smoke
def test_a_failing_disk_sends_one_trap_and_recovers(clocked):
    host = clocked
    since = len(host.traps())
    host.ctl("disk-health", HDD, "failing")
    traps = after_disk_check(host, lambda: disk_traps(host, since), "trap 14004")
    assert len(traps) == 1
    check_trap(traps[0], HDD, 3)
    wait_for(lambda: answered(lambda: conditions(host, 2)) ==
             {"status": 3, "condition": 3, "group": 3, "slot": 3}, 30, what="degraded")
    assert column(host, 9, 2) == 2
    assert column(host, 6, 1) == 2

    # The next check finds the same state: no second trap.
    let_checks_run(host)
    assert len(disk_traps(host, since)) == 1

    host.ctl("disk-health", HDD, "passed")
    traps = after_disk_check(host, lambda: disk_traps(host, since)[1:], "the recovery trap")
    check_trap(traps[0], HDD, 2)
    wait_for(lambda: answered(lambda: conditions(host, 2)) ==
             {"status": 2, "condition": 2, "group": 2, "slot": 2}, 30, what="ok again")


def smartctl_health(host, handle):
    """smartctl's health verdict for the disk, and whether it read it from
    the attributes for want of the registers."""
    out = client("smartctl", "-d", "sat", "-H", node(host, handle)).stdout.decode(errors="replace")
    verdict = field(out, "SMART overall-health self-assessment test result:")
    return verdict, MISSING_REGISTERS in out and ATTRIBUTE_CHECK in out


def test_smart_status_agrees_with_smartctl_in_every_sense_layout(clocked):
    """The served status and smartctl's verdict, disk by disk, as the disks
    answer in each layout (ESXi's, descriptor sense, fixed SAT fields) and
    fail or pass."""
    host = clocked
    rounds = [
        {SSD: ("descriptor", "failing"), HDD: ("esxi", "failing")},
        {SSD: ("fixed", "passed"), HDD: ("esxi", "passed")},
        {SSD: ("fixed", "failing"), HDD: ("descriptor", "passed")},
        {SSD: ("esxi", "failing"), HDD: ("fixed", "failing")},
    ]
    for disks in rounds:
        for handle, (layout, health) in disks.items():
            host.ctl("disk-sense", handle, layout)
            host.ctl("disk-health", handle, health)
        expected = {INDEX[h]: 3 if health == "failing" else 2 for h, (_, health) in disks.items()}
        after_disk_check(host, lambda: {i: answered(lambda: column(host, 6, i)) for i in expected}
                         == expected, f"the statuses of {disks}")
        for handle, (layout, health) in disks.items():
            assert column(host, 9, INDEX[handle]) == 2, (handle, layout)   # SMART answered
            verdict, from_attributes = smartctl_health(host, handle)
            assert verdict == ("FAILED!" if expected[INDEX[handle]] == 3 else "PASSED"), (handle, layout)
            assert from_attributes == (layout == "esxi"), (handle, layout)


def disk_indexes(host):
    return {int(vb.oid.rsplit(".", 1)[1]) for vb in host.snmp.walk(f"{DISK}.2")}


def test_a_dead_disk_fails_and_a_departed_one_leaves(clocked):
    host = clocked
    since = len(host.traps())
    host.ctl("disk-path", SSD, "dead")   # its node refuses opens: the path state decides
    traps = after_disk_check(host, lambda: disk_traps(host, since), "trap 14004 for the dead disk")
    check_trap(traps[0], SSD, 4)
    wait_for(lambda: answered(lambda: conditions(host, 1)) ==
             {"status": 4, "condition": 4, "group": 4, "slot": 4}, 30, what="failed")
    assert column(host, 9, 1) == 1

    host.ctl("disk-path", SSD, "active")
    after_disk_check(host, lambda: len(disk_traps(host, since)) == 2, "the recovery trap")
    wait_for(lambda: answered(lambda: conditions(host, 1)) ==
             {"status": 2, "condition": 2, "group": 2, "slot": 2}, 30, what="ok again")

    # Gone from the host: failed with one trap, then the row leaves and the group follows.
    marker = len(host.traps())
    host.ctl("disk-present", SSD, "no")
    traps = after_disk_check(host, lambda: disk_traps(host, marker), "trap 14004 for the gone disk")
    check_trap(traps[0], SSD, 4)
    assert answered(lambda: conditions(host, 1)) == \
        {"status": 4, "condition": 4, "group": 4, "slot": 4}
    after_disk_check(host, lambda: answered(lambda: disk_indexes(host)) == {INDEX[HDD]},
                     "the gone disk's row to leave")
    wait_for(lambda: answered(lambda: host.snmp.get_value(MIB_CONDITION)) == 2, 30,
             what="the group ok again")
    assert host.snmp.get(HEALTH_ARRAY)[0].value[12] == 2
    assert len(disk_traps(host, marker)) == 1

    # Another disk in its place is a row of its own, its whole model text served.
    newcomer = dict(DEVICES[SSD], id="t10.ATA_____SK_hynix_SC311_SATA_512GB_______________MS83N0001",
                    target=3, is_boot=False)
    newcomer["ata"] = dict(ata(SSD), serial="MS83N0001", model="SK hynix SC311 SATA 512GB")
    host.ctl("set", "storage.devices.sata-new", json.dumps(newcomer))
    new_index = len(SATA_DISKS) + 1
    after_disk_check(host, lambda: answered(lambda: column(host, 5, new_index)) == "MS83N0001",
                     "the newcomer's row")
    assert column(host, 3, new_index) == "SK hynix SC311 S"   # what the device list shows
    assert len(disk_traps(host, marker)) == 1

    # Back again: its own index, its new temperature, and a trap that it is ok.
    host.ctl("disk-temperature", SSD, "55")
    host.ctl("disk-present", SSD, "yes")
    after_disk_check(host, lambda: answered(lambda: column(host, 23, 1)) == 55,
                     "the returning disk's row")
    traps = wait_for(lambda: disk_traps(host, marker)[1:], 30, what="the returning disk's trap")
    check_trap(traps[0], SSD, 2)
    assert disk_indexes(host) == {1, 2, new_index}


@pytest.mark.sanitizer_smoke
def test_a_node_that_answers_eio_leaves_the_disk_to_its_path(clocked):
    host = clocked
    since = len(host.traps())
    host.ctl("disk-node", HDD, "eio")
    after_disk_check(host, lambda: answered(lambda: column(host, 9, 2)) == 1,
                     "SMART no longer answered")
    row = disk_row(host, 2)
    assert (row["6"], row["7"], row["4"]) == (2, 2, ata(HDD)["firmware"])
    assert (row["23"], row["24"]) == (0, 65)   # no SCT status
    assert disk_traps(host, since) == []
