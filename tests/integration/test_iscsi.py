"""The iSCSI group through snmpd: the adapter, portal, session and
connection tables against the virtual host's iSCSI, the group's condition,
SETs on the read-write tables, and the connection traps as a connection
drops and comes back."""
import json

import pytest

from zogtest import ENTERPRISE, SnmpError, wait_for
from zogtest.stack import MODELS

E = f"1.3.6.1.4.1.{ENTERPRISE}"
ISCSI = f"{E}.169"
CONDITION = f"{ISCSI}.1.3.0"
INSTANCE = f"{ISCSI}.2.2.1.1"
PORTAL = f"{ISCSI}.2.3.1.1"
SESSION = f"{ISCSI}.2.11.1.1"
CONNECTION = f"{ISCSI}.2.12.1.1"
HEALTH_ARRAY = f"{E}.11.2.10.7.0"
TRAP_ADDED = f"{E}.0.169001"
TRAP_REMOVED = f"{E}.0.169002"
CACHE_TIME_OUT = 120

with open(MODELS / "default.json") as f:
    MODEL = json.load(f)
SECTION = MODEL["iscsi"]
ADAPTERS = list(SECTION["adapters"])
SESSIONS = list(SECTION["sessions"].values())


def columns(stack, entry_oid):
    """{column: {index: varbind}} of one table walk."""
    table = {}
    for vb in stack.snmp.walk(entry_oid):
        if vb.oid.startswith(entry_oid + "."):
            column, _, index = vb.oid[len(entry_oid) + 1:].partition(".")
            table.setdefault(int(column), {})[index] = vb
    return table


def text(vb):
    return "" if vb.raw == '""' else vb.value


def truth(value):
    return 1 if value else 2


def session_index(adapter, target, isid):
    """A session's position (from 1) among the model's sessions."""
    return next(i for i, s in enumerate(SESSIONS, 1)
                if (s["adapter"], s["target"], s["isid"]) == (adapter, target, isid))


# ---- the tables on the default model -----------------------------------------

@pytest.mark.sanitizer_smoke
def test_snmptable_shows_the_four_tables(stack):
    expected_rows = {"tvxiScsiInstanceAttributesTable": len(ADAPTERS),
                     "tvxiScsiPortalAttributesTable": len(SECTION["portals"]),
                     "tvxiScsiSessionAttributesTable": len(SESSIONS),
                     "tvxiScsiConnectionAttributesTable": sum(
                         len(s["connections"]) for s in SESSIONS)}
    for table, count in expected_rows.items():
        headings, rows = stack.snmp.table(f"TVX-ISCSI-MIB::{table}", "TVX-ISCSI-MIB", timeout=10)
        assert len(rows) == count, table
        assert all(len(row) == len(headings) for row in rows), table
    headings, rows = stack.snmp.table("TVX-ISCSI-MIB::tvxiScsiSessionAttributesTable",
                                      "TVX-ISCSI-MIB")
    assert [row[headings.index("tvxiScsiSsnTargetName")] for row in rows] == \
        [s["target"] for s in SESSIONS]


def test_the_group_and_health_slot_18_read_ok(stack):
    assert [stack.snmp.get_value(f"{ISCSI}.1.{n}.0") for n in (1, 2, 3)] == [1, 2, 2]
    assert stack.snmp.get(HEALTH_ARRAY)[0].value[18] == 2


def test_adapter_and_portal_rows_follow_the_model(stack):
    instance = columns(stack, INSTANCE)
    assert list(instance[1]) == [str(i) for i in range(1, len(ADAPTERS) + 1)]
    for i, name in enumerate(ADAPTERS, 1):
        fields = SECTION["adapters"][name]
        assert text(instance[2][str(i)]) == fields["description"]
        assert text(instance[5][str(i)]) == fields["vendor"]

    portal = columns(stack, PORTAL)
    for n, fields in enumerate(SECTION["portals"], 1):
        index = f"{ADAPTERS.index(fields['adapter']) + 1}.{n}"
        assert portal[1][index].value == ADAPTERS.index(fields["adapter"]) + 1
        assert portal[2][index].value == n
        assert text(portal[6][index]) == fields["ip"]
        assert portal[5][index].value == (1 if "." in fields["ip"] else 2)
        assert [portal[c][index].value for c in (3, 7, 11, 12, 13)] == [1, 6, 3, 3, 2]


def test_session_and_connection_rows_follow_the_model(stack):
    session = columns(stack, SESSION)
    connection = columns(stack, CONNECTION)
    n = 0
    for s_number, fields in enumerate(SESSIONS, 1):
        hba = ADAPTERS.index(fields["adapter"]) + 1
        index = f"{hba}.1.{s_number}"
        assert text(session[5][index]) == fields["adapter"]
        assert text(session[8][index]) == fields["isid"]
        assert session[7][index].value == fields["tsih"]
        assert session[11][index].value == truth(fields["initial_r2t"])
        assert session[12][index].value == truth(fields["immediate_data"])
        assert session[14][index].value == fields["max_outstanding_r2t"]
        assert session[16][index].value == fields["max_burst_length"]
        assert session[19][index].value == truth(fields["data_sequence_in_order"])
        assert session[20][index].value == truth(fields["data_pdu_in_order"])
        assert session[21][index].value == fields["error_recovery_level"]
        for cid, c in fields["connections"].items():
            n += 1
            # The session of a connection is found by adapter, target and
            # ISID: both targets' sessions carry the same ISID.
            index = f"{hba}.1.{session_index(fields['adapter'], fields['target'], fields['isid'])}.{n}"
            assert connection[3][index].value == s_number
            assert connection[5][index].value == int(cid)
            assert connection[6][index].value == 2
            assert text(connection[8][index]) == c["local_address"]
            assert text(connection[12][index]) == c["remote_address"]
            assert connection[11][index].value == (1 if "." in c["remote_address"] else 2)
            assert connection[14][index].value == c["max_recv_data_segment_length"]
    assert n == len(connection[1])


def test_a_set_on_portal_and_connection_columns_is_accepted_and_changes_nothing(stack):
    portal_address = f"{PORTAL}.6.1.1"
    cid = f"{CONNECTION}.5.1.1.1.1"
    before = (stack.snmp.get_value(portal_address), stack.snmp.get_value(cid))
    stack.snmp.set(portal_address, "s", "192.0.2.99")
    stack.snmp.set(cid, "i", "7")
    assert (stack.snmp.get_value(portal_address), stack.snmp.get_value(cid)) == before
    with pytest.raises(SnmpError):
        stack.snmp.set(f"{SESSION}.5.1.1.1", "s", "vmhba9")


def test_a_host_without_iscsi_serves_empty_tables_and_an_ok_group(stack_factory):
    host = stack_factory(model="no-iscsi.json")
    host.wait_serving(CONDITION)
    for table in (INSTANCE, PORTAL, SESSION, CONNECTION):
        assert columns(host, table) == {}, table
    assert host.snmp.get_value(CONDITION) == 2
    assert host.snmp.get(HEALTH_ARRAY)[0].value[18] == 2


# ---- connections going and coming: the agent's clock moved on -----------------

def iscsi_traps(host, since):
    return [t for t in host.traps()[since:] if t.trap_oid in (TRAP_ADDED, TRAP_REMOVED)]


def answered(request):
    try:
        return request()
    except SnmpError:
        return None


def reload_tables(host):
    """Moves the agent past the tables' cache time-out; the next walk of
    the connection table reloads it (and sends its traps)."""
    host.move_clock(CACHE_TIME_OUT + 1)
    return wait_for(lambda: answered(lambda: columns(host, CONNECTION)), 30, interval=0.3,
                    what="the connection table after a reload")


@pytest.fixture
def clocked_stack(clocked_stack_factory):
    return clocked_stack_factory(ready=lambda host: host.wait_serving(CONDITION))


def check_trap(trap, flags, description, hba=1):
    ours = trap.varbinds[2:5]
    assert [(vb.oid, vb.value) for vb in ours] == [
        ("1.3.6.1.2.1.1.5.0", MODEL["host"]["hostname"]),
        (f"{E}.11.2.11.1.0", flags),
        (f"{INSTANCE}.2.{hba}", description),
    ]
    assert [vb.type for vb in ours] == ["STRING", "INTEGER", "STRING"]


def test_a_connection_dropped_and_back_sends_one_trap_each(clocked_stack):
    host = clocked_stack
    description = SECTION["adapters"]["vmhba64"]["description"]
    first = reload_tables(host)
    assert len(first[1]) == 2

    since = len(host.traps())
    host.ctl("iscsi-connection", "flasharray", "0", "down")
    after = reload_tables(host)
    wait_for(lambda: iscsi_traps(host, since), 30, what="trap 169002")
    traps = iscsi_traps(host, since)
    assert [t.trap_oid for t in traps] == [TRAP_REMOVED]
    check_trap(traps[0], 16, description)
    assert list(after[1]) == ["1.1.2.2"]   # the other connection keeps its row
    assert host.snmp.get_value(CONDITION) == 4
    assert host.snmp.get(HEALTH_ARRAY)[0].value[18] == 4

    since = len(host.traps())
    host.ctl("iscsi-connection", "flasharray", "0", "up")
    reload_tables(host)
    wait_for(lambda: iscsi_traps(host, since), 30, what="trap 169001")
    traps = iscsi_traps(host, since)
    assert [t.trap_oid for t in traps] == [TRAP_ADDED]
    check_trap(traps[0], 4, description)
    assert host.snmp.get_value(CONDITION) == 2
    assert len(columns(host, CONNECTION)[1]) == 2


def test_an_unchanged_host_sends_nothing_across_many_reloads(clocked_stack):
    host = clocked_stack
    since = len(host.traps())
    for _ in range(5):
        assert len(reload_tables(host)[1]) == 2
    assert iscsi_traps(host, since) == []
    assert host.snmp.get_value(CONDITION) == 2


def test_an_added_session_gets_its_rows_and_a_trap(clocked_stack):
    host = clocked_stack
    reload_tables(host)
    since = len(host.traps())
    target = SESSIONS[0]["target"]
    host.ctl("iscsi-session-add", "flasharray-2", "vmhba64", target, "00023d000002",
             "172.16.8.50", "172.16.8.13")
    connection = reload_tables(host)
    wait_for(lambda: iscsi_traps(host, since), 30, what="trap 169001")
    assert [t.trap_oid for t in iscsi_traps(host, since)] == [TRAP_ADDED]
    assert text(connection[8]["1.1.3.3"]) == "172.16.8.13"
    session = columns(host, SESSION)
    assert text(session[8]["1.1.3"]) == "00023d000002"
    assert text(session[6]["1.1.3"]) == target


def test_a_connection_added_after_an_index_collision_sits_under_its_own_session(clocked_stack):
    """A session that goes makes the list's positions move: the next new
    session is listed where a kept row already is and its row takes another
    index; its connection follows that row, not the list position."""
    host = clocked_stack
    reload_tables(host)
    host.ctl("iscsi-connection", "flasharray", "0", "down")   # its session leaves the list
    reload_tables(host)
    target = "iqn.2004-04.com.qnap:ts-873:iscsi.c"
    host.ctl("iscsi-session-add", "qnap", "vmhba64", target, "00023d000002",
             "172.16.8.70", "172.16.8.13")
    connection = reload_tables(host)
    session = columns(host, SESSION)
    # netapp keeps 1.1.2; the newcomer, listed second, moves past it.
    assert sorted(session[8]) == ["1.1.2", "1.1.3"]
    assert (text(session[6]["1.1.3"]), text(session[8]["1.1.3"])) == (target, "00023d000002")

    by_address = {c["local_address"]: (s["target"], s["isid"])
                  for s in SESSIONS for c in s["connections"].values()}
    by_address["172.16.8.13"] = (target, "00023d000002")
    assert sorted(connection[8]) == ["1.1.2.2", "1.1.3.2"]
    for index, vb in connection[8].items():
        hba, node, ssn, _ = index.split(".")
        assert connection[3][index].value == int(ssn)
        own = f"{hba}.{node}.{ssn}"
        assert (text(session[6][own]), text(session[8][own])) == by_address[text(vb)], index
