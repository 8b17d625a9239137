"""`localcli storage core adapter list` in ESXi's list-table layout."""
from simtest import SIM
from zogsim.model import load_model
from zogsim.renderers import run


def adapter_list(model):
    out, err, status = run("localcli", model, ["storage", "core", "adapter", "list"])
    assert status == 0 and err == ""
    return out.splitlines()


def columns(dashes):
    """(start, end) of each column, from the line of dashes."""
    spans, start = [], None
    for i, ch in enumerate(dashes + " "):
        if ch == "-" and start is None:
            start = i
        elif ch != "-" and start is not None:
            spans.append((start, i))
            start = None
    return spans


def test_columns_line_up_under_dashes_as_wide_as_their_widest_value():
    lines = adapter_list(load_model(SIM / "models" / "default.json"))
    assert lines[0].split("  ")[0] == "HBA Name"
    spans = columns(lines[1])
    assert len(spans) == 6
    rows = lines[2:]
    for start, end in spans[:-1]:
        assert all(len(r) <= start or r[end:end + 2].strip() == "" for r in rows)
    assert spans[-1][1] - spans[-1][0] == max(len(r[spans[-1][0]:]) for r in rows)
    names = [r.split()[0] for r in rows]
    assert names == ["vmhba0", "vmhba1", "vmhba2", "vmhba3", "vmhba4", "vmhba5", "vmhba6",
                     "vmhba7", "vmhba10", "vmhba11", "vmhba12", "vmhba32", "vmhba64"]
    sata = rows[0].split()
    assert sata[:4] == ["vmhba0", "vmw_ahci", "link-n/a", "sata.vmhba0"]
    assert sata[4] == "(0000:00:17.0)"


def test_model_entries_override_add_and_hide_adapters():
    model = load_model(SIM / "models" / "default.json")
    model["storage"]["adapters"].update({
        "vmhba3": {"link_state": "link-up", "uid": "fc.20000024ff000001:21000024ff000001"},
        "vmhba64": {"driver": "iscsi_vmk", "link_state": "online",
                    "uid": "iqn.1998-01.com.vmware:esx01-5f0c2b1a",
                    "capabilities": "Second Level Lun ID", "description": "iSCSI Software Adapter"},
        "vmhba5": None,
    })
    rows = {line.split()[0]: line for line in adapter_list(model)[2:]}
    assert "vmhba5" not in rows
    assert rows["vmhba3"].split()[2:4] == ["link-up", "fc.20000024ff000001:21000024ff000001"]
    assert rows["vmhba3"].split()[1] == "qlnativefc"
    assert rows["vmhba64"].endswith("Second Level Lun ID  iSCSI Software Adapter")
