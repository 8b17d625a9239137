"""The SAS group through snmpd: both controllers and every drive behind them
against the virtual host's CSMI controllers, the status record and health
slot 10, and the drive check's trap 5022 and conditions as a drive is pulled
and inserted, predicts its failure, or fails in its RAID set."""
import json

import pytest

from zogtest import ENTERPRISE, SnmpError, wait_for
from zogtest.stack import MODELS

E = f"1.3.6.1.4.1.{ENTERPRISE}"
SAS = f"{E}.5"
HBA = f"{SAS}.5.1.1.1"
DRIVE = f"{SAS}.5.2.1.1"
MIB_CONDITION = f"{SAS}.1.3.0"
HEALTH_ARRAY = f"{E}.11.2.10.7.0"
STATUS_ARRAY = f"{E}.11.2.10.1.0"
TRAP_DRIVE_STATUS = f"{E}.0.5022"
NOT_AVAILABLE = 4294967295
CHECK_INTERVAL = 120

with open(MODELS / "default.json") as f:
    MODEL = json.load(f)
CONTROLLERS = MODEL["sas"]["controllers"]
DEVICES = MODEL["storage"]["devices"]
# Controller rows in enumeration order: /proc/mpt's controllers on
# /dev/mptctl_sas first, then those of /dev/mpt2ctl.
HBA_ORDER = sorted(CONTROLLERS, key=lambda c: (CONTROLLERS[c]["control"] != "mptctl_sas",
                                               CONTROLLERS[c]["number"]))
DRIVES = {handle: (name, c) for name, c in CONTROLLERS.items() for handle in c["drives"]}


def text(vb):
    return "" if vb.raw == '""' else vb.value


def hba_rows(host):
    rows = {}
    for vb in host.snmp.walk(HBA):
        column, h = vb.oid[len(HBA) + 1:].split(".")
        rows.setdefault(int(h), {})[int(column)] = text(vb)
    return rows


def drive_rows(host):
    """Rows by (h, d)."""
    rows = {}
    for vb in host.snmp.walk(DRIVE):
        column, h, d = vb.oid[len(DRIVE) + 1:].split(".")
        rows.setdefault((int(h), int(d)), {})[int(column)] = text(vb)
    return rows


def row_of(rows, handle):
    """(index, row) of a drive, found by its serial number."""
    serial = drive_serial(handle)
    found = [(index, row) for index, row in rows.items() if row[10] == serial]
    assert len(found) == 1, f"{handle}: rows {found}"
    return found[0]


def drive_serial(handle):
    device = DEVICES[handle]
    return (device.get("scsi") or device.get("ata"))["serial"]


def raid_role(handle):
    name, controller = DRIVES[handle]
    for raid_set in (controller.get("raid") or {}).get("sets", []):
        if handle in raid_set["members"]:
            return "member"
        if handle in raid_set["spares"]:
            return "spare"
    return None


def vendor_columns(drive, controller):
    # Behind an expander without a storage box the location record names no
    # bay, so the drive has no key for the vendor's requests.
    expander = drive.get("expander")
    if expander and not controller["expanders"][expander].get("enclosure"):
        return [1, 0, 0]
    state = drive.get("vendor_state", "none")
    if state == 1:
        return [4, *drive.get("vendor_values", [0, 0])]
    return [{"none": 1, 0: 2, 255: 3}[state], 0, 0]


def wear_columns(controller, device):
    """Media type, wear status, usage hours, wear used, remaining hours."""
    log = (device.get("ata") or device.get("scsi") or {}).get("wear_log")
    if not device["is_ssd"]:
        return [2, 1, NOT_AVAILABLE, NOT_AVAILABLE, NOT_AVAILABLE]
    if not log or CONTROLLERS[controller]["pci"] != "sas-2308":
        return [3, 1, NOT_AVAILABLE, NOT_AVAILABLE, NOT_AVAILABLE]
    hours, used = log["usage_hours"], log["used"]
    remaining = int(hours / (used / 10000) - hours)
    status = 2 if remaining >= 1368 else 3
    if used > 9499:
        status = 4 if used < 9800 else 5
    return [3, status, hours, used, remaining]


def expected_drive(handle):
    name, controller = DRIVES[handle]
    device, drive = DEVICES[handle], controller["drives"][handle]
    sata = device["kind"] == "ata"
    role = raid_role(handle)
    if sata:
        model = f"ATA     {device['ata']['model'][:16]:<16}"
        rotation = 5 if device["is_ssd"] else 1
        temperatures = [device["ata"]["temperature"], device["ata"]["max_temperature"]]
    else:
        model = f"{device['vendor']:<8}{device['model']:<16}"
        rotation = 5 if device["is_ssd"] else \
            {7200: 2, 10000: 3, 15000: 4}.get(device["scsi"]["rotation_rate"], 1)
        # RAID members have no node of their own to read temperatures through.
        temperatures = [0, 0] if role == "member" else \
            [device["scsi"]["temperature"], device["scsi"]["reference_temperature"]]
    expected = {
        1: HBA_ORDER.index(name) + 1, 4: model, 5: 2, 6: 2, 8: device["size_mb"],
        10: drive_serial(handle), 11: {"member": 2, "spare": 3, None: 4}[role], 12: rotation,
        15: 2, 16: 3 if sata else 2, 17: device["sas_address"].upper(),
        26: temperatures[0], 27: temperatures[1],
    }
    if not sata:
        expected[7] = device["revision"]
        expected[9] = device["scsi"].get("grown_defects", 0)
    if role is None:
        expected[13] = f"/vmfs/devices/disks/{device['id']}"
    expected.update(zip((18, 19, 20, 21, 22), wear_columns(name, device)))
    expected.update(zip((23, 24, 25), vendor_columns(drive, controller)))
    return expected


def sas_served(host):
    host.wait_serving(f"{DRIVE}.5.2.1")


# ---- what the tables show -------------------------------------------------------

def test_controller_rows_carry_the_controllers_identities(stack):
    rows = hba_rows(stack)
    assert sorted(rows) == [1, 2]
    for h, name in enumerate(HBA_ORDER, 1):
        controller, pci = CONTROLLERS[name], MODEL["pci"]["devices"][CONTROLLERS[name]["pci"]]
        row = rows[h]
        assert row[1] == h
        assert 3 <= row[3] <= 13, "the maker's adapters"
        assert [row[4], row[5], row[6]] == [2, 2, 2]
        assert [row[7], row[8], row[9]] == [controller["serial"], controller["firmware"],
                                            controller["bios"]]
        assert row[10] == pci["address"]


@pytest.mark.sanitizer_smoke
@pytest.mark.parametrize("handle", sorted(DRIVES))
def test_drive_rows_carry_the_drives_own_facts(stack, handle):
    (h, d), row = row_of(drive_rows(stack), handle)
    expected = expected_drive(handle)
    assert {c: row[c] for c in expected} == expected
    assert row[2] == d
    if DEVICES[handle]["kind"] == "ata":
        assert row[7] and row[7] in DEVICES[handle]["ata"]["firmware"]
    if raid_role(handle) == "spare":
        assert row[13].startswith("/dev/sg")


def test_every_drive_is_a_row(stack):
    rows = drive_rows(stack)
    assert sorted(row[10] for row in rows.values()) == sorted(map(drive_serial, DRIVES))
    for h, name in enumerate(HBA_ORDER, 1):
        # Drives share their controller's object numbers with its expanders
        # and storage boxes: ascending from 1, not always adjacent.
        indexes = sorted(d for (hh, d) in rows if hh == h)
        assert len(indexes) == len(CONTROLLERS[name]["drives"]) and indexes[0] >= 1


def test_group_condition_slot_and_status_record(stack):
    assert [stack.snmp.get_value(f"{SAS}.1.{n}.0") for n in (1, 2, 3)] == [1, 43, 2]
    assert stack.snmp.get(HEALTH_ARRAY)[0].value[10] == 2
    assert list(stack.snmp.get(STATUS_ARRAY)[0].value[20:24]) == [1, 2, 1, 43]


def test_snmptable_of_both_tables(stack):
    for table, width, rows in (("TVX-SCSI-MIB::tvxSasHbaTable", 10, len(CONTROLLERS)),
                               ("TVX-SCSI-MIB::tvxSasPhyDrvTable", 31, len(DRIVES))):
        try:
            headings, found = stack.snmp.table(table, "TVX-SCSI-MIB", timeout=10)
        except SnmpError as error:
            pytest.fail(f"snmptable {table}: {error.reason or error}")
        assert len(headings) == width and len(found) == rows, table
    headings, found = stack.snmp.table("TVX-SCSI-MIB::tvxSasPhyDrvTable", "TVX-SCSI-MIB")
    serials = [row[headings.index("tvxSasPhyDrvSerialNumber")] for row in found]
    assert sorted(serials) == sorted(map(drive_serial, DRIVES))


def test_columns_outside_the_tables_are_no_such_object(stack):
    for oid in (f"{HBA}.11.1", f"{DRIVE}.32.1.1"):
        assert stack.snmp.get(oid)[0].type in ("noSuchObject", "noSuchInstance")


# ---- the drive check: traps and conditions ------------------------------------------

@pytest.fixture
def clocked(clocked_stack_factory):
    return clocked_stack_factory(ready=sas_served)


def answered(request):
    try:
        return request()
    except SnmpError:
        return None


def after_drive_check(host, done, what):
    """Moves the agent past its next drive check and keeps requests coming
    (each turns the main loop one step) until `done()` holds."""
    host.move_clock(CHECK_INTERVAL + 1)

    def turned():
        result = answered(done)
        if not result:
            answered(lambda: host.snmp.get(MIB_CONDITION, retries=0))
        return result
    return wait_for(turned, 90, interval=0.3, what=what)


def drive_traps(host, since):
    return [t for t in host.traps()[since:] if t.trap_oid == TRAP_DRIVE_STATUS]


def check_trap(host, trap, handle, index, status, condition):
    h, d = index
    device = DEVICES[handle]
    location = text(host.snmp.get(f"{HBA}.2.{h}")[0])
    drive_location = text(host.snmp.get(f"{DRIVE}.3.{h}.{d}")[0])
    assert drive_location
    expected = [
        ("1.3.6.1.2.1.1.5.0", MODEL["host"]["hostname"]),
        (f"{E}.11.2.11.1.0", condition * 4),
        (f"{HBA}.2.{h}", location),
        (f"{DRIVE}.3.{h}.{d}", drive_location),
        (f"{DRIVE}.1.{h}.{d}", h),
        (f"{DRIVE}.2.{h}.{d}", d),
        (f"{DRIVE}.5.{h}.{d}", status),
        (f"{DRIVE}.16.{h}.{d}", 3 if device["kind"] == "ata" else 2),
        (f"{DRIVE}.4.{h}.{d}", expected_drive(handle)[4]),
        (f"{DRIVE}.10.{h}.{d}", drive_serial(handle)),
        (f"{DRIVE}.17.{h}.{d}", device["sas_address"].upper()),
    ]
    got = [(vb.oid, text(vb)) for vb in trap.varbinds[2:14]]
    assert [g for i, g in enumerate(got) if i != 9] == expected  # firmware aside
    assert got[9][0] == f"{DRIVE}.7.{h}.{d}" and got[9][1]


def conditions(host, index):
    h, d = index
    return {"status": host.snmp.get_value(f"{DRIVE}.5.{h}.{d}"),
            "condition": host.snmp.get_value(f"{DRIVE}.6.{h}.{d}"),
            "group": host.snmp.get_value(MIB_CONDITION),
            "slot": host.snmp.get(HEALTH_ARRAY)[0].value[10],
            "record": host.snmp.get(STATUS_ARRAY)[0].value[21]}


@pytest.mark.sanitizer_smoke
@pytest.mark.parametrize("handle", ["sas-nl", "sas-ssd-3"])
def test_a_pulled_drive_shows_missing_once_then_leaves_and_comes_back(clocked, handle):
    host = clocked
    index, _ = row_of(drive_rows(host), handle)
    since = len(host.traps())
    host.ctl("sas-drive", handle, "pull")
    traps = after_drive_check(host, lambda: drive_traps(host, since), "trap 5022 for the pull")
    assert len(traps) == 1
    check_trap(host, traps[0], handle, index, 6, 4)
    assert answered(lambda: conditions(host, index)) == \
        {"status": 6, "condition": 4, "group": 4, "slot": 4, "record": 4}

    # The next check: the drive has left the table, without a trap.
    after_drive_check(host, lambda: index not in drive_rows(host), "the row to leave")
    assert len(drive_traps(host, since)) == 1
    assert host.snmp.get_value(MIB_CONDITION) == 2

    # Inserted: a row of its own again, reported as a drive found.
    host.ctl("sas-drive", handle, "insert")
    traps = after_drive_check(host, lambda: drive_traps(host, since)[1:], "trap 5022 for the insert")
    assert len(traps) == 1
    new_index, row = row_of(drive_rows(host), handle)
    assert new_index != index and new_index[0] == index[0]
    check_trap(host, traps[0], handle, new_index, 2, 2)
    assert row[5] == 2 and host.snmp.get_value(MIB_CONDITION) == 2


def test_a_predicted_failure_degrades_the_drive_and_its_controller(clocked):
    host = clocked
    handle = "sas-nl"
    index, _ = row_of(drive_rows(host), handle)
    since = len(host.traps())
    host.ctl("sas-predict", handle, "fail")
    traps = after_drive_check(host, lambda: drive_traps(host, since), "trap 5022")
    assert len(traps) == 1
    check_trap(host, traps[0], handle, index, 3, 3)
    assert answered(lambda: conditions(host, index)) == \
        {"status": 3, "condition": 3, "group": 3, "slot": 3, "record": 3}
    # The controller's own row follows once its cache has expired.
    wait_for(lambda: answered(lambda: hba_rows(host)[index[0]][6]) == 3, 30,
             what="the controller's overall condition")

    host.ctl("sas-predict", handle, "ok")
    traps = after_drive_check(host, lambda: drive_traps(host, since)[1:], "the recovery trap")
    check_trap(host, traps[0], handle, index, 2, 2)
    assert answered(lambda: conditions(host, index))["group"] == 2


def test_a_failed_raid_member_fails_the_drive_and_the_group(clocked):
    host = clocked
    handle = "sas-m1"
    index, _ = row_of(drive_rows(host), handle)
    since = len(host.traps())
    host.ctl("sas-raid-drive", handle, "failed")
    traps = after_drive_check(host, lambda: drive_traps(host, since), "trap 5022")
    assert len(traps) == 1
    check_trap(host, traps[0], handle, index, 5, 4)
    assert answered(lambda: conditions(host, index)) == \
        {"status": 5, "condition": 4, "group": 4, "slot": 4, "record": 4}
    # The set carries on without its failed member: the controller is degraded.
    wait_for(lambda: answered(lambda: hba_rows(host)[index[0]][6]) == 3, 30,
             what="the controller's overall condition")

    host.ctl("sas-raid-drive", handle, "degraded")
    traps = after_drive_check(host, lambda: drive_traps(host, since)[1:], "the second trap")
    check_trap(host, traps[0], handle, index, 3, 3)
    assert answered(lambda: conditions(host, index)) == \
        {"status": 3, "condition": 3, "group": 3, "slot": 3, "record": 3}
    wait_for(lambda: answered(lambda: hba_rows(host)[index[0]][6]) == 3, 30,
             what="the controller's overall condition with a degraded member")


def test_a_failed_controller_shows_in_its_row_and_in_the_group(clocked):
    host = clocked
    name = HBA_ORDER[1]
    since = len(host.traps())
    host.ctl("sas-controller", name, "failed")
    after_drive_check(host, lambda: hba_rows(host)[2][4] == 3, "the controller's failed status")
    row = hba_rows(host)[2]
    assert [row[4], row[5], row[6]] == [3, 3, 3]
    assert hba_rows(host)[1][4] == 2
    # The group takes its controllers' conditions; no drive changed, so no trap.
    assert host.snmp.get_value(MIB_CONDITION) == 3
    assert host.snmp.get(HEALTH_ARRAY)[0].value[10] == 3
    assert host.snmp.get(STATUS_ARRAY)[0].value[21] == 3
    assert drive_traps(host, since) == []

    host.ctl("sas-controller", name, "ok")
    after_drive_check(host, lambda: host.snmp.get_value(MIB_CONDITION) == 2, "the group ok again")
    assert host.snmp.get(HEALTH_ARRAY)[0].value[10] == 2


def test_drives_found_at_start_up_are_reported_only_when_not_ok(clocked_stack_factory):
    handle = "sas-m2"
    host = clocked_stack_factory(
        ready=sas_served, prepare=lambda h: h.ctl("sas-raid-drive", handle, "failed"))
    index, row = row_of(drive_rows(host), handle)
    assert row[5] == 5
    traps = wait_for(lambda: drive_traps(host, 0), 30, what="the start-up trap")
    assert len(traps) == 1
    check_trap(host, traps[0], handle, index, 5, 4)
    assert host.snmp.get_value(MIB_CONDITION) == 4
    assert list(host.snmp.get(STATUS_ARRAY)[0].value[20:24]) == [1, 4, 1, 43]
