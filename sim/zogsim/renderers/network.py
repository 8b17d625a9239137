"""The host's network: `localcli network ...` text and the NIC management
library's adapter records, from the model's `network` section.

The listings print what ESXi prints:

* `nic list`, `ip interface ipv4 get`, `ip interface ipv6 address list`,
  `ip route ipv4 list`: esxcli's list tables (esxcli_table.py): a heading
  line, a line of dashes, one row per line. `nic list` has the columns of
  ESXi 6.5 and later; `network.nic_list_admin_status: false` gives the
  layout of older releases, which have no "Admin Status" column.
* `ip interface list`, `vswitch standard list`, `vswitch dvs vmware list`:
  esxcli's structure lists: one block per item, its title line (the item's
  name) at the line's start, then "   Label: value" lines, an empty line
  after each block; the output starts with the first title line.

The adapter records (`/var/run/nicmgmt/adapters`) are what the agent's
NicMgmtCall stand-in reads: one "[name]" line per adapter and "key=value"
lines (see docs/ARCHITECTURE.md).
"""
import re

from ..model_verbs import model_verb
from . import CommandError, host_file, localcli_command
from .esxcli_table import esxcli_table
from .pci import parse_address

NIC_RECORDS = "/var/run/nicmgmt/adapters"

# Byte offsets of the statistics record's 64-bit counters.
STAT_OFFSETS = {
    "tx_packets": 0x08,
    "rx_bytes": 0x10,
    "tx_bytes": 0x18,
    "rx_dropped": 0x28,
    "rx_packets": 0x38,
    "rx_length_errors": 0x50,
    "rx_crc_errors": 0x58,
    "rx_missed_errors": 0x70,
    "tx_errors": 0x88,
}


def network(model):
    section = model.get("network", {})
    if not isinstance(section, dict):
        raise CommandError("Error: model field network is not an object")
    return section


def _natural(name):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", name)]


def nics(model):
    """The model's adapters as (name, fields), in ESXi's vmnic order."""
    entries = network(model).get("nics", {})
    return sorted(((n, f) for n, f in entries.items() if f is not None),
                  key=lambda item: _natural(item[0]))


def nic_address(model, fields):
    handle = fields.get("pci")
    device = model.get("pci", {}).get("devices", {}).get(handle) if handle else None
    if device is None:
        return fields.get("address", "0000:00:00.0")
    return device.get("address", "0000:00:00.0")


def link_is_up(fields):
    return str(fields.get("link", "up")).lower() == "up"


def current_speed(fields):
    return int(fields.get("speed", 0)) if link_is_up(fields) else 0


def current_duplex(fields):
    if not link_is_up(fields):
        return "Half"
    return "Full" if str(fields.get("duplex", "full")).lower() == "full" else "Half"


@localcli_command("network", "nic", "list")
def nic_list(model, args):
    with_admin = network(model).get("nic_list_admin_status", True)
    rows = []
    for name, fields in nics(model):
        admin = "Up" if str(fields.get("admin", "up")).lower() == "up" else "Down"
        rows.append([name, nic_address(model, fields), fields.get("driver", "")] +
                    ([admin] if with_admin else []) +
                    ["Up" if link_is_up(fields) else "Down", current_speed(fields),
                     current_duplex(fields), fields.get("mac", "00:00:00:00:00:00"),
                     int(fields.get("mtu", 1500)), fields.get("description", "")])
    headings = ["Name", "PCI Device", "Driver"] + (["Admin Status"] if with_admin else []) + \
        ["Link Status", "Speed", "Duplex", "MAC Address", "MTU", "Description"]
    return esxcli_table(headings, rows)


def vmk_interfaces(model):
    entries = network(model).get("vmk", {})
    return sorted(((n, f) for n, f in entries.items() if f is not None),
                  key=lambda item: _natural(item[0]))


@localcli_command("network", "ip", "interface", "ipv4", "get")
def ipv4_get(model, args):
    rows = []
    for name, fields in vmk_interfaces(model):
        ipv4 = fields.get("ipv4", {})
        rows.append([name, ipv4.get("address", ""), ipv4.get("netmask", ""),
                     ipv4.get("broadcast", ""), ipv4.get("type", "STATIC"),
                     ipv4.get("gateway", "0.0.0.0"), "false"])
    return esxcli_table(["Name", "IPv4 Address", "IPv4 Netmask", "IPv4 Broadcast", "Address Type",
                         "Gateway", "DHCP DNS"], rows)


@localcli_command("network", "ip", "interface", "ipv6", "address", "list")
def ipv6_address_list(model, args):
    rows = []
    for name, fields in vmk_interfaces(model):
        for address in fields.get("ipv6", []):
            rows.append([name, address.get("address", ""), int(address.get("prefix", 64)),
                         address.get("type", "STATIC"), "PREFERRED"])
    return esxcli_table(["Interface", "Address", "Netmask", "Type", "Status"], rows)


def _blocks(blocks):
    """Structure-list blocks, each its lines and an empty line after it."""
    return "".join("".join(line + "\n" for line in block) + "\n" for block in blocks)


@localcli_command("network", "ip", "interface", "list")
def ip_interface_list(model, args):
    blocks = []
    for name, fields in vmk_interfaces(model):
        blocks.append([
            name,
            f"   Name: {name}",
            f"   MAC Address: {fields.get('mac', '00:50:56:00:00:00')}",
            "   Enabled: true",
            f"   Portset: {fields.get('portset', 'N/A')}",
            f"   Portgroup: {fields.get('portgroup', 'N/A')}",
            "   Netstack Instance: defaultTcpipStack",
            f"   VDS Name: {fields.get('vds', 'N/A')}",
            f"   VDS UUID: {fields.get('vds_uuid', 'N/A')}",
            f"   VDS Port: {fields.get('vds_port', 'N/A')}",
            f"   VDS Connection: {fields.get('vds_connection', -1)}",
            "   Opaque Network ID: N/A",
            "   Opaque Network Type: N/A",
            "   External ID: N/A",
            f"   MTU: {fields.get('mtu', 1500)}",
            "   TSO MSS: 65535",
            "   RXDispQueue Size: 2",
            f"   Port ID: {fields.get('port_id', 0)}",
        ])
    return _blocks(blocks)


def _switches(model, key):
    entries = network(model).get(key, {})
    return sorted(((n, f) for n, f in entries.items() if f is not None),
                  key=lambda item: _natural(item[0]))


@localcli_command("network", "vswitch", "standard", "list")
def vswitch_standard_list(model, args):
    blocks = []
    for name, fields in _switches(model, "vswitches"):
        blocks.append([
            name,
            f"   Name: {name}",
            "   Class: cswitch",
            f"   Num Ports: {fields.get('ports', 2560)}",
            f"   Used Ports: {fields.get('used_ports', 4)}",
            f"   Configured Ports: {fields.get('configured_ports', 128)}",
            f"   MTU: {fields.get('mtu', 1500)}",
            "   CDP Status: listen",
            "   Beacon Enabled: false",
            "   Beacon Interval: 1",
            "   Beacon Threshold: 3",
            "   Beacon Required By: ",
            f"   Uplinks: {', '.join(fields.get('uplinks', []))}",
            f"   Portgroups: {', '.join(fields.get('portgroups', []))}",
        ])
    return _blocks(blocks)


@localcli_command("network", "vswitch", "dvs", "vmware", "list")
def vswitch_dvs_list(model, args):
    blocks = []
    for name, fields in _switches(model, "dvs"):
        uplinks = fields.get("uplinks", [])
        block = [
            name,
            f"   Name: {name}",
            f"   VDS ID: {fields.get('id', '50 1a 2b 3c 4d 5e 6f 70-81 92 a3 b4 c5 d6 e7 f8')}",
            "   Class: etherswitch",
            f"   Num Ports: {fields.get('ports', 2048)}",
            f"   Used Ports: {fields.get('used_ports', 6)}",
            f"   Configured Ports: {fields.get('configured_ports', 512)}",
            f"   MTU: {fields.get('mtu', 1500)}",
            "   CDP Status: listen",
            "   Beacon Timeout: -1",
            f"   Uplinks: {', '.join(uplinks)}",
            "   VMware Branded: true",
            "   DVPort:",
        ]
        for port, uplink in enumerate(uplinks):
            block += [f"         Client: {uplink}",
                      f"         DVPortgroup ID: {fields.get('uplink_portgroup', 'dvportgroup-11')}",
                      "         In Use: true",
                      f"         Port ID: {port}",
                      ""]
        blocks.append(block[:-1] if uplinks else block)
    return _blocks(blocks)


@localcli_command("network", "ip", "route", "ipv4", "list")
def route_ipv4_list(model, args):
    rows = [[r.get("network", ""), r.get("netmask", ""), r.get("gateway", "0.0.0.0"),
             r.get("interface", ""), r.get("source", "MANUAL")]
            for r in network(model).get("routes", [])]
    return esxcli_table(["Network", "Netmask", "Gateway", "Interface", "Source"], rows)


def _one_line(value):
    return str(value).replace("\n", " ")


@host_file(NIC_RECORDS)
def nic_records(model):
    lines = []
    for name, fields in nics(model):
        lines.append(f"[{name}]")
        values = {
            "link": "Up" if link_is_up(fields) else "Down",
            "duplex": current_duplex(fields),
            "mac": fields.get("mac", "00:00:00:00:00:00"),
            "description": fields.get("description", ""),
            "speed": current_speed(fields),
            "supported_ports": ",".join(fields.get("supported_ports", [])),
            "advertised_modes": ",".join(fields.get("advertised_modes", [])),
            "wake_on": ",".join(fields.get("wake_on", [])),
            "driver": fields.get("driver", ""),
            "driver_version": fields.get("driver_version", ""),
            "firmware": fields.get("firmware", ""),
        }
        for record in ("driver_info", "properties", "statistics"):
            if fields.get(f"{record}_readable", True) is False:
                values[record] = "unreadable"
        lines += [f"{key}={_one_line(value)}" for key, value in values.items()]
        for counter, value in sorted(fields.get("stats", {}).items()):
            if counter not in STAT_OFFSETS:
                raise CommandError(f"Error: unknown NIC counter {counter!r} in the model")
            lines.append(f"stat.0x{STAT_OFFSETS[counter]:02x}={int(value)}")
    return "".join(line + "\n" for line in lines)


def check_nic_addresses(model):
    """Every adapter's PCI handle names a PCI function of the model."""
    for name, fields in nics(model):
        parse_address(nic_address(model, fields))


# ---- control verbs --------------------------------------------------------


def _nic(model, args, what):
    if not args:
        raise ValueError(f"{what} takes an adapter name")
    entry = network(model).get("nics", {}).get(args[0])
    if not isinstance(entry, dict):
        raise ValueError(f"no adapter {args[0]!r} in the model")
    return entry


@model_verb("link")
def verb_link(model, args):
    """link NAME down|up"""
    entry = _nic(model, args, "link")
    if len(args) != 2 or args[1] not in ("down", "up"):
        raise ValueError("link takes NAME down|up")
    entry["link"] = args[1]
    return {"nic": args[0], "link": args[1]}


@model_verb("nic-speed")
def verb_nic_speed(model, args):
    """nic-speed NAME MBPS [full|half]"""
    entry = _nic(model, args, "nic-speed")
    if len(args) not in (2, 3) or (len(args) == 3 and args[2] not in ("full", "half")):
        raise ValueError("nic-speed takes NAME MBPS [full|half]")
    try:
        speed = int(args[1], 0)
    except ValueError:
        raise ValueError(f"speed must be an integer, not {args[1]!r}") from None
    if not 0 <= speed <= 0x7FFFFFFF:
        raise ValueError("speed must be between 0 and 2147483647")
    entry["speed"] = speed
    if len(args) == 3:
        entry["duplex"] = args[2]
    return {"nic": args[0], "speed": speed, "duplex": entry.get("duplex", "full")}


@model_verb("nic-driver-info")
def verb_nic_driver_info(model, args):
    """nic-driver-info NAME readable|unreadable"""
    entry = _nic(model, args, "nic-driver-info")
    if len(args) != 2 or args[1] not in ("readable", "unreadable"):
        raise ValueError("nic-driver-info takes NAME readable|unreadable")
    entry["driver_info_readable"] = args[1] == "readable"
    return {"nic": args[0], "driver_info": args[1]}


@model_verb("nic-counters")
def verb_nic_counters(model, args):
    """nic-counters NAME [AMOUNT]: every counter of the adapter grows by AMOUNT (default 1000)"""
    entry = _nic(model, args, "nic-counters")
    if len(args) > 2:
        raise ValueError("nic-counters takes NAME [AMOUNT]")
    try:
        amount = int(args[1], 0) if len(args) == 2 else 1000
    except ValueError:
        raise ValueError(f"amount must be an integer, not {args[1]!r}") from None
    if amount < 0:
        raise ValueError("amount must not be negative")
    stats = entry.setdefault("stats", {})
    for counter in STAT_OFFSETS:
        stats[counter] = (int(stats.get(counter, 0)) + amount) % (1 << 64)
    return {"nic": args[0], "stats": stats}
