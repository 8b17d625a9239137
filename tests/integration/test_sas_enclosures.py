"""SAS enclosures through snmpd against the virtual host's mezzanine
controller: the drives in the bays of the storage box on the cage
expander's virtual phy carry the box's name and identity, the drive behind
the cascaded shelf expander and the drives on the controller's own phys keep
texts of their own, the tape behind the shelf is no drive row but counts in
its controller's overall condition, and emptying a bay brings trap 5022 as
pulling the drive does."""
import pytest

from test_sas import (CONTROLLERS, DEVICES, DRIVE, DRIVES, HBA, HBA_ORDER, after_drive_check,
                      check_trap, drive_rows, drive_serial, drive_traps, hba_rows, row_of,
                      sas_served, text)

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
    box = EXPANDERS[expander].get("enclosure")
    if box is None:
        # Behind the cascaded expander: a phy number past the controller's
        # connector table names no connector.
        return f"Port ?? Device {drive['phy']}", ("", "", "", "")
    # The box hangs on the first controller phy of the expander's wide port.
    port = connectors[EXPANDERS[expander]["upstream"]["controller_phys"][0]]
    identity = (box["product"], box["revision"], box["vendor"], box["serial"])
    return f"Port {port} Box 1 Bay {drive['phy'] + 1}", identity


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
