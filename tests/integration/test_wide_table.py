"""The widest table the agent serves, read whole with snmptable through the
master: its rows need more than one frame, and the session must survive."""
import pytest

from zogtest import ENTERPRISE

PHYS_ADAPTER_TABLE = f"1.3.6.1.4.1.{ENTERPRISE}.18.2.3.1"
PHYS_ADAPTER_COLUMNS = 43


def serves(stack, subtree):
    return any(e["subtree"] == subtree or e["subtree"].startswith(subtree + ".")
               for e in stack.events.named("agentx-register"))


def mac_bytes(text):
    return [int(part, 16) for part in text.replace(" ", ":").strip(":").split(":") if part]


def test_adapter_table_reads_whole_without_a_dropped_session(stack):
    if not serves(stack, PHYS_ADAPTER_TABLE):
        pytest.skip("the network group does not serve tvxNicIfPhysAdapterTable yet")
    sessions_before = stack.events.sessions()
    since = stack.events.mark()

    headings, rows = stack.snmp.table("TVX-NIC-MIB::tvxNicIfPhysAdapterTable", mibs="TVX-NIC-MIB",
                                      timeout=10)

    nics = stack.ctl("get", "network.nics")
    assert len(headings) == PHYS_ADAPTER_COLUMNS
    assert len(rows) == len(nics)
    assert all(len(row) == PHYS_ADAPTER_COLUMNS for row in rows)
    mac = headings.index("tvxNicIfPhysAdapterMACAddress")
    assert sorted(mac_bytes(row[mac]) for row in rows) == \
        sorted(mac_bytes(nic["mac"]) for nic in nics.values())
    # One session throughout: no second HELLO, no new session, no re-registration.
    assert stack.events.named("hello", since) == []
    assert stack.events.sessions(since) == []
    assert stack.events.named("agentx-register", since) == []
    assert stack.events.sessions() == sessions_before
