"""The virtual host's network: localcli network listings in ESXi's layouts
(list tables; structure lists of titled blocks), the NIC management
records, and the network ctl verbs on a running host."""
import copy

import pytest

from simtest import SIM
from zogsim.model import load_model
from zogsim.model_verbs import MODEL_VERBS
from zogsim.renderers import HOST_FILES, load_all, run
from zogsim.renderers.network import NIC_RECORDS

DEFAULT = load_model(SIM / "models" / "default.json")


def localcli(*words, model=DEFAULT):
    out, err, status = run("localcli", model, list(words))
    assert status == 0 and err == "", err
    return out.splitlines()


def adapter_records(model=DEFAULT):
    load_all()
    blocks, current = {}, None
    for line in HOST_FILES[NIC_RECORDS](model).splitlines():
        if line.startswith("["):
            current = blocks.setdefault(line[1:-1], {})
        else:
            key, value = line.split("=", 1)
            current[key] = value
    return blocks


def blocks(lines):
    """{title: {label: value}} of a structure list; nested (deeper) lines left out."""
    found, current = {}, None
    for line in lines:
        if line and not line[0].isspace():
            current = found.setdefault(line, {})
        elif line.startswith("   ") and not line.startswith("    ") and current is not None:
            label, _, value = line.strip().partition(":")
            current.setdefault(label, value.strip())
    return found


def test_nic_list_is_a_list_table_with_its_mtu_column():
    heading, dashes, *rows = localcli("network", "nic", "list")
    assert heading.startswith("Name    PCI Device  ")
    assert [r.split()[0] for r in rows] == [f"vmnic{i}" for i in range(8)]
    mtu_at = heading.index("MTU")
    # The column's values stand right-aligned under its dashes.
    column = dashes[mtu_at:].split()[0]
    fields = {r.split()[0]: r for r in rows}
    assert fields["vmnic2"][mtu_at:mtu_at + len(column)].strip() == "9000"
    assert fields["vmnic2"].split()[1:3] == ["0000:18:00.2", "i40en"]
    assert fields["vmnic6"].split()[1] == fields["vmnic7"].split()[1] == "0000:3c:00.0"
    assert fields["vmnic3"].split()[4:7] == ["Down", "0", "Half"]
    older = copy.deepcopy(DEFAULT)
    older["network"]["nic_list_admin_status"] = False
    heading, _, *rows = localcli("network", "nic", "list", model=older)
    assert "Admin Status" not in heading
    assert rows[2].split()[7] == "9000"


def test_structure_lists_are_titled_blocks():
    lines = localcli("network", "ip", "interface", "list")
    assert lines[0] == "vmk0", "the output starts with the first block's title"
    interfaces = blocks(lines)
    assert list(interfaces) == ["vmk0", "vmk1", "vmk2", "vmk3"]
    assert (interfaces["vmk0"]["Portset"], interfaces["vmk0"]["VDS Name"]) == ("vSwitch0", "N/A")
    assert interfaces["vmk2"]["VDS Name"] == "dvs-storage"
    standard = blocks(localcli("network", "vswitch", "standard", "list"))
    assert standard["vSwitch0"]["Name"] == "vSwitch0" and standard["vSwitch0"]["MTU"]
    distributed_lines = localcli("network", "vswitch", "dvs", "vmware", "list")
    distributed = blocks(distributed_lines)
    assert distributed["dvs-storage"]["Name"] == "dvs-storage"
    assert distributed["dvs-storage"]["Uplinks"] == "vmnic6, vmnic7"
    # As ESXi prints it: the name right under the title, the MTU further on.
    assert distributed_lines[1] == "   Name: dvs-storage"
    assert any(line.startswith("         Client: ") for line in distributed_lines)


def test_tables_with_two_heading_lines():
    assert len(localcli("network", "ip", "interface", "ipv4", "get")) == 2 + 4
    ipv6 = localcli("network", "ip", "interface", "ipv6", "address", "list")[2:]
    assert [r.split()[0] for r in ipv6].count("vmk0") == 2
    routes = localcli("network", "ip", "route", "ipv4", "list")[2:]
    assert routes[0].split()[:4] == ["default", "0.0.0.0", "10.20.30.1", "vmk0"]


def test_adapter_records_follow_the_model():
    records = adapter_records()
    assert records["vmnic0"]["link"] == "Up" and records["vmnic0"]["speed"] == "10000"
    assert records["vmnic3"]["link"] == "Down" and records["vmnic3"]["speed"] == "0"
    assert records["vmnic6"]["driver"] == "nmlx4_en"
    assert "stat.0x88" in records["vmnic0"]


def test_model_verbs_change_only_their_adapter():
    load_all()
    model = copy.deepcopy(DEFAULT)
    MODEL_VERBS["link"](model, ["vmnic1", "down"])
    MODEL_VERBS["nic-speed"](model, ["vmnic4", "100", "half"])
    MODEL_VERBS["nic-driver-info"](model, ["vmnic5", "unreadable"])
    before = int(model["network"]["nics"]["vmnic0"]["stats"]["rx_bytes"])
    MODEL_VERBS["nic-counters"](model, ["vmnic0", "5"])
    records = adapter_records(model)
    assert records["vmnic1"]["link"] == "Down" and records["vmnic0"]["link"] == "Up"
    assert records["vmnic4"]["speed"] == "100" and records["vmnic4"]["duplex"] == "Half"
    assert records["vmnic5"]["driver_info"] == "unreadable"
    assert model["network"]["nics"]["vmnic0"]["stats"]["rx_bytes"] == before + 5
    for verb, args in [("link", ["vmnic1", "sideways"]), ("link", ["vmnic99", "up"]),
                       ("nic-speed", ["vmnic1", "fast"]), ("nic-counters", ["vmnic1", "-1"])]:
        with pytest.raises(ValueError):
            MODEL_VERBS[verb](model, args)


def test_ctl_link_reaches_the_host_root(host):
    host.ctl("link", "vmnic2", "down")
    try:
        text = (host.dir / "root/var/run/nicmgmt/adapters").read_text()
        block = text.split("[vmnic2]")[1].split("[")[0]
        assert "link=Down" in block
    finally:
        host.ctl("link", "vmnic2", "up")
