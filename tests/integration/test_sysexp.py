"""The system expansion group through snmpd: the PCI slot and function
tables against the virtual host's PCI functions and SMBIOS slots, the PCIe
(NVMe) disk table against its NVMe controllers, and the disk traps as a
disk heats up, cools down, wears, warns, goes offline or stops answering."""
import json

import pytest

from zogtest import ENTERPRISE, SnmpError, wait_for
from zogtest.stack import MODELS

E = f"1.3.6.1.4.1.{ENTERPRISE}"
SLOT = f"{E}.1.2.13.1.1"
FUNCT = f"{E}.1.2.13.2.1"
DISK = f"{E}.1.2.23.1.1"
OVERALL = f"{E}.1.2.23.2.2.0"
TRAP_TEMP_FAILED, TRAP_TEMP_OK = f"{E}.0.1015", f"{E}.0.1016"
TRAP_CONDITION, TRAP_WEAR = f"{E}.0.1017", f"{E}.0.1018"
DISK_TRAPS = (TRAP_TEMP_FAILED, TRAP_TEMP_OK, TRAP_CONDITION, TRAP_WEAR)
MIB = "TVX-SYSEXP-MIB"
UNKNOWN = -1   # a temperature threshold that cannot be read

with open(MODELS / "default.json") as f:
    MODEL = json.load(f)
DEVICES = MODEL["pci"]["devices"]
SLOTS = MODEL["smbios"]["slots"]
CONTROLLERS = MODEL["nvme"]["controllers"]


def address_of(device):
    _, bus, rest = device["address"].split(":")
    dev, function = rest.split(".")
    return int(bus, 16), int(dev, 16), int(function, 16)


def number(text):
    return int(str(text), 0)


def recorded(device):
    """A PCI function the agent's inventory records: no bridges, no class 0."""
    return number(device["class"]) >> 8 not in (0x00, 0x06)


def device_row_keys():
    """(bus, device, function, slot) of the model's functions that have a slot-table row."""
    keys = {}
    for name, device in DEVICES.items():
        if not recorded(device):
            continue
        bus, dev, function = address_of(device)
        own_row = number(device["class"]) & 0xFF == 0x06 or \
            (number(device["vendor_id"]), number(device["device_id"])) == (0x1E9B, 0x7A10)
        if function == 0 or own_row:
            keys[(bus, dev, function, slot_of(device))] = name
    return keys


def slot_of(device):
    """The slot the agent places a function in: the SMBIOS slot at its bus and
    device, else the localcli slot description's number."""
    bus, dev, _ = address_of(device)
    for slot in SLOTS:
        if slot.get("bus", "0xff") != "0xff" and number(slot["bus"]) == bus and \
                number(slot.get("dev_func", 0)) >> 3 == dev:
            return slot["id"]
    described = device.get("slot_description", "")
    return int(described.rsplit(" ", 1)[1]) if described.startswith("PCI-E Slot ") else 0


def empty_slot_keys():
    keys = {}
    for slot in SLOTS:
        if slot["usage"] not in (2, 3) or not ("PCI" in slot["designation"] or "Mezzanine" in slot["designation"]):
            continue
        bus = number(slot.get("bus", 0xFF if "smbios_length" not in slot else 0))
        dev_func = number(slot.get("dev_func", 0xFF if "smbios_length" not in slot else 0))
        keys[(bus, dev_func >> 3, dev_func & 7, slot["id"])] = slot
    return keys


def by_index(varbinds, prefix):
    """{column: {index tuple: value}} of a walk (the client prints an empty
    string without its type)."""
    table = {}
    for vb in varbinds:
        column, *index = vb.oid[len(prefix) + 1:].split(".")
        table.setdefault(int(column), {})[tuple(int(i) for i in index)] = \
            "" if vb.raw == '""' else vb.value
    return table


@pytest.fixture(scope="module")
def slots(stack):
    return by_index(stack.snmp.walk(SLOT), SLOT)


@pytest.fixture(scope="module")
def functions(stack):
    return by_index(stack.snmp.walk(FUNCT), FUNCT)


@pytest.fixture(scope="module")
def disks(stack):
    return by_index(stack.snmp.walk(DISK), DISK)


# ---- PCI slots and functions ------------------------------------------------------

@pytest.mark.sanitizer_smoke
def test_every_device_and_empty_slot_has_a_slot_row(slots):
    devices, empty = device_row_keys(), empty_slot_keys()
    assert set(slots[1]) == set(devices) | set(empty)
    assert not set(devices) & set(empty)
    for key, slot in empty.items():
        assert slots[4][key] == b"\xff" * 8
        assert slots[5][key] == "(Empty)"
        assert slots[6][key] == number(slot["bus_width"]) - 2
        assert slots[9][key] == (2 if number(slot["type"]) < 0xA5 else 6)
        assert (slots[8][key], slots[10][key]) == (2, 2)
    for key, name in devices.items():
        device = DEVICES[name]
        assert slots[4][key] == f"{number(device['vendor_id']):04X}{number(device['device_id']):04X}"
        assert slots[5][key]
        assert (slots[8][key], slots[10][key], slots[11][key], slots[12][key], slots[13][key]) == \
            (0, 1, 0, -1, 0)
    # No column for the function, which is the key's third part.
    assert 7 not in slots


def test_slot_rows_carry_the_slots_widths_and_bus_types(slots):
    by_name = {name: key for key, name in device_row_keys().items()}
    nvme_in_slot_10 = by_name["nvme-1"]
    assert nvme_in_slot_10[3] == 10
    assert slots[6][nvme_in_slot_10] == 0x0A - 2 and slots[9][nvme_in_slot_10] == 6
    # Without a slot the firmware describes: width code 2, conventional PCI.
    sata = by_name["sata"]
    assert (slots[3][sata], slots[6][sata], slots[9][sata]) == (0, 2, 2)
    # The maker's embedded software RAID: a row on function 1, named by the maker.
    raid = by_name["sw-raid"]
    assert raid[2] == 1 and "Software RAID" in slots[5][raid]
    # A mezzanine slot of unknown use, and a PCI-X slot.
    widths = {key[3]: (slots[6][key], slots[9][key]) for key in empty_slot_keys()}
    assert widths[9] == (11, 6) and widths[11] == (4, 2)


def test_a_slot_row_answers_a_get_of_its_own_instance(stack, slots):
    key = next(k for k in slots[5] if slots[5][k] == "(Empty)")
    instance = ".".join(str(p) for p in key)
    answers = stack.snmp.get(f"{SLOT}.5.{instance}", f"{SLOT}.3.{instance}", f"{SLOT}.7.{instance}",
                             f"{SLOT}.14.{instance}")
    assert [vb.value for vb in answers[:2]] == ["(Empty)", key[3]]
    assert [vb.type for vb in answers[2:]] == ["noSuchObject", "noSuchObject"]


def test_every_pci_function_has_a_function_row(functions):
    expected = {address_of(d): d for d in DEVICES.values() if recorded(d)}
    assert set(functions[1]) == set(expected)
    for key, device in expected.items():
        klass = number(device["class"])
        octets = bytes([number(device.get("prog_if", 0)), klass & 0xFF, klass >> 8])
        served = functions[4][key]
        assert (served if isinstance(served, bytes) else served.encode("latin-1")) == octets
        assert functions[8][key] == number(device["revision"])
        assert functions[9][key] == number(device.get("irq", 255)) & 0xFF
        assert functions[10][key] == 2
    names = {d: functions[5][address_of(DEVICES[d])] for d in ("usb", "sas-hba", "nvme-0", "ubox", "x710-1")}
    assert names == {"usb": "USB Controller", "sas-hba": "SAS Controller", "nvme-0": "SSD Controller",
                     "ubox": "Signal Processing Controller", "x710-1": "Ethernet Controller"}
    # The maker's own network adapter shows its subsystem IDs.
    lom = address_of(DEVICES["lom-0"])
    assert (functions[7][lom], functions[6][lom]) == (0x1E9B, 0x0201)


def test_snmptable_shows_the_slot_and_function_tables(stack):
    for table, width, rows in (("tvxSePciSlotTable", 12, len(device_row_keys()) + len(empty_slot_keys())),
                               ("tvxSePciFunctTable", 10, sum(map(recorded, DEVICES.values())))):
        try:
            headings, served = stack.snmp.table(f"{MIB}::{table}", MIB, timeout=10)
        except SnmpError as error:
            pytest.fail(f"snmptable {table}: {error.reason or error}")
        assert len(headings) == width and len(served) == rows, table


# ---- PCIe (NVMe) disks ------------------------------------------------------------

def capacity_mib(controller):
    namespace = controller["namespaces"]["1"]
    return namespace["blocks"] * namespace["lba_formats"][namespace["format"]] // 2**20


def disk_index(name):
    return address_of(DEVICES[CONTROLLERS[name]["pci"]])


@pytest.mark.sanitizer_smoke
def test_both_disks_show_what_their_controllers_report(stack, disks):
    assert set(disks[1]) == {disk_index(name) for name in CONTROLLERS}
    locations = {"vmhba5": "PCI-E Slot 6",   # the firmware's record of its slot
                 "vmhba10": "Bay 3e"}        # its slot description: bdf 4:0.0
    for name, controller in CONTROLLERS.items():
        i = disk_index(name)
        assert (disks[1][i], disks[2][i], disks[3][i]) == i
        assert disks[4][i] == controller["model"]
        assert disks[5][i] == controller["firmware"]
        assert disks[6][i] == controller["serial"]
        assert disks[7][i] == capacity_mib(controller)
        assert disks[8][i] == 2
        assert disks[9][i] == controller["temperature_c"]
        assert disks[10][i] == controller["threshold_c"]
        assert disks[11][i] == locations[name]
        assert disks[12][i] == name
        assert disks[13][i] == 2
        assert disks[14][i] == controller["power_on_hours"]
        assert disks[15][i] == controller["percent_used"]
    assert stack.snmp.get_value(OVERALL) == 2
    headings, rows = stack.snmp.table(f"{MIB}::tvxSePcieDiskTable", MIB, timeout=10)
    assert len(headings) == 15 and len(rows) == len(CONTROLLERS)


def test_no_disk_trap_at_start_for_disks_that_are_fine(stack):
    assert [t for t in stack.traps() if t.trap_oid in DISK_TRAPS] == []


# ---- disk changes: the agent's clock moved on with libfaketime ----------------------

def answered(request):
    """The answer, or None while the agent is busy (a trap's event pass)."""
    try:
        return request()
    except SnmpError:
        return None


def disk_traps(host, since):
    return [t for t in host.traps()[since:] if t.trap_oid in DISK_TRAPS]


def after_disk_check(host, done, what):
    """Moves the agent past its next NVMe check and keeps its loop turning
    with requests for its own objects until `done()` holds."""
    host.move_clock(121)

    def check():
        result = done()
        if not result:
            answered(lambda: host.snmp.get(OVERALL, retries=0))
        return result
    return wait_for(check, 60, interval=0.3, what=what)


def checks_come_round(host, rounds=3):
    for _ in range(rounds):
        host.move_clock(121)
        for _ in range(16):   # more than two turns of the loop's seven steps
            answered(lambda: host.snmp.get(OVERALL, retries=0))


def disk_column(host, name, column):
    bus, dev, function = disk_index(name)
    return host.snmp.get_value(f"{DISK}.{column}.{bus}.{dev}.{function}")


@pytest.fixture
def clocked_stack(clocked_stack_factory):
    return clocked_stack_factory(ready=lambda host: host.wait_serving(OVERALL))


def check_bindings(trap, name, objects):
    """The trap's own varbinds after sysName.0 and tvxHoTrapFlags.0: the disk's
    indexes, `objects` (column, value), its location; then the library's own."""
    bus, dev, function = disk_index(name)
    row = f"{bus}.{dev}.{function}"
    ours = trap.varbinds[2:]
    expected = [("1.3.6.1.2.1.1.5.0", MODEL["host"]["hostname"]), (f"{E}.11.2.11.1.0", None),
                (f"{DISK}.1.{row}", bus), (f"{DISK}.2.{row}", dev), (f"{DISK}.3.{row}", function)]
    expected += [(f"{DISK}.{column}.{row}", value) for column, value in objects]
    expected.append((f"{DISK}.11.{row}", "PCI-E Slot 6" if name == "vmhba5" else "Bay 3e"))
    assert [vb.oid for vb in ours[:len(expected)]] == [oid for oid, _ in expected]
    assert [vb.value for vb, (_, value) in zip(ours, expected) if value is not None] == \
        [value for _, value in expected if value is not None]
    return ours[1].value


@pytest.mark.sanitizer_smoke
def test_heating_past_the_threshold_and_cooling_back(clocked_stack):
    host = clocked_stack
    since = len(host.traps())
    host.ctl("nvme-temperature", "vmhba5", "80")
    after_disk_check(host, lambda: len(disk_traps(host, since)) >= 2, "the heat traps")
    traps = disk_traps(host, since)
    assert [t.trap_oid for t in traps] == [TRAP_CONDITION, TRAP_TEMP_FAILED]
    assert check_bindings(traps[0], "vmhba5", [(8, 3)]) == 12
    assert check_bindings(traps[1], "vmhba5", [(9, 80), (10, 70)]) == 12
    wait_for(lambda: answered(lambda: disk_column(host, "vmhba5", 8)) == 3, 30, what="degraded")
    assert host.snmp.get_value(OVERALL) == 3

    # Loads without a change send nothing.
    since = len(host.traps())
    checks_come_round(host)
    assert disk_traps(host, since) == []

    host.ctl("nvme-temperature", "vmhba5", "60")
    after_disk_check(host, lambda: len(disk_traps(host, since)) >= 2, "the cooling traps")
    traps = disk_traps(host, since)
    assert [t.trap_oid for t in traps] == [TRAP_CONDITION, TRAP_TEMP_OK]
    assert check_bindings(traps[1], "vmhba5", [(9, 60), (10, 70)]) == 8
    wait_for(lambda: answered(lambda: host.snmp.get_value(OVERALL)) == 2, 30, what="ok again")


def test_wear_and_critical_warning_changes(clocked_stack):
    host = clocked_stack
    since = len(host.traps())
    host.ctl("nvme-wear", "vmhba10", "96")
    after_disk_check(host, lambda: disk_traps(host, since), "the wear trap")
    traps = disk_traps(host, since)
    assert [t.trap_oid for t in traps] == [TRAP_WEAR]
    assert check_bindings(traps[0], "vmhba10", [(13, 4)]) == 8

    since = len(host.traps())
    host.ctl("nvme-warning", "vmhba10", "0x04")
    after_disk_check(host, lambda: disk_traps(host, since), "the condition trap")
    traps = disk_traps(host, since)
    assert [t.trap_oid for t in traps] == [TRAP_CONDITION]
    assert check_bindings(traps[0], "vmhba10", [(8, 3)]) == 12

    since = len(host.traps())
    host.ctl("nvme-warning", "vmhba10", "0")
    after_disk_check(host, lambda: disk_traps(host, since), "the condition trap")
    assert [t.trap_oid for t in disk_traps(host, since)] == [TRAP_CONDITION]


def test_an_offline_disk_keeps_its_row_and_sends_nothing(clocked_stack):
    host = clocked_stack
    since = len(host.traps())
    host.ctl("nvme-state", "vmhba10", "offline")
    host.ctl("nvme-temperature", "vmhba10", "95")
    checks_come_round(host)
    assert disk_traps(host, since) == []
    assert disk_column(host, "vmhba10", 9) == CONTROLLERS["vmhba10"]["temperature_c"]
    assert disk_column(host, "vmhba10", 12) == "vmhba10"
    assert host.snmp.get_value(OVERALL) == 2

    host.ctl("nvme-state", "vmhba10", "online")
    after_disk_check(host, lambda: len(disk_traps(host, since)) >= 2, "the traps of a hot disk")
    assert [t.trap_oid for t in disk_traps(host, since)] == [TRAP_CONDITION, TRAP_TEMP_FAILED]


@pytest.mark.sanitizer_smoke
def test_a_disk_whose_interface_stops_opening_keeps_its_row_and_its_alarm(clocked_stack):
    host = clocked_stack
    since = len(host.traps())
    host.ctl("nvme-temperature", "vmhba5", "80")
    after_disk_check(host, lambda: len(disk_traps(host, since)) >= 2, "the heat traps")

    # It stops answering and cools meanwhile: nothing says it recovered.
    since = len(host.traps())
    host.ctl("nvme-call", "open", "fail", "vmhba5")
    host.ctl("nvme-temperature", "vmhba5", "60")
    checks_come_round(host)
    assert disk_traps(host, since) == []
    controller = CONTROLLERS["vmhba5"]
    wait_for(lambda: any("vmhba5 cannot be read" in e.text for e in host.syslog()), 30,
             what="the log line of the unreadable disk")
    assert [disk_column(host, "vmhba5", c) for c in (4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15)] == [
        controller["model"], controller["firmware"], controller["serial"], capacity_mib(controller),
        3, 80, controller["threshold_c"], "PCI-E Slot 6", 2, controller["power_on_hours"],
        controller["percent_used"]]
    assert host.snmp.get_value(OVERALL) == 3

    # Read again: now it reports that it cooled.
    host.ctl("nvme-call", "open", "ok", "vmhba5")
    after_disk_check(host, lambda: len(disk_traps(host, since)) >= 2, "the cooling traps")
    assert [t.trap_oid for t in disk_traps(host, since)] == [TRAP_CONDITION, TRAP_TEMP_OK]
    assert check_bindings(disk_traps(host, since)[0], "vmhba5", [(8, 2)]) == 8


def test_disks_the_adapter_list_does_not_place_keep_rows_of_their_own(clocked_stack):
    host = clocked_stack
    # vmhba10 leaves the adapter list (the host's PCI list still names its
    # function); vmhba20 is in neither.
    host.ctl("set", "storage.adapters.vmhba10", "null")
    host.ctl("set", "nvme.controllers.vmhba20", json.dumps(
        {"serial": "S20", "model": "ACME NVMe", "firmware": "A1",
         "namespaces": {"1": {"blocks": 2097152}}}))
    unplaced = (255, 2, 4)   # vmhba20: bus 255, device 20 / 8, function 20 mod 8
    after_disk_check(host, lambda: answered(lambda: disk_column(host, "vmhba10", 12)) == "vmhba10"
                     and answered(lambda: host.snmp.get_value(f"{DISK}.6.255.2.4")) == "S20",
                     "the rows of both disks")
    disks = by_index(host.snmp.walk(DISK), DISK)
    assert disks[12] == {disk_index("vmhba5"): "vmhba5", disk_index("vmhba10"): "vmhba10",
                         unplaced: "vmhba20"}
    assert disks[11][disk_index("vmhba10")] == "Bay 3e"
    assert disks[11][unplaced] == ""
    lines = [e.text for e in host.syslog() if e.ident == "zoghelpr"]
    assert sum("vmhba10 has no line in the storage adapter list" in line for line in lines) == 1
    assert sum("no PCI address for vmhba20" in line and "indexed 255.2.4" in line
               for line in lines) == 1


def test_failing_management_calls(clocked_stack):
    host = clocked_stack
    since = len(host.traps())
    # A threshold that cannot be read degrades nothing and crosses nothing.
    host.ctl("nvme-call", "get-features", "fail", "vmhba10")
    host.ctl("nvme-temperature", "vmhba10", "90")
    checks_come_round(host)
    assert disk_traps(host, since) == []
    wait_for(lambda: answered(lambda: disk_column(host, "vmhba10", 9)) == 90, 30, what="90 °C")
    assert (disk_column(host, "vmhba10", 8), disk_column(host, "vmhba10", 10)) == (2, UNKNOWN)

    # Without the driver's adapter list nothing changes.
    host.ctl("nvme-call", "adapter-list", "fail")
    host.ctl("nvme-call", "get-features", "ok", "vmhba10")
    checks_come_round(host)
    assert disk_traps(host, since) == []
    assert disk_column(host, "vmhba10", 10) == UNKNOWN

    host.ctl("nvme-call", "adapter-list", "ok")
    after_disk_check(host, lambda: len(disk_traps(host, since)) >= 2, "the traps of a hot disk")
    assert [t.trap_oid for t in disk_traps(host, since)] == [TRAP_CONDITION, TRAP_TEMP_FAILED]
    assert disk_column(host, "vmhba10", 10) == CONTROLLERS["vmhba10"]["threshold_c"]
