"""SAS enclosures through snmpd against the virtual host's controllers.

On the default model's mezzanine controller (connector names): the drives
in the bays of the storage box on the cage expander's virtual phy carry the
box's name and identity, the drive behind the cascaded shelf expander and
the drives on the controller's own phys keep texts of their own, the tape
behind the shelf is no drive row but counts in its controller's overall
condition, and emptying a bay brings trap 5022 as pulling the drive does.

On sas-expanders.json the embedded controller (model code 5: ports from its
port table, expanders reached on the port it reports) has two drive shelves
cascaded behind its external port and a RAID set across them: every drive
is found with its place, and a shelf that loses a drive, a RAID member and
its tape reports each once and then lets them go."""
import pytest

from test_sas import (CONTROLLERS, DEVICES, DRIVE, DRIVES, HBA, HBA_ORDER, MIB_CONDITION,
                      after_drive_check, answered, check_trap, drive_rows, drive_serial,
                      drive_traps, hba_rows, row_of, sas_served, text)
from zogtest import wait_for
from zogtest.stack import resolved_model

CONTROLLER = "mezzanine-sas"
MEZZANINE = CONTROLLERS[CONTROLLER]
EXPANDERS = MEZZANINE["expanders"]
BOX_EXPANDER = "cage-expander"
ENCLOSURE = EXPANDERS[BOX_EXPANDER]["enclosure"]
BOX_COLUMNS = (28, 29, 30, 31)  # product, revision, vendor, serial number


def expected_location(handle):
    """The location text and box identity of a drive of the mezzanine
    controller (its model names ports by the controller's connector names)."""
    drive = MEZZANINE["drives"][handle]
    expander = drive.get("expander")
    connectors = MEZZANINE["connectors"]
    if expander is None:
        return f"Port {connectors[drive['phy']]} Bay {drive['bay']}", ("", "", "", "")
    # Behind expanders the port is the controller's: the first phy of the
    # wide port the chain hangs on.
    port = connectors[root_phy(EXPANDERS, expander)]
    box = EXPANDERS[expander].get("enclosure")
    if box is None:
        return f"Port {port} Device {drive['phy']}", ("", "", "", "")
    identity = (box["product"], box["revision"], box["vendor"], box["serial"])
    return f"Port {port} Box 1 Bay {drive['phy'] + 1}", identity


def root_phy(expanders, handle):
    """The controller phy the chain of expander `handle` leaves on."""
    while "expander" in expanders[handle]["upstream"]:
        handle = expanders[handle]["upstream"]["expander"]
    return expanders[handle]["upstream"]["controller_phys"][0]


MEZZANINE_DRIVES = sorted(h for h, (name, _) in DRIVES.items() if name == CONTROLLER)


@pytest.mark.parametrize("handle", MEZZANINE_DRIVES)
def test_drive_rows_carry_their_location_and_box(stack, handle):
    _, row = row_of(drive_rows(stack), handle)
    location, identity = expected_location(handle)
    assert row[3] == location
    assert tuple(row[c] for c in BOX_COLUMNS) == identity
    # Column 14: internal for a port named "I", other without one.
    assert row[14] == (2 if "I " in location else 1)


def test_the_tape_is_no_drive_but_counts_in_its_controller(stack):
    tape = EXPANDERS["shelf-expander"]["devices"]["shelf-tape"]
    rows = drive_rows(stack)
    assert tape["scsi"]["serial"] not in {row[10] for row in rows.values()}
    h = HBA_ORDER.index(CONTROLLER) + 1
    assert hba_rows(stack)[h][6] == 2  # overall condition: the tape is found


@pytest.fixture
def clocked(clocked_stack_factory):
    return clocked_stack_factory(ready=sas_served)


def test_an_emptied_bay_sends_trap_5022_like_a_pulled_drive(clocked):
    host = clocked
    handle = "cage-hdd-2"
    bay = str(MEZZANINE["drives"][handle]["phy"] + 1)
    index, _ = row_of(drive_rows(host), handle)
    since = len(host.traps())
    host.ctl("sas-bay", BOX_EXPANDER, bay, "empty")
    traps = after_drive_check(host, lambda: drive_traps(host, since), "trap 5022 for the bay")
    assert len(traps) == 1
    check_trap(host, traps[0], handle, index, 6, 4)
    assert text(host.snmp.get(f"{DRIVE}.3.{index[0]}.{index[1]}")[0]) == \
        expected_location(handle)[0]

    since = len(host.traps())
    host.ctl("sas-bay", BOX_EXPANDER, bay, "fill")
    traps = after_drive_check(
        host, lambda: [t for t in drive_traps(host, since)
                       if any(text(vb) == 2 for vb in t.varbinds[8:9])],
        "trap 5022 for the filled bay")
    assert drive_serial(handle) in {text(vb) for vb in traps[-1].varbinds}
    _, row = row_of(drive_rows(host), handle)
    assert row[3] == expected_location(handle)[0] and row[5] == 2


# ---- two drive shelves cascaded behind an adapter of model code 5 ------------------------

SHELF_MODEL = "sas-expanders.json"
SHELVES = resolved_model(SHELF_MODEL)
EMBEDDED = SHELVES["sas"]["controllers"]["embedded-sas"]
SHELF_DEVICES = SHELVES["storage"]["devices"]
SHELF_EXPANDERS = EMBEDDED["expanders"]
EMBEDDED_DRIVES = sorted(h for h, d in EMBEDDED["drives"].items() if d)
EMBEDDED_ROW = 1  # /proc/mpt's controller comes first


def embedded_port(phy):
    """The port table of the embedded controller (model code 5)."""
    return "2I" if phy < 4 else "1E"


def chain_depth(handle):
    upstream = SHELF_EXPANDERS[handle]["upstream"]
    return 0 if "expander" not in upstream else 1 + chain_depth(upstream["expander"])


# The shelves' boxes in the order the walk meets them, numbered from 1.
BOX_NUMBERS = {h: n for n, h in enumerate(sorted(
    (h for h, e in SHELF_EXPANDERS.items() if e.get("enclosure")), key=chain_depth), 1)}


def shelf_place(handle):
    """(location text, box product and serial number) of an embedded controller's drive."""
    drive = EMBEDDED["drives"][handle]
    expander = drive.get("expander")
    if expander is None:
        return f"Port {embedded_port(drive['phy'])} Bay {drive['bay']}", ("", "")
    port = embedded_port(root_phy(SHELF_EXPANDERS, expander))
    box = SHELF_EXPANDERS[expander].get("enclosure")
    if box and drive["phy"] < box["bays"]:
        return (f"Port {port} Box {BOX_NUMBERS[expander]} Bay {drive['phy'] + 1}",
                (box["product"], box["serial"]))
    return f"Port {port} Device {drive['phy']}", ("", "")


def shelf_serial(handle):
    device = SHELF_DEVICES[handle]
    return (device.get("scsi") or device.get("ata"))["serial"]


def shelf_row(rows, handle):
    found = [(i, r) for i, r in rows.items() if r[10] == shelf_serial(handle)]
    assert len(found) == 1, f"{handle}: rows {found}"
    return found[0]


def shelf_role(handle):
    for raid_set in EMBEDDED["raid"]["sets"]:
        if handle in raid_set["members"]:
            return 2
        if handle in raid_set["spares"]:
            return 3
    return 4


def trap_column(trap, column):
    return next(text(vb) for vb in trap.varbinds if vb.oid.startswith(f"{DRIVE}.{column}."))


@pytest.fixture(scope="module")
def shelves(module_stack_factory):
    host = module_stack_factory(model=SHELF_MODEL)
    sas_served(host)
    return host


@pytest.mark.parametrize("handle", EMBEDDED_DRIVES)
def test_every_drive_behind_the_cascaded_shelves_is_found_in_its_place(shelves, handle):
    (h, _), row = shelf_row(drive_rows(shelves), handle)
    location, (product, serial) = shelf_place(handle)
    assert h == EMBEDDED_ROW
    assert (row[3], row[5], row[6]) == (location, 2, 2)
    assert (row[28], row[31]) == (product, serial)
    assert row[11] == shelf_role(handle)
    assert row[14] == (3 if "E " in location else 2)


def test_the_shelves_controller_is_the_makers_older_adapter_and_ok(shelves):
    row = hba_rows(shelves)[EMBEDDED_ROW]
    assert (row[3], row[4], row[6]) == (5, 2, 2)
    assert shelves.snmp.get_value(MIB_CONDITION) == 2


def test_a_shelf_that_loses_a_drive_a_member_and_its_tape_reports_each_once(
        clocked_stack_factory):
    host = clocked_stack_factory(ready=sas_served, model=SHELF_MODEL)
    rows = drive_rows(host)
    hdd, member = "shelf-b-hdd", "shelf-b-m2"
    (hdd_index, _), (member_index, _) = shelf_row(rows, hdd), shelf_row(rows, member)
    tape = SHELF_EXPANDERS["shelf-b-expander"]["devices"]["shelf-tape"]
    since = len(host.traps())
    host.ctl("sas-drive", hdd, "pull")
    host.ctl("sas-drive", member, "pull")
    host.ctl("set", "sas.controllers.embedded-sas.expanders.shelf-b-expander.devices.shelf-tape"
             ".present", "false")

    traps = after_drive_check(host, lambda: drive_traps(host, since)[1:] and
                              drive_traps(host, since), "trap 5022 for both pulled drives")
    assert sorted((trap_column(t, 10), trap_column(t, 5), trap_column(t, 3)) for t in traps) == \
        sorted((shelf_serial(h), 6, shelf_place(h)[0]) for h in (hdd, member))
    # The tape is gone too: the controller fails, and so does the group.
    wait_for(lambda: answered(lambda: hba_rows(host)[EMBEDDED_ROW][6]) == 4, 30,
             what="the controller's overall condition with the tape gone")
    assert host.snmp.get_value(MIB_CONDITION) == 4

    # The next check lets both drives and the tape go, each with a log line.
    # The member the RAID set still lists (offline) becomes a row of the
    # set's own: failed, at no place the controller knows.
    def settled():
        now = drive_rows(host)
        return hdd_index not in now and member_index not in now and \
            len(drive_traps(host, since)) == 3 and now
    rows = after_drive_check(host, settled, "the pulled drives' rows to leave")
    (h, d), listed = shelf_row(rows, member)
    assert (h, listed[3], listed[5], listed[11]) == (EMBEDDED_ROW, f"Unknown ({d})", 5, 2)
    new_trap = drive_traps(host, since)[2]
    assert (trap_column(new_trap, 2), trap_column(new_trap, 5)) == (d, 5)
    assert shelf_serial(hdd) not in {r[10] for r in rows.values()}
    logged = [e.text for e in host.syslog() if "no longer found" in e.text]
    for serial in (shelf_serial(hdd), shelf_serial(member), tape["scsi"]["serial"]):
        assert any(serial in line for line in logged), (serial, logged)
    # A failed member is the set's to carry: the controller is degraded, the
    # group failed while that row stands.
    wait_for(lambda: answered(lambda: hba_rows(host)[EMBEDDED_ROW][6]) == 3, 30,
             what="the controller's overall condition once the tape has left")
    assert host.snmp.get_value(MIB_CONDITION) == 4
