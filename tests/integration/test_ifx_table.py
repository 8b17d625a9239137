"""IF-MIB's ifXTable through snmpd: beside ifTable, from the same adapters
under the same indexes, with the speed in Mbit/s and the 64-bit counters
whole where ifTable's 32-bit ones wrap."""
import json
import re

from zogtest import SnmpError, wait_for
from zogtest.stack import MODELS

IF_TABLE = "1.3.6.1.2.1.2.2.1"
IFX_TABLE = "1.3.6.1.2.1.31.1.1.1"
IF_IN_OCTETS = f"{IF_TABLE}.10"
IF_HC_IN_OCTETS = f"{IFX_TABLE}.6"
HEALTH_ARRAY = "1.3.6.1.4.1.32473.11.2.10.7.0"
# Multicast and broadcast counts, the promiscuous mode and the discontinuity
# time are in no record of the host: those columns are not served.
SERVED_COLUMNS = {1, 6, 7, 10, 11, 14, 15, 17, 18}

with open(MODELS / "default.json") as f:
    NICS = json.load(f)["network"]["nics"]
ADAPTERS = sorted(NICS, key=lambda n: [int(p) if p.isdigit() else p
                                        for p in re.split(r"(\d+)", n)])


def columns(stack, entry_oid):
    """{column: {index: varbind}} of one table walk."""
    table = {}
    for vb in stack.snmp.walk(entry_oid):
        column, _, index = vb.oid[len(entry_oid) + 1:].partition(".")
        table.setdefault(int(column), {})[index] = vb
    return table


def test_ifx_table_extends_each_interface_row(stack):
    interfaces, extended = columns(stack, IF_TABLE), columns(stack, IFX_TABLE)
    assert set(extended) == SERVED_COLUMNS
    assert {c: sorted(rows) for c, rows in extended.items()} == \
        {c: sorted(interfaces[1]) for c in SERVED_COLUMNS}
    for position, name in enumerate(ADAPTERS, 1):
        n, fields = str(position), NICS[name]
        stats = fields.get("stats", {})
        row = {c: extended[c][n] for c in SERVED_COLUMNS}
        up = fields.get("link", "up") == "up"
        assert (row[1].type, row[1].value) == ("STRING", name)
        counters = {6: stats.get("rx_bytes", 0), 7: stats.get("rx_packets", 0),
                    10: stats.get("tx_bytes", 0), 11: stats.get("tx_packets", 0)}
        assert {c: (row[c].type, row[c].value) for c in counters} == \
            {c: ("Counter64", v) for c, v in counters.items()}, name
        assert (row[15].type, row[15].value) == ("Gauge32", fields["speed"] if up else 0), name
        assert (row[14].value, row[17].value, row[18].raw) == (1, 1, '""'), name
    # The 25 GbE adapters: ifSpeed saturates, ifHighSpeed carries the speed.
    fast = [str(p) for p, name in enumerate(ADAPTERS, 1) if NICS[name]["speed"] == 25000]
    assert fast, "the default model has 25 GbE adapters"
    for n in fast:
        assert (interfaces[5][n].value, extended[15][n].value) == (4294967295, 25000)


def answered(request):
    """None while the agent is busy refilling a table (the master answers genError)."""
    try:
        return request()
    except SnmpError:
        return None


def test_a_counter_past_32_bits_is_whole_in_ifx_table_and_wraps_in_if_table(
        clocked_stack_factory):
    host = clocked_stack_factory(ready=lambda h: h.wait_serving(HEALTH_ARRAY))
    name = next(n for n in ADAPTERS if NICS[n]["speed"] == 25000)
    n = ADAPTERS.index(name) + 1
    before = NICS[name]["stats"]["rx_bytes"]
    host.ctl("nic-counters", name, str(2**32))
    host.move_clock(61)   # past the store's rebuild time and the tables' cache
    grown = before + 2**32
    wait_for(lambda: answered(lambda: host.snmp.get_value(f"{IF_HC_IN_OCTETS}.{n}",
                                                          retries=0)) == grown,
             30, interval=0.3, what=f"ifHCInOctets.{n} past 2^32")
    assert host.snmp.get_value(f"{IF_IN_OCTETS}.{n}") == grown % 2**32 == before
