"""The conformance checker finds what it must find, on a small module of
its own and on answers shaped like the agent's host OS scalars."""
import textwrap

import pytest

import mibcheck
from mibcheck import VarBind, parse_oid

ROOT = (1, 3, 6, 1, 4, 1, 32473, 250)
TRAP_OID = ROOT + (0, 7)
SYS_NAME_0 = (1, 3, 6, 1, 2, 1, 1, 5, 0)
SNMP_TRAP_ENTERPRISE_0 = (1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0)

CHECK_TEST_MIB = textwrap.dedent("""\
    CHECK-TEST-MIB DEFINITIONS ::= BEGIN
    IMPORTS
        MODULE-IDENTITY, OBJECT-TYPE, NOTIFICATION-TYPE, Integer32, Gauge32,
        enterprises
            FROM SNMPv2-SMI
        DisplayString
            FROM SNMPv2-TC
        sysName
            FROM SNMPv2-MIB;

    checkTest MODULE-IDENTITY
        LAST-UPDATED "202612200000Z"
        ORGANIZATION "test"
        CONTACT-INFO "test"
        DESCRIPTION  "Fixture of the conformance checker's tests."
        ::= { checkRoot 250 }

    checkRoot  OBJECT IDENTIFIER ::= { enterprises 32473 }
    checkTraps OBJECT IDENTIFIER ::= { checkTest 0 }

    checkState OBJECT-TYPE
        SYNTAX      INTEGER { up(1), down(2) }
        MAX-ACCESS  read-only
        STATUS      current
        DESCRIPTION "x"
        ::= { checkTest 1 }

    checkName OBJECT-TYPE
        SYNTAX      DisplayString (SIZE (0..8))
        MAX-ACCESS  read-only
        STATUS      current
        DESCRIPTION "x"
        ::= { checkTest 2 }

    checkFlags OBJECT-TYPE
        SYNTAX      Integer32 (0..28)
        MAX-ACCESS  accessible-for-notify
        STATUS      current
        DESCRIPTION "x"
        ::= { checkTest 3 }

    checkTable OBJECT-TYPE
        SYNTAX      SEQUENCE OF CheckEntry
        MAX-ACCESS  not-accessible
        STATUS      current
        DESCRIPTION "x"
        ::= { checkTest 4 }

    checkEntry OBJECT-TYPE
        SYNTAX      CheckEntry
        MAX-ACCESS  not-accessible
        STATUS      current
        DESCRIPTION "x"
        INDEX       { checkIndex }
        ::= { checkTable 1 }

    CheckEntry ::= SEQUENCE { checkIndex Integer32, checkSpeed Gauge32 }

    checkIndex OBJECT-TYPE
        SYNTAX      Integer32 (1..100)
        MAX-ACCESS  read-only
        STATUS      current
        DESCRIPTION "x"
        ::= { checkEntry 1 }

    checkSpeed OBJECT-TYPE
        SYNTAX      Gauge32
        MAX-ACCESS  read-only
        STATUS      current
        DESCRIPTION "x"
        ::= { checkEntry 2 }

    checkEvent NOTIFICATION-TYPE
        OBJECTS     { sysName, checkFlags, checkState, checkName }
        STATUS      current
        DESCRIPTION "x"
        ::= { checkTraps 7 }
    END
    """)


@pytest.fixture(scope="module")
def search_path():
    return mibcheck.default_search_path()


@pytest.fixture(scope="module")
def test_mib(tmp_path_factory, search_path):
    folder = tmp_path_factory.mktemp("mibs")
    (folder / "CHECK-TEST-MIB.txt").write_text(CHECK_TEST_MIB)
    return mibcheck.Mib.load(["CHECK-TEST-MIB"], (folder, *search_path))


def integer(oid, value):
    return VarBind(oid, "INTEGER", value)


def string(oid, value):
    return VarBind(oid, "Hex-STRING", value)


GOOD_WALK = [
    integer(ROOT + (1, 0), 2),
    string(ROOT + (2, 0), b"vmnic0"),
    integer(ROOT + (4, 1, 1, 5), 5),
    VarBind(ROOT + (4, 1, 2, 5), "Gauge32", 1000),
    string(SYS_NAME_0, b"outside the checked root is not looked at" * 10),
]


def test_walk_that_fits_the_mib_has_no_problem(test_mib):
    assert test_mib.check_walk(GOOD_WALK, root=ROOT) == []


@pytest.mark.parametrize("varbind, expected", [
    (string(ROOT + (1, 0), b"\x02"), "type Hex-STRING, MIB says Enumeration"),
    (VarBind(ROOT + (4, 1, 2, 5), "Counter32", 1), "type Counter32, MIB says Gauge32"),
    (integer(ROOT + (1, 0), 3), "value 3 is not in the enumeration {up(1), down(2)}"),
    (integer(ROOT + (9, 0), 1), ".1.3.6.1.4.1.32473.250.9.0: no object of the loaded MIBs"),
    (integer(ROOT + (4, 1, 0, 5), 1), "no object of the loaded MIBs"),
    (string(ROOT + (2, 0), b"123456789"), "length 9 is outside SIZE (0..8)"),
    (integer(ROOT + (1, 1), 1), "scalar instance .1, expected .0"),
    (integer(ROOT + (4, 1, 1, 101), 5), "index checkIndex = 101 is outside its range"),
    (VarBind(ROOT + (4, 1, 2, 5, 1), "Gauge32", 1), "1 sub-identifiers more than INDEX"),
    (VarBind(ROOT + (4, 1, 2), "Gauge32", 1), "does not fit INDEX { checkIndex }"),
    (integer(ROOT + (3, 0), 8), "served, but MAX-ACCESS is notifyonly"),
])
def test_walk_mismatch_is_reported_with_oid_and_reason(test_mib, varbind, expected):
    problems = test_mib.check_walk(GOOD_WALK + [varbind], root=ROOT)
    assert len(problems) == 1, problems
    assert expected in problems[0]
    assert mibcheck.oid_text(varbind.oid) in problems[0]


def test_a_row_that_augments_another_takes_its_index(search_path):
    """ifXEntry AUGMENTS ifEntry: its instances are ifIndex values."""
    if_mib = mibcheck.Mib.load(["IF-MIB"], search_path)
    if_name = (1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 1)
    root = (1, 3, 6, 1, 2, 1, 31)
    assert if_mib.check_walk([string(if_name + (7,), b"vmnic6")], root) == []
    problems = if_mib.check_walk([string(if_name + (7, 1), b"vmnic6")], root)
    assert len(problems) == 1 and "1 sub-identifiers more than INDEX { ifIndex }" in problems[0]


def notification(*body, trap_oid=TRAP_OID):
    return [VarBind(mibcheck.SYS_UPTIME_0, "Timeticks", 1234),
            VarBind(mibcheck.SNMP_TRAP_OID_0, "OID", trap_oid), *body]


EVENT_OBJECTS = [
    string(SYS_NAME_0, b"esx01"),
    integer(ROOT + (3, 0), 16),
    integer(ROOT + (1, 0), 2),
    string(ROOT + (2, 0), b"vmnic0"),
]


def test_notification_with_its_objects_in_order_matches(test_mib):
    assert test_mib.check_notification(notification(*EVENT_OBJECTS)) == []


def test_library_varbinds_may_follow_the_objects(test_mib):
    trailing = VarBind(SNMP_TRAP_ENTERPRISE_0, "OID", ROOT)
    assert test_mib.check_notification(notification(*EVENT_OBJECTS, trailing)) == []


@pytest.mark.parametrize("varbinds, expected", [
    (notification(EVENT_OBJECTS[0], EVENT_OBJECTS[2], EVENT_OBJECTS[1], EVENT_OBJECTS[3]),
     "varbind 2 is .1.3.6.1.4.1.32473.250.1.0, expected an instance of checkFlags"),
    (notification(*EVENT_OBJECTS[:3]), "object 4 (checkName) is missing"),
    (notification(*EVENT_OBJECTS, integer(ROOT + (1, 0), 1)), "unexpected varbind"),
    (notification(EVENT_OBJECTS[0], integer(ROOT + (3, 0), 29), *EVENT_OBJECTS[2:]),
     "varbind 2 (checkFlags): value 29 is outside (0..28)"),
    (notification(*EVENT_OBJECTS[:2], string(ROOT + (1, 0), b"up"), EVENT_OBJECTS[3]),
     "varbind 3 (checkState): type Hex-STRING, MIB says Enumeration"),
    (notification(*EVENT_OBJECTS, trap_oid=ROOT + (0, 8)),
     ".1.3.6.1.4.1.32473.250.0.8: no NOTIFICATION-TYPE of the loaded MIBs"),
    (EVENT_OBJECTS, "does not start with sysUpTime.0 and snmpTrapOID.0"),
])
def test_notification_mismatch_is_reported(test_mib, varbinds, expected):
    problems = test_mib.check_notification(varbinds)
    assert any(expected in problem for problem in problems), problems


def test_walk_output_of_net_snmp_is_read_with_its_types():
    text = textwrap.dedent("""\
        .1.3.6.1.4.1.32473.11.1.1.0 = INTEGER: 1
        .1.3.6.1.4.1.32473.11.2.2.1.0 = Hex-STRING: 56 4D 77 61 72 65 20 45 53 58 69 00 01 02 03 04
        05 06
        .1.3.6.1.4.1.32473.11.2.2.6.0 = ""
        .1.3.6.1.4.1.32473.11.2.2.7.0 = STRING: "say \\"Server\\""
        .1.3.6.1.4.1.32473.18.2.2.1.1.17.1 = Timeticks: 4200
        .1.3.6.1.4.1.32473.18.2.3.1.1.16.1 = Counter32: 4294967295
        .1.3.6.1.2.1.4.20.1.1.10.0.0.1 = IpAddress: 10.0.0.1
        .1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.32473.0.18012
        .1.3.6.1.4.1.32473.5 = No Such Object available on this agent at this OID
        """)
    assert mibcheck.parse_walk(text) == [
        VarBind(parse_oid("1.3.6.1.4.1.32473.11.1.1.0"), "INTEGER", 1),
        VarBind(parse_oid("1.3.6.1.4.1.32473.11.2.2.1.0"), "Hex-STRING",
                b"VMware ESXi\x00\x01\x02\x03\x04\x05\x06"),
        VarBind(parse_oid("1.3.6.1.4.1.32473.11.2.2.6.0"), "STRING", b""),
        VarBind(parse_oid("1.3.6.1.4.1.32473.11.2.2.7.0"), "STRING", b'say "Server"'),
        VarBind(parse_oid("1.3.6.1.4.1.32473.18.2.2.1.1.17.1"), "Timeticks", 4200),
        VarBind(parse_oid("1.3.6.1.4.1.32473.18.2.3.1.1.16.1"), "Counter32", 2**32 - 1),
        VarBind(parse_oid("1.3.6.1.2.1.4.20.1.1.10.0.0.1"), "IpAddress", bytes([10, 0, 0, 1])),
        VarBind(mibcheck.SNMP_TRAP_OID_0, "OID", parse_oid("1.3.6.1.4.1.32473.0.18012")),
    ]


# The host OS scalars as the agent answers them right after start-up.
HOST = (1, 3, 6, 1, 4, 1, 32473, 11)
STATUS_ARRAY = bytearray(80)
STATUS_ARRAY[44:48] = bytes([1, 2, 1, 35])
STATUS_ARRAY[72:76] = bytes([1, 2, 1, 45])
HEALTH_ARRAY = bytearray(64)
for slot in (10, 12, 13, 14, 18):
    HEALTH_ARRAY[slot] = 2
HOST_SCALARS = [
    integer(HOST + (1, 1, 0), 1),
    integer(HOST + (1, 2, 0), 35),
    integer(HOST + (1, 3, 0), 2),
    string(HOST + (2, 2, 1, 0), b"VMware ESXi"),
    string(HOST + (2, 2, 2, 0), b"7.0.3 Build-20328353 Update 3 Patch 73"),
    string(HOST + (2, 2, 3, 0), b"VMware ESXi 7.0.3 Build-20328353 Update 3 Patch 73"),
    integer(HOST + (2, 2, 4, 0), 25),
    integer(HOST + (2, 2, 5, 0), 3),
    string(HOST + (2, 2, 6, 0), b"Server"),
    string(HOST + (2, 2, 7, 0), b"Server"),
    string(HOST + (2, 2, 12, 0), b"esx01"),
    string(HOST + (2, 2, 13, 0), b"VMkernel esx01 7.0.3 #1 SMP Release build-20328353"),
    integer(HOST + (2, 4, 2, 0), 2),
    string(HOST + (2, 7, 3, 0), b"2.4.1"),
    string(HOST + (2, 8, 1, 0), b"Generic Trap Data\x00"),
    string(HOST + (2, 10, 1, 0), bytes(STATUS_ARRAY)),
    string(HOST + (2, 10, 7, 0), bytes(HEALTH_ARRAY)),
]


@pytest.fixture(scope="module")
def our_mib(search_path):
    return mibcheck.Mib.load(mibcheck.our_module_names(), search_path)


def test_host_scalars_as_served_fit_our_mib(our_mib):
    assert our_mib.check_walk(HOST_SCALARS) == []


@pytest.mark.parametrize("varbind, expected", [
    (string(HOST + (2, 8, 1, 0), b"Generic Trap Data"), "length 17 is outside SIZE (18)"),
    (string(HOST + (2, 10, 1, 0), bytes(64)), "length 64 is outside SIZE (80)"),
    (integer(HOST + (2, 2, 4, 0), 26), "not in the enumeration {vmwareEsx(24), vmwareEsxi(25)}"),
    (integer(HOST + (2, 11, 1, 0), 8), "MAX-ACCESS is notifyonly"),
])
def test_host_scalar_mismatch_is_caught(our_mib, varbind, expected):
    problems = our_mib.check_walk(HOST_SCALARS + [varbind])
    assert any(expected in problem for problem in problems), problems


def test_no_oid_under_the_enterprise_is_defined_twice(our_mib):
    names = [obj.name for obj in our_mib.objects.values()
             if obj.oid[:len(mibcheck.ENTERPRISE)] == mibcheck.ENTERPRISE]
    assert len(names) == len(set(names))
