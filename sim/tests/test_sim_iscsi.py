"""The virtual host's iSCSI: localcli iscsi listings in ESXi's layouts
(tables with a heading and a rule, blocks of "Key: value" lines in a fixed
order), the software adapter in the storage adapter list, and the iSCSI
ctl verbs."""
import copy

import pytest

from simtest import SIM
from zogsim.model import load_model
from zogsim.model_verbs import MODEL_VERBS
from zogsim.renderers import load_all, run

DEFAULT = load_model(SIM / "models" / "default.json")
NO_ISCSI = load_model(SIM / "models" / "no-iscsi.json")

SESSION_KEYS = ["Target", "ISID", "TargetPortalGroupTag", "AuthenticationMethod",
                "DataPduInOrder", "DataSequenceInOrder", "DefaultTime2Retain",
                "DefaultTime2Wait", "ErrorRecoveryLevel", "FirstBurstLength", "ImmediateData",
                "InitialR2T", "MaxBurstLength", "MaxConnections", "MaxOutstandingR2T", "TSIH"]
CONNECTION_KEYS = ["Target", "ISID", "CID", "DataDigest", "HeaderDigest", "IFMarker",
                   "IFMarkerInterval", "MaxRecvDataSegmentLength", "MaxTransmitDataSegmentLength",
                   "OFMarker", "OFMarkerInterval", "ConnectionAddress", "RemoteAddress",
                   "LocalAddress", "SessionCreateTime", "ConnectionCreateTime",
                   "ConnectionStartTime", "State"]


def localcli(*words, model=DEFAULT):
    out, err, status = run("localcli", model, list(words))
    assert status == 0 and err == "", err
    return out.splitlines()


def blocks(lines):
    """[(title, [(key, value)...])] of a structure listing; blank lines end blocks."""
    found = []
    for line in lines:
        if not line:
            continue
        if not line.startswith("   "):
            found.append((line, []))
        else:
            key, _, value = line.strip().partition(": ")
            found[-1][1].append((key.rstrip(":"), value))
    return found


def test_tables_have_a_heading_a_rule_and_words_in_place():
    adapters = localcli("iscsi", "adapter", "list")
    assert adapters[0].split() == ["Adapter", "Driver", "State", "UID", "Description"]
    assert set(adapters[1]) == {"-", " "}
    assert adapters[2].split()[:4] == ["vmhba64", "iscsi_vmk", "online", "iscsi.vmhba64"]
    assert adapters[2][adapters[0].index("Description"):] == "iSCSI Software Adapter"

    portals = localcli("iscsi", "adapter", "target", "portal", "list")
    assert portals[0].split() == ["Adapter", "Target", "IP", "Port", "Tpgt"]
    fields = [line.split() for line in portals[2:]]
    assert [f[2] for f in fields] == ["172.16.8.50", "2001:db8:8::60"]
    assert [f[3:] for f in fields] == [["3260", "1"], ["3260", "1000"]]
    assert portals[2].endswith("  1")  # numbers right-aligned under their heading


def test_session_and_connection_blocks_in_esxis_order():
    sessions = blocks(localcli("iscsi", "session", "list"))
    assert [title for title, _ in sessions] == [
        "vmhba64,iqn.2010-06.com.purestorage:flasharray.5e1a7c2d9b3f,00023d000001",
        "vmhba64,iqn.1992-08.com.netapp:sn.4082367740,00023d000001"]
    for _, lines in sessions:
        assert lines[0] == ("Adapter", "vmhba64")
        assert [key for key, _ in lines[1:]] == SESSION_KEYS  # sixteen after "Adapter:"
    assert dict(sessions[1][1])["TSIH"] == "2"

    connections = blocks(localcli("iscsi", "session", "connection", "list"))
    assert [title.rsplit(",", 1)[1] for title, _ in connections] == ["0", "0"]
    for _, lines in connections:
        assert [key for key, _ in lines[1:]] == CONNECTION_KEYS  # eighteen after "Adapter:"
    first = dict(connections[0][1])
    assert (first["RemoteAddress"], first["LocalAddress"], first["State"]) == \
        ("172.16.8.50", "172.16.8.12", "logged_in")


def test_adapter_details_put_vendor_and_driver_version_in_place():
    lines = localcli("iscsi", "adapter", "get", "-A", "vmhba64")
    assert lines[0] == "vmhba64"
    assert lines[3] == "   Vendor: VMware"
    assert lines[12].startswith("   Driver Version:")
    out, err, status = run("localcli", DEFAULT, ["iscsi", "adapter", "get", "-A", "vmhba6"])
    assert status == 1 and out == "" and "vmhba6" in err
    out, err, status = run("localcli", DEFAULT, ["iscsi", "adapter", "get"])
    assert status == 1 and "-A" in err


def test_a_host_without_iscsi_prints_headings_and_no_blocks():
    assert len(localcli("iscsi", "adapter", "list", model=NO_ISCSI)) == 2
    assert len(localcli("iscsi", "adapter", "target", "portal", "list", model=NO_ISCSI)) == 2
    assert localcli("iscsi", "session", "list", model=NO_ISCSI) == []
    assert localcli("iscsi", "session", "connection", "list", model=NO_ISCSI) == []
    names = [line.split()[0] for line in localcli("storage", "core", "adapter", "list",
                                                  model=NO_ISCSI)[2:]]
    assert "vmhba64" not in names


def test_software_adapter_in_the_storage_adapter_list():
    rows = {line.split()[0]: line.split() for line in
            localcli("storage", "core", "adapter", "list")[2:]}
    assert rows["vmhba64"][1:4] == ["iscsi_vmk", "online", "iqn.1998-01.com.vmware:esx01-5f0c2b1a"]


def test_verbs_drop_and_restore_a_connection_and_add_a_session():
    load_all()
    model = copy.deepcopy(DEFAULT)
    MODEL_VERBS["iscsi-connection"](model, ["flasharray", "0", "down"])
    # Its only connection gone, the session is not listed either.
    assert len(blocks(localcli("iscsi", "session", "connection", "list", model=model))) == 1
    assert [t for t, _ in blocks(localcli("iscsi", "session", "list", model=model))] == \
        ["vmhba64,iqn.1992-08.com.netapp:sn.4082367740,00023d000001"]
    MODEL_VERBS["iscsi-connection"](model, ["flasharray", "0", "up"])
    assert blocks(localcli("iscsi", "session", "connection", "list", model=model)) == \
        blocks(localcli("iscsi", "session", "connection", "list"))

    MODEL_VERBS["iscsi-session-add"](model, ["pure-2", "vmhba64",
                                             "iqn.2010-06.com.purestorage:flasharray.5e1a7c2d9b3f",
                                             "00023d000002", "172.16.8.50", "172.16.8.13"])
    sessions = blocks(localcli("iscsi", "session", "list", model=model))
    assert sessions[-1][0].endswith(",00023d000002")
    assert dict(blocks(localcli("iscsi", "session", "connection", "list",
                                model=model))[-1][1])["LocalAddress"] == "172.16.8.13"

    for verb, args in [("iscsi-connection", ["flasharray", "0", "sideways"]),
                       ("iscsi-connection", ["nosuch", "0", "down"]),
                       ("iscsi-connection", ["flasharray", "7", "down"]),
                       ("iscsi-session-add", ["pure-2", "vmhba64", "t", "i", "a", "b"]),
                       ("iscsi-session-add", ["x", "vmhba9", "t", "i", "a", "b"]),
                       ("iscsi-session-add", ["x"])]:
        with pytest.raises(ValueError):
            MODEL_VERBS[verb](model, args)
    with pytest.raises(ValueError):
        MODEL_VERBS["iscsi-connection"](copy.deepcopy(NO_ISCSI), ["flasharray", "0", "down"])
