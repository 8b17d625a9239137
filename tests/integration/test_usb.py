"""The dual microSD boot device through snmpd: its USB port row against the
virtual host's device, the traps each logged event brings (1010 to 1014) with
their bindings in order, the agent following the device into each new session
it starts, and the time-stamp file that keeps a restarted agent from
reporting an event twice."""
import json
import os

import pytest

from zogtest import ENTERPRISE, SnmpError, wait_for
from zogtest.stack import MODELS

E = f"1.3.6.1.4.1.{ENTERPRISE}"
PORT = f"{E}.1.2.15.1.1"
MIB = "TVX-SYSEXP-MIB"
TRAP = {number: f"{E}.0.{number}" for number in range(1010, 1015)}
SYS_NAME, TRAP_FLAGS = "1.3.6.1.2.1.1.5.0", f"{E}.11.2.11.1.0"
STAMP_FILE = "/opt/zoghelpr/tmp/zogusb-tstamp.txt"

with open(MODELS / "default.json") as f:
    MODEL = json.load(f)
DEVICE = MODEL["microsd"]
BOOT_LUN = f"/vmfs/devices/disks/mpx.{DEVICE['adapter']}:C0:T0:L0"
PRODUCT = f"{DEVICE['usb']['manufacturer']} {DEVICE['usb']['product']}"


def octets(value):
    """A 2-byte column as bytes, whether the client printed it as text or hex."""
    return value if isinstance(value, bytes) else value.encode("latin-1")


def row(host):
    """{column: value} of the row with index 1 (the client prints an empty
    string without its type)."""
    return {int(vb.oid[len(PORT) + 1:].split(".")[0]): "" if vb.raw == '""' else vb.value
            for vb in host.snmp.walk(PORT)}


def card_bytes(field, cards=None):
    return bytes(card[field] % 256 for card in (cards or DEVICE["cards"]))


@pytest.mark.sanitizer_smoke
def test_snmptable_shows_the_device_row(stack):
    headings, rows = stack.snmp.table(f"{MIB}::tvxSeUSBPortTable", MIB, timeout=10)
    assert len(headings) == 22 and len(rows) == 1
    served = row(stack)
    assert sorted(served) == list(range(1, 23))
    assert {c: served[c] for c in (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)} == {
        1: 1, 2: 2, 3: "", 4: 3, 5: BOOT_LUN, 6: DEVICE["boot_lun"]["size_mb"],
        7: DEVICE["vendor"], 8: PRODUCT, 9: DEVICE["firmware"], 10: DEVICE["usb"]["serial"],
        11: DEVICE["part_number"], 12: 2}
    assert [octets(served[c]) for c in (13, 14, 15, 16, 22)] == [
        card_bytes("read_errors"), card_bytes("write_errors"), card_bytes("read_error_limit"),
        card_bytes("write_error_limit"), bytes([1, 1])]
    assert [served[c] for c in (17, 18, 19, 20, 21)] == [2, 1, -1, -1, 3]


def test_a_working_device_sends_no_trap_and_its_position_is_saved(stack):
    assert [t for t in stack.traps() if t.trap_oid in TRAP.values()] == []
    # The newest record of the session, stamped as a time with its place in that second.
    newest = DEVICE["log"][-1][0].replace("-", ":").replace(" ", ":")
    same_second = sum(1 for entry in DEVICE["log"] if entry[0] == DEVICE["log"][-1][0]
                      and entry[1] == DEVICE["session"])
    assert stack.host_path(STAMP_FILE).read_text() == f"{newest}: {same_second} {DEVICE['session']}\n"


def test_without_the_device_the_table_is_empty_and_no_log_is_read(clocked_stack_factory):
    def prepare(host):
        host.ctl("set", "microsd", "null")
        (host.host_path("/tmp") / "zogdebug.text").write_text("")
        os.chown(host.host_path("/tmp/zogdebug.text"), 0, 0)
        (host.host_path("/tmp") / "tvxseusb.text").write_text("")

    host = clocked_stack_factory(ready=lambda h: h.wait_serving(f"{E}.1.2.23.2.2.0"), prepare=prepare)
    checks_come_round(host)
    assert [vb for vb in host.snmp.walk(PORT) if vb.oid.startswith(PORT + ".")] == []
    assert host.snmp.table(f"{MIB}::tvxSeUSBPortTable", MIB, timeout=10)[1] == []
    lines = [e.text for e in host.syslog() if e.ident == "zoghelpr"]
    assert "usb_vmware:  trillo_found [0]" in lines
    assert not any("check_usb_device_events" in line or "read_Trillo_error_log" in line
                   for line in lines)
    assert not host.host_path(STAMP_FILE).exists()


# ---- events: the agent's clock moved on with libfaketime ------------------------------

def answered(request):
    try:
        return request()
    except SnmpError:
        return None


def usb_traps(host, since):
    return [t for t in host.traps()[since:] if t.trap_oid in TRAP.values()]


def turn_loop(host):
    answered(lambda: host.snmp.get(f"{PORT}.1.1", retries=0))


def after_usb_check(host, since, count, what):
    """Moves the agent past its next microSD check and keeps its loop turning
    until `count` device traps have come since `since`; then a few more turns
    show that no other follows."""
    host.move_clock(61)

    def arrived():
        if len(usb_traps(host, since)) >= count:
            return True
        turn_loop(host)
        return False
    wait_for(arrived, 60, interval=0.3, what=what)
    for _ in range(16):   # more than two turns of the loop's seven steps
        turn_loop(host)
    return usb_traps(host, since)


def checks_come_round(host, rounds=2):
    for _ in range(rounds):
        host.move_clock(61)
        for _ in range(16):
            turn_loop(host)


def check_bindings(trap, flags, objects):
    """sysName.0, tvxHoTrapFlags.0, the device's own objects, then `objects`
    (column, value) in order; the library's own varbinds may follow."""
    ours = trap.varbinds[2:]
    expected = [(SYS_NAME, MODEL["host"]["hostname"]), (TRAP_FLAGS, flags),
                (f"{PORT}.1.1", 1), (f"{PORT}.5.1", BOOT_LUN), (f"{PORT}.8.1", PRODUCT),
                (f"{PORT}.9.1", DEVICE["firmware"]), (f"{PORT}.10.1", DEVICE["usb"]["serial"]),
                (f"{PORT}.11.1", DEVICE["part_number"])]
    expected += [(f"{PORT}.{column}.1", value) for column, value in objects]
    got = [(vb.oid, octets(vb.value) if isinstance(value, bytes) else vb.value)
           for vb, (_, value) in zip(ours, expected)]
    assert got == expected


@pytest.fixture
def clocked_stack(clocked_stack_factory):
    return clocked_stack_factory(ready=lambda host: host.wait_serving(f"{PORT}.1.1"))


def test_each_logged_event_brings_its_trap_and_changes_the_row(clocked_stack):
    host = clocked_stack
    limits_read, limits_write = card_bytes("read_error_limit"), card_bytes("write_error_limit")
    cases = [
        # verb and arguments, traps, their own bindings, row columns after
        (("microsd-transfer-error", "1", "1", "5"), [1010],
         [[(13, bytes([2, 5])), (15, limits_read), (20, 2)]], {13: bytes([2, 5]), 20: 2}),
        (("microsd-transfer-error", "0", "7", "2"), [1011],
         [[(14, bytes([7, 1])), (16, limits_write), (20, 1)]], {14: bytes([7, 1]), 20: 1}),
        (("microsd-transfer-error", "0", "300", "4"), [1010, 1011],
         [[(13, bytes([4, 5])), (15, limits_read), (20, 1)],
          [(14, bytes([300 % 256, 1])), (16, limits_write), (20, 1)]], {14: bytes([44, 1])}),
        (("microsd-card-failed", "0"), [1012], [[(19, 1)]], {17: 3, 19: 1, 21: 2, 12: 1}),
        (("microsd-redundancy-regained",), [1013], [[]], {17: 2, 19: -1, 21: 3, 12: 2}),
        (("microsd-sync-failed",), [1014], [[]], {17: 2}),
    ]
    for (verb, *args), numbers, bindings, columns in cases:
        since = len(host.traps())
        host.ctl(verb, *args)
        traps = after_usb_check(host, since, len(numbers), f"the traps of {verb}")
        assert [t.trap_oid for t in traps] == [TRAP[n] for n in numbers], verb
        flags = 12 if verb == "microsd-card-failed" else 8
        for trap, objects in zip(traps, bindings):
            check_bindings(trap, flags, objects)
        host.move_clock(61)   # past the row's 60 s cache
        served = row(host)
        assert {c: (octets(served[c]) if isinstance(v, bytes) else served[c])
                for c, v in columns.items()} == columns, verb


def test_a_restarted_agent_reports_no_event_twice(clocked_stack):
    host = clocked_stack
    since = len(host.traps())
    host.ctl("microsd-card-failed", "1")
    assert [t.trap_oid for t in after_usb_check(host, since, 1, "trap 1012")] == [TRAP[1012]]

    def restart():
        host.stop_agents()
        mark = host.events.mark()
        host.start_agent()
        host.wait_registered(mark)
        host.wait_serving(f"{PORT}.1.1")
        checks_come_round(host)

    since = len(host.traps())
    restart()
    assert usb_traps(host, since) == []
    assert (row(host)[17], row(host)[19]) == (3, 2), "the old event still sets the state"

    # Logged while the agent was down, two in the same second as like as not:
    # each reported once after the restart, and not again after the next.
    host.stop_agents()
    host.ctl("microsd-redundancy-regained")
    host.ctl("microsd-sync-failed")
    since = len(host.traps())
    restart()
    assert [t.trap_oid for t in usb_traps(host, since)] == [TRAP[1013], TRAP[1014]]
    since = len(host.traps())
    restart()
    assert usb_traps(host, since) == []

    # While it was down the device lost a card, started a new session and
    # logged in it: the rest of the old session and the new one, each event
    # once.
    host.stop_agents()
    host.ctl("microsd-card-failed", "0")
    host.ctl("microsd-new-session")
    host.ctl("microsd-sync-failed")
    since = len(host.traps())
    restart()
    assert [t.trap_oid for t in usb_traps(host, since)] == [TRAP[1012], TRAP[1014]]
    since = len(host.traps())
    restart()
    assert usb_traps(host, since) == []


@pytest.mark.sanitizer_smoke
def test_the_agent_follows_the_device_into_a_new_session(clocked_stack):
    host = clocked_stack
    since = len(host.traps())
    host.ctl("microsd-new-session")
    checks_come_round(host)
    assert usb_traps(host, since) == [], "a start of its own sends nothing"
    assert f"usb_vmware: the microSD device started again (session {DEVICE['session'] + 1})" in \
        [e.text for e in host.syslog() if e.ident == "zoghelpr"]

    cases = [
        # verb and arguments, traps, row columns after
        (("microsd-card-failed", "1"), [1012], {17: 3, 19: 2, 21: 2, 12: 1}),
        (("microsd-transfer-error", "0", "9", "9"), [1010, 1011], {13: bytes([9, 0]), 20: 1}),
        (("microsd-sync-failed",), [1014], {17: 3}),
        # The device starts again on the card that works: no trap, and its
        # start-up says it still runs on one card.
        (("microsd-new-session",), [], {17: 3, 19: 2, 21: 2, 12: 1}),
        (("microsd-redundancy-regained",), [1013], {17: 2, 19: -1, 21: 3, 12: 2}),
    ]
    for (verb, *args), numbers, columns in cases:
        since = len(host.traps())
        host.ctl(verb, *args)
        if numbers:
            traps = after_usb_check(host, since, len(numbers), f"the traps of {verb}")
        else:
            checks_come_round(host)
            traps = usb_traps(host, since)
        assert [t.trap_oid for t in traps] == [TRAP[n] for n in numbers], verb
        host.move_clock(61)   # past the row's 60 s cache
        served = row(host)
        assert {c: (octets(served[c]) if isinstance(v, bytes) else served[c])
                for c, v in columns.items()} == columns, verb
    session = DEVICE["session"] + 2
    assert host.host_path(STAMP_FILE).read_text().endswith(f" {session}\n")
