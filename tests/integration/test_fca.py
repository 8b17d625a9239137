"""The Fibre Channel group through snmpd: the controller table over the
virtual host's two vendor libraries, the group's status, trap 16028 as ports
go down and come back, and hosts whose library list or libraries are
missing or broken."""
import glob
import json
import os
import time

import pytest

from zogtest import ENTERPRISE, SnmpError, wait_for
from zogtest.stack import MODELS

E = f"1.3.6.1.4.1.{ENTERPRISE}"
FCA = f"{E}.16"
ENTRY = f"{FCA}.2.7.1.1"
MIB_CONDITION = f"{FCA}.1.3.0"
HEALTH_ARRAY = f"{E}.11.2.10.7.0"
STATUS_ARRAY = f"{E}.11.2.10.1.0"
TRAP_STATUS_CHANGE = f"{E}.0.16028"
TRAP_FLAGS = f"{E}.11.2.11.1.0"
INTERVAL = 120

with open(MODELS / "default.json") as f:
    MODEL = json.load(f)
# Generic model number for a subsystem the maker's table does not list.
GENERIC_MODEL = 18


def ports(model=MODEL):
    """(library, adapter fields, port fields) of every port, in table order."""
    found = []
    for library in model["fc"]["libraries"].values():
        for adapter in library["adapters"].values():
            for port in adapter["ports"]:
                found.append((library, adapter, port))
    return found


PORTS = ports()


def pci(adapter):
    return MODEL["pci"]["devices"][adapter["pci"]]


def inventory_firmware(adapter):
    """The SMBIOS firmware inventory's text for the adapter's slot, if any."""
    smbios = MODEL["smbios"]
    slot = next((s for s in smbios["slots"]
                 if int(s.get("bus", "0xff"), 16) == int(pci(adapter)["address"][5:7], 16)), None)
    if slot is None:
        return None
    correlation = next((c for c in smbios["device_correlations"]
                        if c.get("slot_handle") == slot["handle"]), None)
    record = next((r for r in smbios["firmware_inventory"]
                   if correlation and r["device_handle"] == correlation["handle"]), None)
    return record["version_text"] if record else None


def columns(host):
    table = {}
    for vb in host.snmp.walk(ENTRY):
        column, _, index = vb.oid[len(ENTRY) + 1:].partition(".")
        table.setdefault(int(column), {})[int(index)] = vb
    return table


def text(vb):
    return "" if vb.raw == '""' else vb.value


# ---- the table on the default model ---------------------------------------------

@pytest.mark.sanitizer_smoke
def test_snmptable_shows_the_four_ports_of_both_vendors(stack):
    headings, rows = stack.snmp.table("TVX-FCA-MIB::tvxFcaHostCntlrTable", "TVX-FCA-MIB")
    assert len(headings) == 15 and len(rows) == len(PORTS) == 4
    # snmptable quotes its strings.
    cell = [{h: v.strip('"') for h, v in zip(headings, row)} for row in rows]
    for i, (library, adapter, port) in enumerate(PORTS):
        row = cell[i]
        device = pci(adapter)
        assert row["tvxFcaHostCntlrIndex"] == str(i + 1)
        assert row["tvxFcaHostCntlrWwn"] == adapter["node_wwn"]
        assert row["tvxFcaHostCntlrWwpn"] == port["wwpn"]
        assert row["tvxFcaHostCntlrSerialNumber"] == adapter["serial"]
        assert row["tvxFcaHostCntlrSlot"] == str(device["physical_slot"])
        assert row["tvxFcaHostCntlrHwLocation"] == f"Slot {device['physical_slot']}"
        assert row["tvxFcaHostCntlrPciAddress"] == device["address"]
        assert row["tvxFcaHostCntlrFirmwareVersion"] == \
            (inventory_firmware(adapter) or adapter["firmware_version"])
        assert row["tvxFcaHostCntlrOptionRomVersion"] == adapter["option_rom_version"]
        assert (row["tvxFcaHostCntlrStatus"], row["tvxFcaHostCntlrCondition"],
                row["tvxFcaHostCntlrOverallCondition"]) == ("2", "2", "2")
    # One adapter of the maker's model table, one generic.
    assert [row["tvxFcaHostCntlrModel"] for row in cell] == ["18", "18", "19", "19"]
    # The firmware inventory names the QLogic adapter's slot, not the Emulex one's.
    assert cell[0]["tvxFcaHostCntlrFirmwareVersion"] == "9.10.11"
    assert cell[2]["tvxFcaHostCntlrFirmwareVersion"] == "12.8.351.0"


def test_group_scalars_and_status_arrays(stack):
    assert [stack.snmp.get_value(f"{FCA}.1.{n}.0") for n in (1, 2, 3)] == [1, 34, 2]
    health = stack.snmp.get(HEALTH_ARRAY)[0].value
    status = stack.snmp.get(STATUS_ARRAY)[0].value
    assert health[13] == 2
    assert list(status[64:68]) == [1, 2, 1, 34]


def test_wwn_columns_are_16_octets_and_the_reserved_ones_empty(stack):
    table = columns(stack)
    for n in range(1, 5):
        assert len(text(table[6][n])) == len(text(table[12][n])) == 16
        assert text(table[7][n]) == text(table[9][n]) == ""
    vb = stack.snmp.get(f"{ENTRY}.16.1")[0]
    assert vb.type in ("noSuchObject", "noSuchInstance")


# ---- ports going down and coming back: the agent's clock moved on --------------

def answered(request):
    """The request's answer, or None while the agent is busy."""
    try:
        return request()
    except SnmpError:
        return None


def turn_loop(host, requests=14):
    """Each request for the agent's own objects turns its main loop one step;
    seven steps make one round of the periodic checks."""
    for _ in range(requests):
        answered(lambda: host.snmp.get(MIB_CONDITION, retries=0))


def status_traps(host, since):
    return [t for t in host.traps()[since:] if t.trap_oid == TRAP_STATUS_CHANGE]


def after_next_check(host, since, count):
    """Moves the agent past its next FC check and turns the loop until
    `count` status traps have arrived since `since`."""
    host.move_clock(INTERVAL + 1)

    def arrived():
        turn_loop(host, 1)
        found = status_traps(host, since)
        return found if len(found) >= count else None
    return wait_for(arrived, 60, interval=0.3, what=f"{count} FC status trap(s)")


def row_state(host, n):
    return [host.snmp.get_value(f"{ENTRY}.{c}.{n}") for c in (4, 5, 8)]


def check_status_trap(trap, n, status, condition):
    library, adapter, port = PORTS[n - 1]
    slot = pci(adapter)["physical_slot"]
    expected = [
        ("1.3.6.1.2.1.1.5.0", MODEL["host"]["hostname"]),
        (TRAP_FLAGS, condition * 4),
        (f"{ENTRY}.11.{n}", f"Slot {slot}"),
        (f"{ENTRY}.1.{n}", n),
        (f"{ENTRY}.4.{n}", status),
        (f"{ENTRY}.3.{n}", GENERIC_MODEL if n <= 2 else 19),
        (f"{ENTRY}.10.{n}", adapter["serial"]),
        (f"{ENTRY}.6.{n}", adapter["node_wwn"]),
        (f"{ENTRY}.12.{n}", port["wwpn"]),
    ]
    assert [(vb.oid, vb.value) for vb in trap.varbinds[2:11]] == expected


def fc_served(host):
    host.wait_serving(f"{ENTRY}.1.4")


@pytest.fixture
def clocked_stack(clocked_stack_factory):
    return clocked_stack_factory(ready=fc_served)


def test_a_port_going_down_and_up_sends_one_trap_each(clocked_stack):
    host = clocked_stack
    since = len(host.traps())
    for _ in range(3):  # unchanged ports across several checks: no trap
        host.move_clock(INTERVAL + 1)
        turn_loop(host)
    assert status_traps(host, since) == []

    host.ctl("fc-port", "vmhba4", "linkdown")
    traps = after_next_check(host, since, 1)
    check_status_trap(traps[0], 2, 7, 3)
    assert row_state(host, 2) == [7, 3, 3]
    assert row_state(host, 1) == [2, 2, 2]
    assert host.snmp.get_value(MIB_CONDITION) == 3
    assert host.snmp.get(HEALTH_ARRAY)[0].value[13] == 3
    assert host.snmp.get(STATUS_ARRAY)[0].value[65] == 3

    host.ctl("fc-port", "vmhba4", "online")
    traps = after_next_check(host, since, 2)
    check_status_trap(traps[1], 2, 2, 2)
    assert host.snmp.get_value(MIB_CONDITION) == 2

    host.move_clock(INTERVAL + 1)
    turn_loop(host)
    assert len(status_traps(host, since)) == 2


def test_the_listing_corrects_the_librarys_port_state(clocked_stack):
    """An Emulex port its library calls online that ESXi lists link-down is down."""
    host = clocked_stack
    since = len(host.traps())
    host.ctl("fc-port", "vmhba7", "online", "link-down")
    traps = after_next_check(host, since, 1)
    check_status_trap(traps[0], 4, 7, 3)


def default_level_lines(host, text):
    """Syslog lines of the agent (no debug logging is on) that contain `text`."""
    lines = [e for e in host.syslog() if e.ident == "zoghelpr" and text in e.text]
    assert all((e.facility, e.priority) == ("daemon", "info") for e in lines)
    return lines


QLOGIC_LIBRARY = MODEL["fc"]["libraries"]["qlogic"]["path"]
QLOGIC_ADAPTER = next(iter(MODEL["fc"]["libraries"]["qlogic"]["adapters"]))


def test_a_failing_library_call_degrades_its_ports_and_is_logged_once(clocked_stack):
    """Ports whose state cannot be read are not served at their last state:
    both of the adapter's rows change (one trap each) and so does the group."""
    host = clocked_stack
    since = len(host.traps())
    host.ctl("fc-call", "qlogic", "GetAdapterPortAttributes", "fail")
    traps = after_next_check(host, since, 2)
    check_status_trap(traps[0], 1, 1, 3)
    check_status_trap(traps[1], 2, 1, 3)
    assert row_state(host, 1) == row_state(host, 2) == [1, 3, 3]
    assert row_state(host, 3) == [2, 2, 2]
    assert host.snmp.get_value(MIB_CONDITION) == 3
    assert host.snmp.get(HEALTH_ARRAY)[0].value[13] == 3

    failed = (f"fcahc: HBA library {QLOGIC_LIBRARY}: HBA_GetAdapterPortAttributes failed for "
              f"port 1 of {QLOGIC_ADAPTER}: status 1")
    host.move_clock(INTERVAL + 1)
    turn_loop(host)
    assert len(status_traps(host, since)) == 2
    assert len(default_level_lines(host, failed)) == 1  # once while it goes on failing

    host.ctl("fc-call", "qlogic", "GetAdapterPortAttributes", "ok")
    traps = after_next_check(host, since, 4)
    check_status_trap(traps[2], 1, 2, 2)
    assert host.snmp.get_value(MIB_CONDITION) == 2
    assert len(default_level_lines(host, "HBA_GetAdapterPortAttributes works again for port 0 "
                                         f"of {QLOGIC_ADAPTER}")) == 1


def test_an_adapter_that_opens_after_start_up_gets_its_second_port(clocked_stack_factory):
    host = clocked_stack_factory(
        ready=lambda h: h.wait_serving(f"{ENTRY}.1.3"),
        prepare=lambda h: h.ctl("fc-call", "qlogic", "OpenAdapter", "fail", QLOGIC_ADAPTER))
    table = columns(host)
    assert sorted(table[1]) == [1, 2, 3]
    assert row_state(host, 1) == [1, 3, 3]   # not read: degraded, not all clear
    assert text(table[12][2]) == PORTS[2][2]["wwpn"]
    assert host.snmp.get_value(MIB_CONDITION) == 3
    assert len(default_level_lines(host, f"fcahc: HBA library {QLOGIC_LIBRARY}: HBA_OpenAdapter "
                                         f"failed for {QLOGIC_ADAPTER}")) == 1

    since = len(host.traps())
    host.ctl("fc-call", "qlogic", "OpenAdapter", "ok", QLOGIC_ADAPTER)
    traps = after_next_check(host, since, 1)
    check_status_trap(traps[0], 1, 2, 2)
    table = columns(host)
    # Its second port comes after the rows that were there: none moves.
    assert [text(table[12][n]) for n in (1, 2, 3, 4)] == \
        [PORTS[0][2]["wwpn"], PORTS[2][2]["wwpn"], PORTS[3][2]["wwpn"], PORTS[1][2]["wwpn"]]
    assert row_state(host, 4) == [2, 2, 2]
    assert text(table[10][4]) == PORTS[1][1]["serial"]
    assert host.snmp.get_value(MIB_CONDITION) == 2
    assert default_level_lines(host, f"FC adapter {QLOGIC_ADAPTER} could be read for the first "
                                     "time: its 2 ports are served from now on")


# ---- other hosts -------------------------------------------------------------------

def start_with_fc_debug_log(host):
    tmp = host.host_path("/tmp")
    (tmp / "zogdebug.text").write_text("")
    os.chown(tmp / "zogdebug.text", 0, 0)
    (tmp / "tvxfca.text").write_text("")
    mark = host.events.mark()
    agent = host.start_agent()
    host.wait_started(mark)
    return agent


def test_a_vendor_without_the_extended_call_shows_slot_0(stack_factory):
    host = stack_factory(model="fc-no-vendor-call.json", agent=False)
    start_with_fc_debug_log(host)
    fc_served(host)
    table = columns(host)
    assert [table[2][n].value for n in range(1, 5)] == [5, 5, 0, 0]
    assert text(table[11][3]) == "Slot 0"
    assert text(table[15][3]) == "0000:00:00.0"
    assert table[3][3].value == GENERIC_MODEL  # no subsystem ID read
    # Its own firmware version: no PCI location to look the inventory up by.
    assert text(table[13][3]) == "12.8.351.0"
    reason = "fcahc: tarsk access failed: unable to dlsym for TVXFC_GetAdapterAttributes2"
    # From the first load on (each update logs it again: the unit tests count them).
    wait_for(lambda: [e for e in host.syslog() if e.text == reason] or None, 10,
             what="the dlsym reason in the debug log")


def test_libraries_that_cannot_serve_leave_a_partial_table(stack_factory):
    host = stack_factory(model="fc-broken-libraries.json")
    fc_served(host)
    table = columns(host)
    assert sorted(table[12]) == [1, 2, 3, 4]
    assert [text(table[12][n]) for n in range(1, 5)] == [p["wwpn"] for _, _, p in PORTS]
    assert host.snmp.get_value(MIB_CONDITION) == 2
    # Each broken library is named with the call that failed.
    for line in ("fcahc: HBA library /usr/lib/vmware/libmissing.so: dlopen failed: ",
                 "fcahc: HBA library /usr/lib/vmware/libnotanhba.so: HBA_RegisterLibrary failed: "
                 "the library has no such entry point",
                 "fcahc: HBA library /usr/lib/vmware/librefuses.so: HBA_RegisterLibrary failed: "
                 "status 1"):
        assert len(default_level_lines(host, line)) == 1, line


def test_when_no_listed_library_can_be_used_the_group_is_not_ok(stack_factory):
    host = stack_factory(agent=False)
    for library in MODEL["fc"]["libraries"]:
        host.ctl("fc-call", library, "RegisterLibrary", "fail")
    mark = host.events.mark()
    host.start_agent()
    host.wait_started(mark)
    host.wait_serving(HEALTH_ARRAY)
    assert not any(vb.oid.startswith(ENTRY + ".") for vb in host.snmp.walk(ENTRY))
    assert host.snmp.get_value(MIB_CONDITION) == 3
    assert host.snmp.get(HEALTH_ARRAY)[0].value[13] == 3
    assert len(default_level_lines(host, f"fcahc: HBA library {QLOGIC_LIBRARY}: "
                                         "HBA_RegisterLibrary failed: status 1")) == 1


@pytest.mark.parametrize("how", ["missing", "unreadable"])
def test_without_a_library_list_the_table_is_empty(stack_factory, how):
    host = stack_factory(agent=False)
    library_list = host.host_path("/opt/fcen64/hba.conf")
    library_list.unlink()
    if how == "unreadable":
        library_list.mkdir()  # opens, but gives no line
    mark = host.events.mark()
    host.start_agent()
    host.wait_started(mark)
    host.wait_serving(HEALTH_ARRAY)  # the host group registers after the FC group
    assert not any(vb.oid.startswith(ENTRY + ".") for vb in host.snmp.walk(ENTRY))
    assert host.snmp.get_value(MIB_CONDITION) == 2
    assert host.snmp.get(HEALTH_ARRAY)[0].value[13] == 2


# ---- vendor libraries that crash or hang: only the HBA child suffers -------------

EMULEX_LIBRARY = MODEL["fc"]["libraries"]["emulex"]["path"]
SAS_DRIVES = f"{E}.5.5.2.1.1"
INVENTORY_DEADLINE = 20


def helper_children(host):
    """Pids of the agent's children running its FC helper mode."""
    agent, found = host._agents[-1].pid, []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(stat.replace("/stat", "/cmdline"), "rb") as f:
                command = f.read().split(b"\0")
        except OSError:
            continue
        if int(fields[1]) == agent and b"--helper" in command:
            found.append(int(stat.split("/")[2]))
    return found


def served_within_a_second(host, oid, seconds):
    """GETs of `oid` for `seconds`, each answered within 1 s (no retry);
    returns the slowest answer's time."""
    slowest, end = 0.0, time.monotonic() + seconds
    while time.monotonic() < end:
        started = time.monotonic()
        host.snmp.get(oid, timeout=1, retries=0)
        slowest = max(slowest, time.monotonic() - started)
        time.sleep(0.2)
    return slowest


def test_a_crashing_vendor_library_costs_its_inventory_not_the_agent(clocked_stack):
    host = clocked_stack
    since = len(host.traps())
    host.ctl("fc-call", "qlogic", "GetAdapterAttributes", "crash", QLOGIC_ADAPTER)
    # The child dies in the first library: no port of either is read.
    traps = after_next_check(host, since, 4)
    for n in range(1, 5):
        check_status_trap(traps[n - 1], n, 1, 3)
        assert row_state(host, n) == [1, 3, 3]
    assert host.snmp.get_value(MIB_CONDITION) == 3
    assert host.snmp.get(HEALTH_ARRAY)[0].value[13] == 3
    crashed = (f"fcahc: HBA library {QLOGIC_LIBRARY}: HBA_GetAdapterAttributes for "
               f"{QLOGIC_ADAPTER} crashed the FC inventory: signal 11 (SIGSEGV)")
    host.move_clock(INTERVAL + 1)
    turn_loop(host)
    assert len(default_level_lines(host, crashed)) == 1  # once while it goes on crashing
    assert host._agents[-1].proc.poll() is None

    host.ctl("fc-call", "qlogic", "GetAdapterAttributes", "ok", QLOGIC_ADAPTER)
    after_next_check(host, since, 8)
    assert [row_state(host, n) for n in range(1, 5)] == [[2, 2, 2]] * 4
    assert host.snmp.get_value(MIB_CONDITION) == 2
    assert len(default_level_lines(host, "fcahc: the FC inventory is whole again")) == 1


@pytest.mark.runs_long
def test_a_hanging_vendor_call_is_killed_at_its_deadline_while_the_agent_serves(clocked_stack):
    host = clocked_stack
    drive = host.snmp.walk(SAS_DRIVES)[0].oid
    sessions = host.events.sessions()
    host.ctl("fc-call", "emulex", "GetAdapterPortAttributes", "hang")
    host.move_clock(INTERVAL + 1)
    wait_for(lambda: helper_children(host), 30, interval=0.2, what="the FC helper child")
    # Through the hung call, its deadline and the next refresh.
    slowest = served_within_a_second(host, drive, INVENTORY_DEADLINE + 10)
    hung = (f"fcahc: HBA library {EMULEX_LIBRARY}: HBA_GetAdapterPortAttributes for port 0 of "
            f"emulex-lpe32002-0 did not return within {INVENTORY_DEADLINE} s: the FC inventory "
            "was stopped")
    assert len(default_level_lines(host, hung)) == 1
    assert not helper_children(host)
    # The QLogic ports were read before the hang; the Emulex ones were not.
    assert [row_state(host, n)[0] for n in range(1, 5)] == [2, 2, 1, 1]
    assert host.snmp.get_value(MIB_CONDITION) == 3
    assert host.events.sessions() == sessions, "the session was opened again"
    print(f"slowest SAS answer while the vendor call hung: {slowest:.3f} s")

    host.move_clock(INTERVAL + 1)
    wait_for(lambda: helper_children(host), 30, interval=0.2, what="the next FC helper child")
    children = helper_children(host)
    agent = host._agents[-1]
    started = time.monotonic()
    agent.terminate(timeout=10)
    stopped_in = time.monotonic() - started
    print(f"SIGTERM ended the agent in {stopped_in:.3f} s with the vendor call hung")
    assert stopped_in < 5
    assert not any(os.path.exists(f"/proc/{pid}") for pid in children)


@pytest.mark.runs_long
def test_a_library_that_hangs_at_start_up_delays_the_table_not_the_agent(clocked_stack_factory):
    """The first inventory is cut at its deadline: the agent registers without
    FC rows, the group not ok; the first whole inventory lays the table out."""
    host = clocked_stack_factory(
        ready=lambda h: h.wait_serving(HEALTH_ARRAY),
        prepare=lambda h: h.ctl("fc-call", "qlogic", "LoadLibrary", "hang"))
    assert not any(vb.oid.startswith(ENTRY + ".") for vb in host.snmp.walk(ENTRY))
    assert host.snmp.get_value(MIB_CONDITION) == 3
    assert default_level_lines(host, f"fcahc: HBA library {QLOGIC_LIBRARY}: LoadLibrary did not "
                                     f"return within {INVENTORY_DEADLINE} s")

    host.ctl("fc-call", "qlogic", "LoadLibrary", "ok")
    host.move_clock(INTERVAL + 1)
    wait_for(lambda: turn_loop(host, 1) or host.snmp.get_value(MIB_CONDITION) == 2, 60,
             interval=0.3, what="the FC group ok once its inventory is whole")
    table = columns(host)
    assert [text(table[12][n]) for n in range(1, 5)] == [p["wwpn"] for _, _, p in PORTS]
