"""The host OS group's scalars and status arrays through snmpd."""
import pytest

from zogtest import ENTERPRISE, SnmpError

HOST = f"1.3.6.1.4.1.{ENTERPRISE}.11"


@pytest.mark.sanitizer_smoke
def test_identity_scalars_come_from_the_virtual_host(stack):
    values = {vb.oid: vb for vb in stack.snmp.walk(HOST)}

    def value(suffix):
        return values[f"{HOST}.{suffix}.0"].value

    assert value("1.1") == 1 and value("1.2") == 35 and value("1.3") == 2
    assert value("2.2.1") == "VMware ESXi"
    assert value("2.2.2") == "7.0.3 Build-19193900 Update 3 Patch 55"
    assert value("2.2.3") == "VMware ESXi 7.0.3 Build-19193900 Update 3 Patch 55"
    assert value("2.2.4") in (24, 25)
    assert value("2.2.5") == 3
    assert value("2.2.6") == value("2.2.7") == "Server"
    assert value("2.2.12") == (stack.host_root / "proc/sys/kernel/hostname").read_text().strip()
    assert value("2.2.13").startswith("VMkernel esx01 7.0.3 ")
    assert value("2.4.2") == 2
    assert value("2.7.3") == "11.6.0"


def test_generic_trap_data_is_eighteen_octets_and_refuses_a_set(stack):
    data = stack.snmp.get_value(f"{HOST}.2.8.1.0")
    assert data == b"Generic Trap Data\x00"
    with pytest.raises(SnmpError) as refused:
        stack.snmp.set(f"{HOST}.2.8.1.0", "s", "x")
    assert "notWritable" in str(refused.value)


def test_status_arrays_hold_the_start_up_records(stack):
    status = stack.snmp.get_value(f"{HOST}.2.10.1.0")
    health = stack.snmp.get_value(f"{HOST}.2.10.7.0")
    assert len(status) == 80 and len(health) == 64
    # The host group's record; the groups that are built add theirs.
    assert status[44:48] == bytes([1, 2, 1, 35])
    records = {n: status[4 * n:4 * n + 4] for n in range(20) if any(status[4 * n:4 * n + 4])}
    expected = {5: (1, 2, 1, 43), 11: (1, 2, 1, 35), 14: (1, 2, 1, 9), 16: (1, 2, 1, 34),
                18: (1, 2, 1, 45)}
    for group, record in records.items():
        assert tuple(record) == expected[group], f"group {group}"
    owned_slots = {10: 5, 12: 14, 13: 16, 14: 18}
    for slot, byte in enumerate(health):
        if byte:
            assert byte == 2 and (slot in owned_slots or slot == 18), f"slot {slot}"


def test_unanswered_objects_are_skipped_and_need_their_instance(stack):
    for silent in ("2.6.2.0", "2.7.1.0", "2.11.1.0"):
        vb = stack.snmp.get(f"{HOST}.{silent}")[0]
        assert vb.type in ("noSuchInstance", "noSuchObject"), silent
    # GETNEXT passes over .2.7.1 to the installed-software table (.2.7.2) when
    # it has rows, else to the agent version (.2.7.3.0).
    after = stack.snmp.getnext(f"{HOST}.2.6.2.0")[0]
    arcs = tuple(int(a) for a in after.oid.split("."))
    prefix = tuple(int(a) for a in HOST.split("."))
    assert prefix + (2, 7, 2) <= arcs <= prefix + (2, 7, 3, 0), after.oid
    assert stack.snmp.get(f"{HOST}.1.1")[0].type in ("noSuchInstance", "noSuchObject")
