"""The host's iSCSI: `localcli iscsi ...` text from the model's `iscsi`
section, in ESXi's layouts.

* `adapter list` and `adapter target portal list`: ESXi's list tables (a
  heading line, a line of dashes, one line per row; esxcli_table):

      Adapter  Driver     State   UID            Description
      -------  ---------  ------  -------------  ----------------------
      vmhba64  iscsi_vmk  online  iscsi.vmhba64  iSCSI Software Adapter

      Adapter  Target                        IP             Port  Tpgt
      -------  ----------------------------  -------------  ----  ----
      vmhba64  iqn.2010-06.com.example:arr1  192.168.50.10  3260     1

  A host without iSCSI adapters prints the two heading lines alone.
* `adapter get -A NAME`, `session list` and `session connection list`:
  ESXi's structure layout, one block per entry: a title line (the adapter
  name; "adapter,target,ISID" for a session; "adapter,target,ISID,CID" for a
  connection), then "   Key: value" lines in ESXi's fixed order, and a
  blank line after each block. A session block has sixteen lines after
  "Adapter:" (Target to TSIH), a connection block eighteen (Target to
  State).

The section:

    "iscsi": {
      "adapters": {"vmhba64": {"driver", "state", "uid", "description",
                               "iqn", "vendor", "model", "driver_version", ...}},
      "portals": [{"adapter", "target", "ip", "port", "tpgt"}, ...],
      "sessions": {HANDLE: {"adapter", "target", "isid", session values...,
                            "connections": {CID: {"remote_address",
                                                  "local_address", "state",
                                                  "up", connection values...}}}}
    }

A connection with "up": false is not listed, and a session none of whose
connections is up is not listed either (ESXi drops a failed session until
it logs in again). Sessions and connections are listed in model order;
values a model leaves out take the software initiator's usual ones.

The adapters also appear in `localcli storage core adapter list` (through
`@adapter_fields`), with their IQN as the UID as ESXi shows it there.
"""
from ..model_verbs import model_verb
from . import CommandError, localcli_command
from .esxcli_table import esxcli_table
from .storage_adapters import adapter_fields

ADAPTER_HEADINGS = ["Adapter", "Driver", "State", "UID", "Description"]
PORTAL_HEADINGS = ["Adapter", "Target", "IP", "Port", "Tpgt"]

# (key as ESXi prints it, model field, value when the model has none)
ADAPTER_DETAILS = [
    ("Name", "iqn", ""),
    ("Alias", "alias", ""),
    ("Vendor", "vendor", "VMware"),
    ("Model", "model", "iSCSI Software Adapter"),
    ("Description", "description", "iSCSI Software Adapter"),
    ("Serial Number", "serial_number", ""),
    ("Hardware Version", "hardware_version", ""),
    ("Asic Version", "asic_version", ""),
    ("Firmware Version", "firmware_version", ""),
    ("Option Rom Version", "option_rom_version", ""),
    ("Driver Name", "driver", "iscsi_vmk"),
    ("Driver Version", "driver_version", ""),
    ("TCP Protocol Supported", "tcp_protocol_supported", False),
    ("Bidirectional Transfer Supported", "bidirectional_transfer_supported", False),
    ("Maximum Cdb Length", "maximum_cdb_length", 64),
    ("Can Be NIC", "can_be_nic", False),
    ("Is NIC", "is_nic", False),
    ("Is Initiator", "is_initiator", True),
    ("Is Target", "is_target", False),
    ("Using TCP Offload Engine", "using_tcp_offload_engine", False),
    ("Using ISCSI Offload Engine", "using_iscsi_offload_engine", False),
]

SESSION_FIELDS = [
    ("Target", "target", ""),
    ("ISID", "isid", ""),
    ("TargetPortalGroupTag", "target_portal_group_tag", 1),
    ("AuthenticationMethod", "authentication_method", "none"),
    ("DataPduInOrder", "data_pdu_in_order", True),
    ("DataSequenceInOrder", "data_sequence_in_order", True),
    ("DefaultTime2Retain", "default_time2retain", 0),
    ("DefaultTime2Wait", "default_time2wait", 2),
    ("ErrorRecoveryLevel", "error_recovery_level", 0),
    ("FirstBurstLength", "first_burst_length", 262144),
    ("ImmediateData", "immediate_data", True),
    ("InitialR2T", "initial_r2t", False),
    ("MaxBurstLength", "max_burst_length", 262144),
    ("MaxConnections", "max_connections", 1),
    ("MaxOutstandingR2T", "max_outstanding_r2t", 1),
    ("TSIH", "tsih", 0),
]

CONNECTION_FIELDS = [
    ("DataDigest", "data_digest", "NONE"),
    ("HeaderDigest", "header_digest", "NONE"),
    ("IFMarker", "if_marker", False),
    ("IFMarkerInterval", "if_marker_interval", 0),
    ("MaxRecvDataSegmentLength", "max_recv_data_segment_length", 131072),
    ("MaxTransmitDataSegmentLength", "max_transmit_data_segment_length", 262144),
    ("OFMarker", "of_marker", False),
    ("OFMarkerInterval", "of_marker_interval", 0),
    ("ConnectionAddress", "connection_address", ""),  # the remote address unless set
    ("RemoteAddress", "remote_address", ""),
    ("LocalAddress", "local_address", ""),
    ("SessionCreateTime", "session_create_time", "12/20/26 08:41:07"),
    ("ConnectionCreateTime", "connection_create_time", "12/20/26 08:41:07"),
    ("ConnectionStartTime", "connection_start_time", "12/20/26 08:41:07"),
    ("State", "state", "logged_in"),
]


def iscsi(model):
    section = model.get("iscsi") or {}
    if not isinstance(section, dict):
        raise CommandError("Error: model field iscsi is not an object")
    return section


def adapters(model):
    return [(name, fields) for name, fields in iscsi(model).get("adapters", {}).items()
            if fields is not None]


def text(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def block(title, lines):
    """One structure: its title, "   Key: value" lines, then a blank line."""
    return title + "\n" + "".join(f"   {key}: {text(value)}\n" for key, value in lines) + "\n"


def values(fields, table):
    return [(key, fields.get(name, default)) for key, name, default in table]


def listed_connections(session):
    return [(cid, c) for cid, c in (session.get("connections") or {}).items()
            if c is not None and c.get("up", True)]


def listed_sessions(model):
    """Sessions with at least one connection up, as (handle, fields)."""
    return [(handle, s) for handle, s in (iscsi(model).get("sessions") or {}).items()
            if s is not None and listed_connections(s)]


def adapter_option(args):
    """The value of -A/--adapter (or None), refusing any other option."""
    adapter, i = None, 0
    while i < len(args):
        arg = args[i]
        if arg.startswith("--adapter="):
            adapter = arg.split("=", 1)[1]
        elif arg in ("-A", "--adapter") and i + 1 < len(args):
            adapter = args[i + 1]
            i += 1
        else:
            raise CommandError(f"Error: Invalid option {arg}")
        i += 1
    return adapter


@localcli_command("iscsi", "adapter", "list")
def adapter_list(model, args):
    rows = [[name, f.get("driver", "iscsi_vmk"), f.get("state", "online"),
             f.get("uid", f"iscsi.{name}"), f.get("description", "iSCSI Software Adapter")]
            for name, f in adapters(model)]
    return esxcli_table(ADAPTER_HEADINGS, rows)


@localcli_command("iscsi", "adapter", "get")
def adapter_get(model, args):
    name = adapter_option(args)
    if name is None:
        raise CommandError("Error: Missing required parameter -A|--adapter")
    fields = dict(adapters(model)).get(name)
    if fields is None:
        raise CommandError(f"Error: Invalid adapter name: {name}")
    return block(name, values(fields, ADAPTER_DETAILS))


@localcli_command("iscsi", "adapter", "target", "portal", "list")
def portal_list(model, args):
    wanted = adapter_option(args)
    rows = [[p.get("adapter", ""), p.get("target", ""), p.get("ip", ""), int(p.get("port", 3260)),
             int(p.get("tpgt", 1))]
            for p in iscsi(model).get("portals", []) or []
            if p is not None and wanted in (None, p.get("adapter"))]
    return esxcli_table(PORTAL_HEADINGS, rows)


@localcli_command("iscsi", "session", "list")
def session_list(model, args):
    wanted = adapter_option(args)
    out = []
    for _, s in listed_sessions(model):
        if wanted not in (None, s.get("adapter")):
            continue
        title = f"{s.get('adapter', '')},{s.get('target', '')},{s.get('isid', '')}"
        out.append(block(title, [("Adapter", s.get("adapter", ""))] + values(s, SESSION_FIELDS)))
    return "".join(out)


@localcli_command("iscsi", "session", "connection", "list")
def connection_list(model, args):
    wanted = adapter_option(args)
    out = []
    for _, s in listed_sessions(model):
        if wanted not in (None, s.get("adapter")):
            continue
        for cid, c in listed_connections(s):
            c = {"connection_address": c.get("remote_address", ""), **c}
            head = [("Adapter", s.get("adapter", "")), ("Target", s.get("target", "")),
                    ("ISID", s.get("isid", "")), ("CID", cid)]
            title = f"{s.get('adapter', '')},{s.get('target', '')},{s.get('isid', '')},{cid}"
            out.append(block(title, head + values(c, CONNECTION_FIELDS)))
    return "".join(out)


@adapter_fields
def iscsi_storage_adapters(model):
    return {name: {"driver": f.get("driver", "iscsi_vmk"),
                   "link_state": f.get("state", "online"),
                   "uid": f.get("iqn", f"iscsi.{name}"),
                   "capabilities": f.get("capabilities", ""),
                   "description": f.get("description", "iSCSI Software Adapter")}
            for name, f in adapters(model)}


# ---- control verbs --------------------------------------------------------


def _sessions(model):
    section = model.get("iscsi")
    if not isinstance(section, dict):
        raise ValueError("the model has no iscsi section")
    return section.setdefault("sessions", {})


@model_verb("iscsi-connection")
def verb_iscsi_connection(model, args):
    """iscsi-connection SESSION CID down|up"""
    if len(args) != 3 or args[2] not in ("down", "up"):
        raise ValueError("iscsi-connection takes SESSION CID down|up")
    session = _sessions(model).get(args[0])
    if not isinstance(session, dict):
        raise ValueError(f"no iSCSI session {args[0]!r} in the model")
    connection = (session.get("connections") or {}).get(args[1])
    if not isinstance(connection, dict):
        raise ValueError(f"session {args[0]!r} has no connection {args[1]!r}")
    connection["up"] = args[2] == "up"
    return {"session": args[0], "cid": args[1], "up": connection["up"]}


@model_verb("iscsi-session-add")
def verb_iscsi_session_add(model, args):
    """iscsi-session-add HANDLE ADAPTER TARGET ISID REMOTE_ADDRESS LOCAL_ADDRESS:
    a new session with one logged-in connection (CID 0)"""
    if len(args) != 6:
        raise ValueError("iscsi-session-add takes HANDLE ADAPTER TARGET ISID REMOTE_ADDRESS "
                         "LOCAL_ADDRESS")
    handle, adapter, target, isid, remote, local = args
    sessions = _sessions(model)
    if handle in sessions and sessions[handle] is not None:
        raise ValueError(f"iSCSI session {handle!r} is already in the model")
    if adapter not in dict(adapters(model)):
        raise ValueError(f"no iSCSI adapter {adapter!r} in the model")
    sessions[handle] = {"adapter": adapter, "target": target, "isid": isid,
                        "connections": {"0": {"remote_address": remote, "local_address": local,
                                              "state": "logged_in"}}}
    return {"session": handle, "adapter": adapter, "target": target, "isid": isid}
