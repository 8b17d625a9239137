"""The network group through snmpd: the adapter tables, ifTable, ipAddrTable
and ipRouteTable against the virtual host's network, and the link monitor's
traps and conditions as links go down and come back."""
import json
import re
import time

import pytest

from zogtest import ENTERPRISE, SnmpError, wait_for
from zogtest.stack import MODELS

E = f"1.3.6.1.4.1.{ENTERPRISE}"
NIC = f"{E}.18"
PHYS = f"{NIC}.2.3.1.1"
LOG = f"{NIC}.2.2.1.1"
OVERALL = f"{NIC}.2.2.2.0"
MIB_CONDITION = f"{NIC}.1.3.0"
HEALTH_ARRAY = f"{E}.11.2.10.7.0"
STATUS_ARRAY = f"{E}.11.2.10.1.0"
IF_NUMBER = "1.3.6.1.2.1.2.1.0"
IF_TABLE = "1.3.6.1.2.1.2.2.1"
IP_ADDR = "1.3.6.1.2.1.4.20.1"
IP_ROUTE = "1.3.6.1.2.1.4.21.1"
TRAP_RESTORED = f"{E}.0.18011"
TRAP_LOST = f"{E}.0.18012"
GAUGE_MAX = 4294967295

with open(MODELS / "default.json") as f:
    MODEL = json.load(f)
NETWORK = MODEL["network"]


def natural(name):
    return [int(p) if p.isdigit() else p for p in re.split(r"(\d+)", name)]


ADAPTERS = sorted(NETWORK["nics"], key=natural)   # ifIndex = position + 1
VMKS = sorted(NETWORK["vmk"], key=natural)


def if_index(name):
    return ADAPTERS.index(name) + 1


def nic(name):
    return NETWORK["nics"][name]


def pci(name):
    return MODEL["pci"]["devices"][nic(name)["pci"]]


def is_up(name):
    return nic(name).get("link", "up") == "up"


def switch_of(vmk):
    fields = NETWORK["vmk"][vmk]
    if fields.get("vds", "N/A") != "N/A":
        return NETWORK["dvs"][fields["vds"]]
    return NETWORK["vswitches"][fields["portset"]]


def vmk_using(adapter):
    """The first VMkernel interface whose switch has the adapter as an uplink."""
    return next((v for v in VMKS if adapter in switch_of(v).get("uplinks", [])), None)


def stat(name, counter):
    return nic(name).get("stats", {}).get(counter, 0) & 0xFFFFFFFF


def mac_bytes(text):
    return bytes.fromhex(text.replace(":", ""))


def columns(stack, entry_oid):
    """{column: {index: varbind}} of one table walk."""
    table = {}
    for vb in stack.snmp.walk(entry_oid):
        if vb.oid.startswith(entry_oid + "."):
            column, _, index = vb.oid[len(entry_oid) + 1:].partition(".")
            table.setdefault(int(column), {})[index] = vb
    return table


def text(vb):
    """An octet string's text; the clients print an empty one as a bare \"\"."""
    return "" if vb.raw == '""' else vb.value


def octets(vb):
    """An octet string's bytes, however the client chose to print it."""
    if vb.type == "Hex-STRING":
        return vb.value
    return b"" if vb.raw == '""' else vb.value.encode("latin-1")


# ---- the tables on the default model -----------------------------------------

@pytest.fixture(scope="module")
def phys(stack):
    return columns(stack, PHYS)


@pytest.fixture(scope="module")
def logical(stack):
    return columns(stack, LOG)


@pytest.fixture(scope="module")
def interfaces(stack):
    return columns(stack, IF_TABLE)


@pytest.mark.sanitizer_smoke
def test_every_adapter_has_a_row_in_store_order(phys, logical, interfaces):
    expected = [str(i) for i in range(1, len(ADAPTERS) + 1)]
    for table, index_column in ((phys, 1), (logical, 1), (interfaces, 1)):
        assert list(table[index_column]) == expected
        assert [vb.value for vb in table[index_column].values()] == \
            list(range(1, len(ADAPTERS) + 1))
    assert [text(vb) for vb in logical[21].values()] == ADAPTERS


def test_adapter_table_shows_the_hosts_adapters(phys):
    for name in ADAPTERS:
        n = str(if_index(name))
        up = is_up(name)
        speed = nic(name)["speed"] if up else 0
        assert octets(phys[4][n]) == mac_bytes(nic(name)["mac"]), name
        assert text(phys[43][n]) == pci(name)["address"], name
        assert phys[36][n].value == speed, name
        assert phys[33][n].value == (speed * 1000000 if speed * 1000000 <= GAUGE_MAX else 0), name
        assert phys[11][n].value == (3 if up else 1), name
        assert (phys[12][n].value, phys[13][n].value, phys[14][n].value) == \
            ((2, 2, 2) if up else (1, 1, 1)), name
        assert phys[7][n].value == pci(name)["irq"], name
        assert text(phys[41][n]), name
        slot = phys[5][n].value
        assert text(phys[31][n]) == (f"Slot {slot}" if slot >= 0 else ""), name
        assert octets(phys[2][n]) == int(n).to_bytes(4, "little"), name
        constants = {3: 255, 6: 0, 8: -1, 9: 0, 15: 1, 35: -1, 40: -1, 42: -1}
        assert {c: phys[c][n].value for c in constants} == constants, name


def test_adapter_counters_follow_the_statistics_record(phys):
    for name in ADAPTERS:
        n = str(if_index(name))
        rx_errors = (stat(name, "rx_missed_errors") + stat(name, "rx_crc_errors")
                     + stat(name, "rx_length_errors")) & 0xFFFFFFFF
        expected = {16: stat(name, "tx_packets"), 17: 0, 18: stat(name, "tx_errors"),
                    19: rx_errors, 20: stat(name, "rx_missed_errors"),
                    27: stat(name, "tx_errors"), 28: 0, 29: stat(name, "rx_crc_errors"),
                    30: stat(name, "rx_length_errors"), 37: stat(name, "rx_bytes"),
                    38: stat(name, "tx_bytes")}
        expected.update({c: 0 for c in range(21, 27)})
        assert {c: phys[c][n].value for c in expected} == expected, name


def test_ports_and_slots_of_multi_function_adapters(phys):
    ports = {name: phys[10][str(if_index(name))].value for name in ADAPTERS}
    by_card = {}
    for name in ADAPTERS:
        by_card.setdefault(pci(name)["address"].rsplit(":", 1)[0], []).append(name)
    for card, names in by_card.items():
        if len({pci(n)["address"] for n in names}) == len(names):
            # one adapter per function: functions 0, 1, ... are ports 1, 2, ...
            functions = [int(pci(n)["address"].rsplit(".", 1)[1], 16) for n in names]
            assert [ports[n] for n in names] == [f + 1 for f in functions], card
        else:
            # Mellanox adapters sharing one PCI function count their ports in list order
            assert [ports[n] for n in names] == list(range(1, len(names) + 1)), card
    for name in ADAPTERS:
        if "physical_slot" in pci(name) and pci(name)["physical_slot"] != 255:
            assert phys[5][str(if_index(name))].value == pci(name)["physical_slot"], name


def test_logical_table_carries_the_vmkernel_addresses(phys, logical):
    for name in ADAPTERS:
        n = str(if_index(name))
        up = is_up(name)
        vmk = vmk_using(name)
        ipv6 = NETWORK["vmk"][vmk].get("ipv6", []) if vmk else []
        assert text(logical[3][n]) == f"Logical Interface for {name}"
        assert text(logical[20][n]) == (ipv6[0]["address"] if ipv6 else "N/A"), name
        assert logical[22][n].value == (1 if ipv6 and ipv6[0]["type"] == "DHCP" else 2), name
        assert octets(logical[8][n]) == mac_bytes(nic(name)["mac"]), name
        assert octets(logical[7][n]) == bytes([int(n)]), name
        assert text(logical[23][n]) == text(phys[43][n]), name
        assert (logical[10][n].value, logical[11][n].value, logical[6][n].value) == \
            ((2, 2, 1) if up else (1, 1, 0)), name
        assert logical[19][n].value == phys[36][n].value, name
        assert logical[14][n].value == phys[33][n].value, name
        constants = {4: 2, 5: 1, 9: 2, 12: 0, 15: 0, 18: 0}
        assert {c: logical[c][n].value for c in constants} == constants, name


@pytest.mark.sanitizer_smoke
def test_interface_table_shows_the_hosts_adapters(stack, phys, interfaces):
    assert stack.snmp.get_value(IF_NUMBER) == len(ADAPTERS)
    for name in ADAPTERS:
        n = str(if_index(name))
        up = is_up(name)
        speed = nic(name)["speed"] * 1000000 if up else 0
        row = {c: interfaces[c][n] for c in interfaces}
        assert text(row[2]) == text(phys[39][n]), name
        assert row[3].value == 6 and row[4].value == nic(name)["mtu"], name
        assert row[5].value == min(speed, GAUGE_MAX), name
        assert octets(row[6]) == mac_bytes(nic(name)["mac"]), name
        assert (row[7].value, row[8].value) == ((1, 1) if up else (2, 2)), name
        # The statistics record has no non-unicast counts and no send drops.
        counters = {10: stat(name, "rx_bytes"), 11: stat(name, "rx_packets"),
                    12: 0, 13: stat(name, "rx_dropped"),
                    14: phys[19][n].value, 15: 0, 16: stat(name, "tx_bytes"),
                    17: stat(name, "tx_packets"), 18: 0, 19: 0,
                    20: stat(name, "tx_errors"), 21: 0}
        assert {c: row[c].value for c in counters} == counters, name


def test_ten_gigabit_speeds_do_not_fit_the_32_bit_columns(phys, logical, interfaces):
    fast = [name for name in ADAPTERS if is_up(name) and nic(name)["speed"] >= 10000]
    gigabit = [name for name in ADAPTERS if is_up(name) and nic(name)["speed"] == 1000]
    assert fast and gigabit, "the default model has 1, 10 and 25 Gbit links"
    for name in fast:
        n = str(if_index(name))
        assert (phys[33][n].value, logical[14][n].value) == (0, 0), name
        assert phys[36][n].value == logical[19][n].value == nic(name)["speed"], name
        assert interfaces[5][n].value == GAUGE_MAX, name
        assert phys[34][n].value == 9, name
    for name in gigabit:
        n = str(if_index(name))
        assert phys[33][n].value == logical[14][n].value == interfaces[5][n].value == 1000000000
        assert phys[34][n].value == 8, name


@pytest.mark.sanitizer_smoke
def test_ip_address_table_has_a_row_per_interface_and_uplink(stack):
    expected = []
    for vmk in VMKS:
        ipv4 = NETWORK["vmk"][vmk]["ipv4"]
        switch = switch_of(vmk)
        for uplink in switch.get("uplinks", []):
            expected.append([ipv4["address"], if_index(uplink), ipv4["netmask"],
                             int(ipv4["broadcast"].rsplit(".", 1)[1]) & 1, switch["mtu"]])
    table = columns(stack, IP_ADDR)
    rows = [[table[c][str(i)].value for c in range(1, 6)] for i in range(1, len(expected) + 1)]
    assert rows == expected
    assert list(table[1]) == [str(i) for i in range(1, len(expected) + 1)]


@pytest.mark.sanitizer_smoke
def test_ip_route_table_names_the_vmkernel_interface_of_each_route(stack):
    table = columns(stack, IP_ROUTE)
    routes = NETWORK["routes"]
    assert list(table[1]) == [str(i) for i in range(1, len(routes) + 1)]
    for i, route in enumerate(routes, 1):
        vmk = NETWORK["vmk"][route["interface"]]
        uplinks = switch_of(route["interface"]).get("uplinks", [])
        row = {c: table[c][str(i)].value for c in table}
        destination = "0.0.0.0" if route["network"] == "default" else route["network"]
        assert row[1] == destination and row[11] == route["netmask"], route
        assert row[7] == vmk["ipv4"]["address"], route   # next hop: the interface, not the gateway
        assert row[2] == (if_index(uplinks[0]) if uplinks else 0), route
        assert [row[c] for c in (3, 4, 5, 6, 12)] == [-1] * 5
        assert (row[8], row[9], row[10]) == (1, 1, 0)


def test_group_scalars_and_status_arrays(stack):
    assert [stack.snmp.get_value(f"{NIC}.1.{n}.0") for n in (1, 2, 3)] == [1, 45, 2]
    assert stack.snmp.get_value(OVERALL) == 2
    health = stack.snmp.get(HEALTH_ARRAY)[0].value
    status = stack.snmp.get(STATUS_ARRAY)[0].value
    assert health[14] == 2
    assert list(status[72:76]) == [1, 2, 1, 45]


def test_columns_outside_the_tables_are_no_such_object(stack):
    for table, column in ((PHYS, 44), (LOG, 24), (IF_TABLE, 22), (IP_ADDR, 6), (IP_ROUTE, 13)):
        vb = stack.snmp.get(f"{table}.{column}.1")[0]
        assert vb.type in ("noSuchObject", "noSuchInstance"), table


def test_snmptable_of_the_adapter_tables(stack):
    """The wide adapter table needs requests split to fit one MPX frame."""
    for table, width in (("TVX-NIC-MIB::tvxNicIfPhysAdapterTable", 43),
                         ("TVX-NIC-MIB::tvxNicIfLogMapTable", 23)):
        try:
            headings, rows = stack.snmp.table(table, "TVX-NIC-MIB", timeout=10)
        except SnmpError as error:
            pytest.fail(f"snmptable {table}: {error.reason or error}")
        assert len(headings) == width and len(rows) == len(ADAPTERS), table
    headings, rows = stack.snmp.table("IF-MIB::ifTable", "IF-MIB")
    assert [row[headings.index("ifDescr")] for row in rows]
    assert len(rows) == len(ADAPTERS)


# ---- link changes: the agent's clock moved on with libfaketime ---------------

def network_served(host):
    # The host group registers after the network group.
    host.wait_serving(HEALTH_ARRAY)


@pytest.fixture
def clocked_stack(clocked_stack_factory):
    """A stack whose agent's clock the test moves on, so that the 30 s link
    check and the 60 s caches come round without waiting."""
    return clocked_stack_factory(ready=network_served)


def link_traps(host, since):
    return [t for t in host.traps()[since:] if t.trap_oid in (TRAP_LOST, TRAP_RESTORED)]


def answered(request):
    """The request's answer, or None while the agent is busy: a store rebuild
    runs some twenty host commands, longer than the master waits for an
    answer, and a request in that time fails with genError."""
    try:
        return request()
    except SnmpError:
        return None


def keep_loop_turning(host, done):
    """`done()`, after one request to the agent: each request turns the main
    loop one step, so the periodic checks come round."""
    result = done()
    if not result:
        answered(lambda: host.snmp.get(MIB_CONDITION, retries=0))
    return result


def after_link_check(host, done, what):
    """Moves the agent past its next link check and keeps requests coming until
    `done()` holds."""
    host.move_clock(31)
    return wait_for(lambda: keep_loop_turning(host, done), 60, interval=0.3, what=what)


def checks_come_round(host):
    """Lets at least one link check run (a loop cycle is seven requests)."""
    host.move_clock(31)
    for _ in range(20):
        answered(lambda: host.snmp.get(MIB_CONDITION, retries=0))


def wait_group_state(host, expected):
    """The group's conditions settle once the rebuild that sent the traps ends
    (a request served during a trap's event pass sees the rebuild half done)."""
    return wait_for(lambda: answered(lambda: group_state(host)) == expected, 30, interval=0.3,
                    what=f"group conditions {expected}")


def adapter_state_after_cache_time_out(host, name, expected):
    """The tables show a change once their 60 s cache has run out."""
    host.move_clock(61)
    return wait_for(lambda: answered(lambda: adapter_state(host, name)) == expected, 30,
                    interval=0.3, what=f"{name} in the tables: {expected}")


def check_link_trap(host, trap, name, state):
    n = if_index(name)
    phys = {c: host.snmp.get_value(f"{PHYS}.{c}.{n}") for c in (5, 10, 32, 39)}
    vmk = vmk_using(name)
    ipv4 = NETWORK["vmk"][vmk]["ipv4"]["address"] if vmk else "0.0.0.0"
    ipv6 = NETWORK["vmk"][vmk]["ipv6"][0]["address"] if vmk and NETWORK["vmk"][vmk]["ipv6"] \
        else "N/A"
    bus, device, function = (int(p, 16) for p in
                             re.match(r"[0-9a-f]+:([0-9a-f]+):([0-9a-f]+)\.([0-9a-f])",
                                      pci(name)["address"]).groups())
    expected = [
        ("1.3.6.1.2.1.1.5.0", MODEL["host"]["hostname"]),
        (f"{E}.11.2.11.1.0", state * 4),
        (f"{PHYS}.5.{n}", phys[5]),
        (f"{PHYS}.10.{n}", phys[10]),
        (f"{E}.2.2.4.17.0", MODEL["smbios"]["server_system_id"]["id"][:22]),
        (f"{PHYS}.14.{n}", state),
        (f"{E}.1.2.13.1.1.5.{bus}.{device * 8 + function}", phys[39]),
        (f"{PHYS}.32.{n}", phys[32]),
        (f"1.3.6.1.2.1.4.20.1.1.{ipv4}", ipv4),
        (f"{LOG}.20.{n}", ipv6),
    ]
    ours = trap.varbinds[2:12]
    assert [(vb.oid, text(vb) if vb.type in ("STRING", "") else vb.value) for vb in ours] == \
        expected
    # An empty octet string is printed without its type.
    types = ["STRING", "INTEGER", "INTEGER", "INTEGER", "STRING", "INTEGER", "STRING", "STRING",
             "IpAddress", "STRING"]
    assert [vb.type or "STRING" for vb in ours] == types


def adapter_state(host, name):
    n = if_index(name)
    return {"condition": host.snmp.get_value(f"{PHYS}.12.{n}"),
            "logical": host.snmp.get_value(f"{LOG}.11.{n}"),
            "oper": host.snmp.get_value(f"{IF_TABLE}.8.{n}")}


def group_state(host):
    return {"mib": host.snmp.get_value(MIB_CONDITION), "overall": host.snmp.get_value(OVERALL),
            "slot14": host.snmp.get(HEALTH_ARRAY)[0].value[14]}


def test_link_lost_and_restored(clocked_stack):
    host = clocked_stack
    # An adapter under a VMkernel interface, so that the trap carries addresses.
    name = next(a for a in ADAPTERS
                if is_up(a) and vmk_using(a) and NETWORK["vmk"][vmk_using(a)]["ipv6"])
    assert group_state(host) == {"mib": 2, "overall": 2, "slot14": 2}

    since = len(host.traps())
    host.ctl("link", name, "down")
    after_link_check(host, lambda: link_traps(host, since), f"trap 18012 for {name}")
    wait_group_state(host, {"mib": 4, "overall": 4, "slot14": 4})
    adapter_state_after_cache_time_out(host, name, {"condition": 4, "logical": 5, "oper": 2})
    traps = link_traps(host, since)
    assert [t.trap_oid for t in traps] == [TRAP_LOST]
    check_link_trap(host, traps[0], name, 4)

    since = len(host.traps())
    host.ctl("link", name, "up")
    after_link_check(host, lambda: link_traps(host, since), f"trap 18011 for {name}")
    wait_group_state(host, {"mib": 2, "overall": 2, "slot14": 2})
    adapter_state_after_cache_time_out(host, name, {"condition": 2, "logical": 2, "oper": 1})
    traps = link_traps(host, since)
    assert [t.trap_oid for t in traps] == [TRAP_RESTORED]
    check_link_trap(host, traps[0], name, 2)
    assert host.snmp.get_value(f"{LOG}.17.{if_index(name)}") > 0   # lastChange of the trap

    # Another check with nothing changed sends nothing.
    since = len(host.traps())
    checks_come_round(host)
    assert link_traps(host, since) == []


def test_an_idle_agent_reports_a_lost_link_within_its_check_interval(stack_factory):
    host = stack_factory()
    name = next(a for a in ADAPTERS if is_up(a))
    since = len(host.traps())
    host.ctl("link", name, "down")
    # No request reaches the agent while it waits: its loop turns by itself.
    wait_for(lambda: link_traps(host, since), 45, interval=1, what=f"trap 18012 for {name}")
    assert [t.trap_oid for t in link_traps(host, since)] == [TRAP_LOST]


def test_a_link_lost_while_the_master_restarts_is_reported_once_it_is_back(stack_factory):
    host = stack_factory()
    name = next(a for a in ADAPTERS if is_up(a))
    since, mark, logged = len(host.traps()), host.events.mark(), len(host.syslog())
    old = host.events.sessions()[-1]
    # The master restarts and the agent finds no channel free for a while:
    # the link is lost, and checked, with no session to send the trap into.
    host.ctl("hold", *[str(n) for n in range(16)])
    host.ctl("restart-master")
    host.ctl("link", name, "down")
    time.sleep(45)  # more than a link check's interval, and its turn in the loop
    assert link_traps(host, since) == []
    host.ctl("release")
    traps = wait_for(lambda: link_traps(host, since), 45, what="the 18012 trap after the restart")
    assert [t.trap_oid for t in traps] == [TRAP_LOST]
    new = host.events.sessions(mark)[-1]
    assert new != old
    notify = host.events.last("agentx-notify", mark, trap_oid=TRAP_LOST)
    assert notify["session"] == new
    registered = host.events.named("agentx-register-result", mark, session=new)
    assert registered and all(r["error"] == 0 for r in registered)
    assert registered[-1]["t"] <= notify["t"], "the trap went out before the registrations"
    errors = [e.text for e in host.syslog()[logged:] if e.pid == host.agent_pid()
              and "registering" in e.text]
    assert errors == []


def test_a_port_never_up_does_not_degrade_and_its_first_link_up_is_reported(clocked_stack):
    host = clocked_stack
    name = next(a for a in ADAPTERS if not is_up(a))
    assert adapter_state(host, name) == {"condition": 1, "logical": 1, "oper": 2}
    assert host.snmp.get_value(f"{IF_TABLE}.7.{if_index(name)}") == 2   # ifAdminStatus
    assert group_state(host) == {"mib": 2, "overall": 2, "slot14": 2}

    # While it stays down, checks send nothing.
    since = len(host.traps())
    checks_come_round(host)
    assert link_traps(host, since) == []

    host.ctl("link", name, "up")
    after_link_check(host, lambda: link_traps(host, since), f"trap 18011 for {name}")
    adapter_state_after_cache_time_out(host, name, {"condition": 2, "logical": 2, "oper": 1})
    assert host.snmp.get_value(f"{IF_TABLE}.7.{if_index(name)}") == 1
    traps = link_traps(host, since)
    assert [t.trap_oid for t in traps] == [TRAP_RESTORED]
    check_link_trap(host, traps[0], name, 2)


def test_two_adapters_going_down_together_are_both_reported(clocked_stack):
    host = clocked_stack
    pair = [a for a in ADAPTERS if is_up(a)][:2]
    since = len(host.traps())
    for name in pair:
        host.ctl("link", name, "down")
    after_link_check(host, lambda: len(link_traps(host, since)) >= 2, "two 18012 traps")
    traps = link_traps(host, since)
    assert [t.trap_oid for t in traps] == [TRAP_LOST, TRAP_LOST]
    reported = [t.varbinds[4].oid.rsplit(".", 1)[1] for t in traps]  # the slot binding's instance
    assert reported == [str(if_index(name)) for name in pair]
    wait_group_state(host, {"mib": 4, "overall": 4, "slot14": 4})


def test_an_adapter_whose_driver_stops_answering_keeps_its_row_and_sends_nothing(clocked_stack):
    host = clocked_stack
    # Not a Mellanox port: the port number of its neighbour depends on it.
    name = [a for a in ADAPTERS if is_up(a) and not nic(a)["driver"].startswith("nmlx")][-1]
    card = pci(name)["address"].rsplit(":", 1)[0]
    other = next(a for a in ADAPTERS if is_up(a) and not pci(a)["address"].startswith(card))
    n, m = str(if_index(name)), str(if_index(other))
    before = columns(host, PHYS)
    since = len(host.traps())
    host.ctl("nic-driver-info", name, "unreadable")

    # The next rebuild leaves the adapter at its reset values but keeps its
    # row, its index and its link state; nothing else changes.
    host.move_clock(61)
    wait_for(lambda: answered(lambda: text(host.snmp.get(f"{PHYS}.41.{n}")[0])) == "", 30,
             interval=0.3, what=f"{name} at its reset values")
    after = columns(host, PHYS)
    assert list(after[1]) == list(before[1])
    assert (after[5][n].value, after[10][n].value, after[36][n].value) == (-1, -1, 0)
    assert text(after[31][n]) == ""
    # Its PCI identity is still known, so its model names stay.
    assert (text(after[39][n]), text(after[32][n])) == (text(before[39][n]), text(before[32][n]))
    assert after[12][n].value == 2
    assert {c: after[c][m].value for c in after} == {c: before[c][m].value for c in before}
    checks_come_round(host)
    assert link_traps(host, since) == []
    assert group_state(host) == {"mib": 2, "overall": 2, "slot14": 2}


def start_agent_on(host, network=None):
    """The agent on a host whose network section is `network` (the adapter
    list is read once, at the agent's first store rebuild)."""
    if network is not None:
        host.ctl("set", "network", json.dumps(network))
    since = host.events.mark()
    host.start_agent()
    host.wait_started(since)
    host.wait_serving(HEALTH_ARRAY)


def test_a_host_whose_network_commands_fail_serves_empty_tables(stack_factory):
    host = stack_factory(agent=False)
    # A localcli ahead of the host's own on PATH that fails every network
    # command and passes the rest on.
    shim = host.host_path("/bin/localcli")
    shim.write_text('#!/bin/sh\n[ "$1" = network ] && { echo "Error: failed" >&2; exit 1; }\n'
                    f'exec {host.host_path("/sbin/localcli")} "$@"\n')
    shim.chmod(0o755)
    start_agent_on(host)
    assert host.snmp.get_value(IF_NUMBER) == 0
    for table in (PHYS, LOG, IF_TABLE, IP_ADDR, IP_ROUTE):
        assert columns(host, table) == {}, table
    assert group_state(host) == {"mib": 2, "overall": 2, "slot14": 2}


@pytest.mark.sanitizer_smoke
def test_hostile_counter_keys_in_the_adapter_records_are_ignored(stack_factory):
    host = stack_factory(agent=False)
    records = host.host_path("/var/run/nicmgmt/adapters")
    text = records.read_text()
    first = ADAPTERS[0]
    hostile = "stat.-8=5\nstat.18446744073709551608=6\nstat.0x100=7\n"
    records.write_text(text.replace(f"[{first}]\n", f"[{first}]\n{hostile}", 1))
    start_agent_on(host)
    assert host.snmp.get_value(IF_NUMBER) == len(ADAPTERS)
    assert host.snmp.get_value(f"{IF_TABLE}.1.{if_index(first)}") == if_index(first)


def test_an_older_releases_adapter_list_still_gives_every_mtu(stack_factory):
    host = stack_factory(agent=False)
    host.ctl("set", "network.nic_list_admin_status", "false")  # no "Admin Status" column
    start_agent_on(host)
    mtus = {name: host.snmp.get_value(f"{IF_TABLE}.4.{if_index(name)}") for name in ADAPTERS}
    assert mtus == {name: nic(name)["mtu"] for name in ADAPTERS}


def test_a_hundred_gigabit_adapter_serves_its_whole_speed(stack_factory):
    host = stack_factory(agent=False)
    name = next(a for a in ADAPTERS if is_up(a))
    host.ctl("set", f"network.nics.{name}.speed", "100000")
    start_agent_on(host)
    n = if_index(name)
    assert host.snmp.get_value(f"{PHYS}.36.{n}") == 100000   # Mbit/s
    assert host.snmp.get_value(f"{LOG}.19.{n}") == 100000
    assert host.snmp.get_value(f"{IF_TABLE}.5.{n}") == GAUGE_MAX


def test_a_host_without_adapters_serves_none(stack_factory):
    """Its adapter list is the two heading lines alone: no adapter, not two."""
    host = stack_factory(agent=False)
    start_agent_on(host, {"nics": {}, "vmk": {}, "vswitches": {}, "dvs": {}, "routes": []})
    assert host.snmp.get_value(IF_NUMBER) == 0
    for table in (PHYS, LOG, IF_TABLE, IP_ADDR, IP_ROUTE):
        assert columns(host, table) == {}, table
    assert group_state(host) == {"mib": 2, "overall": 2, "slot14": 2}


def test_an_adapter_never_readable_keeps_index_0_and_never_sends_a_trap(clocked_stack_factory):
    name = "vmnic5"
    host = clocked_stack_factory(
        ready=network_served,
        prepare=lambda h: h.ctl("set", f"network.nics.{name}.driver_info_readable", "false"))
    phys = columns(host, PHYS)
    # Its row is the one at index 0; the others keep their positions.
    assert list(phys[1]) == ["0"] + [str(if_index(a)) for a in ADAPTERS if a != name]
    assert (phys[36]["0"].value, phys[5]["0"].value, text(phys[41]["0"])) == (0, -1, "")
    # Every check sees its link differ from the never-seen status and forces a
    # rebuild; none of them reports anything.
    since = len(host.traps())
    for _ in range(2):
        checks_come_round(host)
    assert link_traps(host, since) == []
    assert answered(lambda: group_state(host)) == {"mib": 2, "overall": 2, "slot14": 2}
