"""The virtual host's network: localcli network listings checked against
the line positions the agent reads them by, the NIC management records,
and the network ctl verbs on a running host."""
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


def test_nic_list_rows_carry_the_mtu_in_the_ninth_field():
    rows = localcli("network", "nic", "list")[2:]
    assert [r.split()[0] for r in rows] == [f"vmnic{i}" for i in range(8)]
    fields = {r.split()[0]: r.split() for r in rows}
    assert fields["vmnic2"][1:3] == ["0000:18:00.2", "i40en"] and fields["vmnic2"][8] == "9000"
    assert fields["vmnic6"][1] == fields["vmnic7"][1] == "0000:3c:00.0"
    assert fields["vmnic3"][4:7] == ["Down", "0", "Half"]


def test_interface_list_blocks_by_line_position():
    lines = localcli("network", "ip", "interface", "list")
    assert lines[0] == ""
    found = {}
    for i, line in enumerate(lines[1:], 1):
        if line.startswith("vmk"):
            assert lines[i + 1] == f"   Name: {line}"
            assert lines[i + 4].startswith("   Portset: ")
            assert lines[i + 7].startswith("   VDS Name: ")
            found[line] = (lines[i + 4].split()[1], lines[i + 7].split()[2])
    assert found["vmk0"] == ("vSwitch0", "N/A")
    assert found["vmk2"][1] == "dvs-storage"


@pytest.mark.parametrize("words, start, mtu_after, uplinks_after", [
    (("network", "vswitch", "standard", "list"), "Name:", 5, 11),
    (("network", "vswitch", "dvs", "vmware", "list"), "MTU:", 0, 3),
])
def test_switch_blocks_by_line_position(words, start, mtu_after, uplinks_after):
    lines = localcli(*words)
    starts = [i for i, line in enumerate(lines) if start in line]
    assert starts and 0 not in starts
    for i in starts:
        assert lines[i + mtu_after].startswith("   MTU: ")
        assert lines[i + uplinks_after].startswith("   Uplinks:")
    other = "MTU:" if start == "Name:" else None
    if other:
        assert sum(other in line for line in lines) == len(starts)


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
