"""The Entity MIB through the whole stack: the physical and logical rows as
snmpd serves them, and the VMware entity XML that the agent writes from the
management processor's addresses, including the faults that must leave the
file alone."""
import json
import os
import subprocess
from pathlib import Path

import pytest

from zogtest import wait_for
from zogtest.stack import LIBFAKETIME

PHYSICAL = "1.3.6.1.2.1.47.1.1.1.1"
LOGICAL = "1.3.6.1.2.1.47.1.2.1.1"
XML_FILE = "/etc/config/ent_mib/zog.xml"
CMD_IPV4, CMD_IPV6 = 0x32, 0x120
DOMAIN_IPV4, DOMAIN_IPV6 = "1.3.6.1.2.1.100.1.1", "1.3.6.1.2.1.100.1.2"


def xml_lines(community, address):
    return [
        '<vmw_ent_mib version="1.0">',
        "<logical>",
        "<Descr>BMC SNMP Management Agent</Descr>",
        "<Type>1.3.6.1.2.1</Type>",
        f"<Community>{community}</Community>",
        f"<TAddress>{address}</TAddress>",
        "<TDomain>1.3.6.1.2.1.100.1.1</TDomain>",
        "<ContextEngineID>None</ContextEngineID>",
        "<ContextName>None</ContextName>",
        "</logical>",
        "</vmw_ent_mib>",
    ]


def columns(host, table):
    """{column: value} of row 1."""
    values = {}
    for vb in host.snmp.walk(table):
        if vb.type in ("noSuchObject", "noSuchInstance", "endOfMibView"):
            continue
        column, _, index = vb.oid[len(table) + 1:].partition(".")
        assert index == "1", vb
        # net-snmp prints an empty string without a type, as "".
        values[int(column)] = "" if vb.raw == '""' else vb.value
    return values


def model(host, key):
    return host.ctl("get", key)


def xml_path(host):
    return Path(host.host_path(XML_FILE))


def wait_for_xml(host, timeout=120):
    """The main loop gives the XML its turn every seventh pass; each request
    to the agent is a pass."""
    def written():
        host.snmp.get(f"{PHYSICAL}.1.1")
        path = xml_path(host)
        return path.read_text() if path.exists() else None
    return wait_for(written, timeout, interval=0.5, what="the entity XML")


def wait_for_queries(host, since, timeout=60):
    """Both command-channel questions of one XML turn; the events."""
    def asked():
        host.snmp.get(f"{PHYSICAL}.1.1")
        found = host.events.named("mpx-command", since, cmd=CMD_IPV4)
        return found or None
    wait_for(asked, timeout, interval=0.5, what="the IPv4 query on the command channel")
    return host.events.named("mpx-command", since)


# ---- the default model --------------------------------------------------------

@pytest.mark.sanitizer_smoke
def test_physical_row_describes_the_server(stack):
    smbios = model(stack, "smbios")
    system, bios = smbios["system"], smbios["bios"]
    row = columns(stack, PHYSICAL)
    month, day, year = (int(part) for part in bios["release_date"].split("/"))
    assert row == {
        1: 1,
        2: f"{system['manufacturer']} {system['product_name']}",
        3: "0.0", 4: 0, 5: 4, 6: -1, 7: "smbios", 8: "",
        9: bios["version"], 10: "",
        11: system["serial_number"][:31],
        12: system["manufacturer"], 13: system["product_name"],
        14: "", 15: "", 16: 1,
        17: bytes([year >> 8, year & 0xFF, month, day]),
        18: f"urn:uuid:{system['uuid']}",
    }


@pytest.mark.sanitizer_smoke
def test_logical_row_is_the_hosts_snmp_agent(stack):
    snmp = model(stack, "snmp")
    version = model(stack, "system_version")
    management = model(stack, "network.vmk.vmk0.ipv4.address")
    row = columns(stack, LOGICAL)
    assert row[1] == 1
    assert row[2].startswith(f"{version['product']} {version['version']} Build-{version['build']}")
    assert row[2].endswith(" SNMP Agent over IPv4")
    assert row[3] == "1.3.6.1.2.1"
    assert row[4] == snmp["communities"][0]
    assert row[5] == management
    assert row[6] == DOMAIN_IPV4
    assert row[7] == snmp["engine_id"]  # v3 users are configured
    assert row[8] == ""


@pytest.mark.sanitizer_smoke
def test_entity_xml_names_the_management_processor(stack):
    network = model(stack, "mpx_network")
    text = wait_for_xml(stack)
    assert text.splitlines() == xml_lines(network["community"], network["ipv4"])
    assert text.endswith("\n")
    assert os.listdir(xml_path(stack).parent) == ["zog.xml"]
    # The channel it asked on was its own, the lowest free one.
    asked = stack.events.named("mpx-command")
    assert [e["cmd"] for e in asked[:2]] == [CMD_IPV6, CMD_IPV4]
    assert {e["device"] for e in asked} == {0}
    # The community is a setting, never written to a log.
    assert not any(network["community"] in str(entry) for entry in stack.syslog())


# ---- a host whose addresses are IPv6 only ----------------------------------------

def test_ipv6_addresses_and_a_crowded_channel_list(stack_factory):
    host = stack_factory(agent=False)
    host.ctl("set", "smbios.bios.release_date", '"03/15/2019"')
    host.ctl("mpx-address", "ipv4", "0.0.0.0")
    host.ctl("mpx-address", "ipv6", "fe80::1")
    host.ctl("set", "network.vmk.vmk0.ipv4.address", '"0.0.0.0"')
    host.ctl("hold", "0", "1")
    since = host.events.mark()
    host.start_agent()
    host.wait_started(since)
    host.wait_serving(f"{LOGICAL}.1.1")

    physical = columns(host, PHYSICAL)
    assert physical.get(17) == bytes([0x07, 0xE3, 0x03, 0x0F]), physical

    row = columns(host, LOGICAL)
    global_address = model(host, "network.vmk.vmk0.ipv6")[1]["address"]
    assert (row[5], row[6]) == (global_address, DOMAIN_IPV6)
    assert row[2].endswith(" SNMP Agent over IPv6")

    text = wait_for_xml(host)
    community = model(host, "mpx_network.community")
    assert text.splitlines() == xml_lines(community, "fe80::1")
    assert {e["device"] for e in host.events.named("mpx-command", since)} == {2}


def test_an_ipv6_address_with_two_zero_runs_is_written_as_valid_text(stack_factory):
    host = stack_factory(agent=False)
    host.ctl("mpx-address", "ipv4", "0.0.0.0")
    host.ctl("mpx-address", "ipv6", "2001:db8:0:0:1:0:0:1")
    host.start_agent()
    text = wait_for_xml(host)
    assert "<TAddress>2001:db8::1:0:0:1</TAddress>" in text.splitlines()


def test_the_debug_log_traces_the_entity_module_but_never_a_community(stack_factory):
    host = stack_factory(agent=False)
    host.ctl("set", "snmp.communities", '["host-secret-1"]')
    host.ctl("set", "mpx_network.community", '"bmc-secret-2"')
    tmp = host.host_path("/tmp")
    (tmp / "zogdebug.text").write_text("")  # root-owned: the tests run as root
    (tmp / "entity.text").write_text("")
    since = host.events.mark()
    # The library's configuration reader traces every line it reads; and
    # the folders the agent makes do not take the caller's umask.
    previous_umask = os.umask(0)
    try:
        agent = host.start_agent("-Dread_config")
    finally:
        os.umask(previous_umask)
    host.wait_started(since)
    host.wait_serving(f"{LOGICAL}.1.1")
    assert columns(host, LOGICAL)[4] == "host-secret-1"
    assert "<Community>bmc-secret-2</Community>" in wait_for_xml(host)
    assert xml_path(host).stat().st_mode & 0o7777 == 0o600  # it holds the community
    assert xml_path(host).parent.stat().st_mode & 0o7777 == 0o755

    lines = [e.text for e in host.syslog() if e.pid == agent.pid]
    assert "entity_vmware: loaded 1 entityLogical entries" in lines
    assert "entity:  time to Poll logical entity mib data..." in lines
    assert not [line for line in lines if "secret" in line]


# ---- the companion script on the virtual host ------------------------------------

def host_environment(host):
    root = host.host_root
    return dict(os.environ, PATH=f"{root}/bin:{root}/sbin:{os.environ['PATH']}")


def run_companion_script(host, *args):
    root = host.host_root
    done = subprocess.run([f"{root}/bin/python", f"{root}/opt/zoghelpr/data/intf-mgmt.py", *args],
                          capture_output=True, text=True, env=host_environment(host), timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def localcli_output(host, *words):
    return subprocess.run(["localcli", *words], capture_output=True, text=True, check=True,
                          env=host_environment(host), timeout=60).stdout


def test_companion_script_is_quiet_when_its_reader_stops_reading(bare_host):
    root = bare_host().host_root
    environment = dict(os.environ, PATH=f"{root}/bin:{root}/sbin:{os.environ['PATH']}")
    script = subprocess.Popen([f"{root}/bin/python", f"{root}/opt/zoghelpr/data/intf-mgmt.py"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
    script.stdout.close()  # the reader is gone before the script writes
    complaints = script.stderr.read()
    assert script.wait(timeout=60) == 0
    assert complaints == b""


def test_companion_script_reports_the_management_interface(bare_host):
    host = bare_host()
    vmk = model(host, "network.vmk")
    ipv4 = vmk["vmk0"]["ipv4"]
    lines = run_companion_script(host)
    assert lines[:2] == ["Interface: vmk0",
                         f"IPv4: {{'Address': u'{ipv4['address']}', 'Netmask': "
                         f"u'{ipv4['netmask']}', 'Type': u'{ipv4['type']}'}}"]
    assert lines[2] == "IPv6: [" + ", ".join(
        f"{{'Address': u'{a['address']}', 'PrefixLength': {a['prefix']}, 'Type': u'{a['type']}'}}"
        for a in vmk["vmk0"]["ipv6"]) + "]"

    # Without vmk0 the first interface listed stands in.
    host.ctl("set", "network.vmk.vmk0", "null")
    assert run_companion_script(host)[:2] == [
        "Interface: vmk1", f"IPv4: {{'Address': u'{vmk['vmk1']['ipv4']['address']}', 'Netmask': "
        f"u'{vmk['vmk1']['ipv4']['netmask']}', 'Type': u'{vmk['vmk1']['ipv4']['type']}'}}"]

    # Handed the listings as the agent read them, it needs no command of its own.
    listings = ["--ipv4-get", localcli_output(host, "network", "ip", "interface", "ipv4", "get"),
                "--ipv6-address-list",
                localcli_output(host, "network", "ip", "interface", "ipv6", "address", "list")]
    reported = run_companion_script(host)

    # A host whose commands fail: no addresses, and still a clean exit.
    localcli = Path(host.host_path("/sbin/localcli"))
    localcli.write_text("#!/bin/sh\necho 'Error: connection refused' >&2\nexit 1\n")
    assert run_companion_script(host) == ["Interface: none", "IPv4: {}", "IPv6: []"]
    assert run_companion_script(host, *listings) == reported


# ---- faults, and the host's SNMP service changing: on the agent's own clock ------

@pytest.fixture(scope="module")
def clocked_mpx_host(module_stack_factory, tmp_path_factory):
    """One stack for the module's cases that change only how the management
    processor answers (mpx_faults), on a clock the test moves forward."""
    if not os.path.exists(LIBFAKETIME):
        pytest.skip("libfaketime is not installed")
    host = module_stack_factory(agent=False)
    return host.start_clocked_agent(tmp_path_factory.mktemp("clock") / "agent-clock",
                                    ready=lambda h: h.wait_serving(f"{LOGICAL}.1.1"))


@pytest.fixture
def mpx_faults(clocked_mpx_host):
    """The shared clocked stack; afterwards the management processor answers
    normally again, with its network settings as they were."""
    host = clocked_mpx_host
    network = model(host, "mpx_network")
    yield host
    host.ctl("mpx-command", "normal")
    host.ctl("set", "mpx_network", json.dumps(network))


@pytest.fixture
def clocked_host(clocked_stack_factory):
    """A fresh stack whose agent runs on a clock the test moves forward."""
    return clocked_stack_factory(ready=lambda host: host.wait_serving(f"{LOGICAL}.1.1"))


@pytest.mark.parametrize("fault", [
    ("mpx-command", "silent"),   # no answer at all
    ("mpx-command", "short"),    # an 8-byte answer
    ("mpx-command", "close"),    # the channel closes instead
    ("mpx-address", "ipv4", "0.0.0.0"),  # a zero address and no IPv6 one
], ids=["silent", "short", "closed", "zero-address"])
def test_a_failed_turn_leaves_the_file_as_it_was(mpx_faults, fault):
    host = mpx_faults
    before = wait_for_xml(host)
    stamp = xml_path(host).stat().st_mtime_ns
    host.ctl("mpx-address", "ipv6")  # no IPv6 address to fall back on
    host.ctl(*fault)

    since = host.events.mark()
    host.move_clock(1800)
    wait_for_queries(host, since)
    for _ in range(3):  # the failed turn has ended by the next passes
        host.snmp.get(f"{PHYSICAL}.1.1")
    assert xml_path(host).read_text() == before
    assert xml_path(host).stat().st_mtime_ns == stamp
    assert os.listdir(xml_path(host).parent) == ["zog.xml"]

    # The next turn, with the management processor well again, writes.
    host.ctl("mpx-command", "normal")
    host.ctl("mpx-address", "ipv4", "192.0.2.77")
    since = host.events.mark()
    host.move_clock(1800)
    wait_for_queries(host, since)
    text = wait_for(lambda: (lambda t: t if "192.0.2.77" in t and
                             xml_path(host).stat().st_mtime_ns != stamp else None)(
        wait_for_xml(host)), 30, what="the rewritten entity XML")
    assert text.splitlines()[5] == "<TAddress>192.0.2.77</TAddress>"


def test_logical_row_follows_the_snmp_service_only_when_its_file_changes(clocked_host):
    host = clocked_host
    first = columns(host, LOGICAL)
    assert first[4] == "public"

    # Changed settings, file untouched: the next load keeps what was parsed.
    host.ctl("set", "snmp.communities", json.dumps(["changed"]))
    host.ctl("set", "snmp.users", "[]")
    host.move_clock(310)
    again = columns(host, LOGICAL)
    assert (again[4], again[7]) == (first[4], first[7])

    # The service saves its configuration (disabled): empty at the next load.
    host.ctl("set", "snmp.enabled", "false")
    host.ctl("snmp-xml-touch")
    host.move_clock(310)
    assert columns(host, LOGICAL) == {}

    # Enabled again, with the new settings.
    host.ctl("set", "snmp.enabled", "true")
    host.ctl("snmp-xml-touch")
    host.move_clock(310)
    row = columns(host, LOGICAL)
    assert (row[4], row[7]) == ("changed", "")


def test_unreadable_snmp_configuration_keeps_the_logical_row(clocked_host):
    host = clocked_host
    before = columns(host, LOGICAL)
    assert before
    host.ctl("set", "snmp.unavailable", "true")
    host.move_clock(310)
    assert columns(host, LOGICAL) == before
    assert columns(host, PHYSICAL)[1] == 1  # the agent serves on
