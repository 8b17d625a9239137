"""The host's network: `localcli network ...` text and the NIC management
library's adapter records, from the model's `network` section.

Line layouts the agent relies on:

* `nic list`: two heading lines, then one adapter per line: name, PCI
  address, driver, admin status, link status, speed, duplex, MAC, MTU,
  description (the MTU is the ninth blank-separated field).
* `ip interface ipv4 get`, `ip interface ipv6 address list`, `ip route ipv4
  list`: two heading lines, then one entry per line.
* `ip interface list`: one block per interface starting with its name at
  the line's start; "   Name:" follows, "   Portset:" three lines after it
  and "   VDS Name:" three lines after that. The agent drops the output's
  first line before it looks for blocks, so the output starts with an empty
  line.
* `vswitch standard list`: one block per switch, the title line first;
  "   Name:" starts it, "   MTU:" five lines later, "   Uplinks:" six lines
  after the MTU; no other line holds "Name:".
* `vswitch dvs vmware list`: one block per switch, the title line first;
  "   MTU:" starts it, "   Name:" next, "   Uplinks:" two lines after the
  name; no other line holds "MTU:".

The adapter records (`/var/run/nicmgmt/adapters`) are what the agent's
NicMgmtCall stand-in reads: one "[name]" line per adapter and "key=value"
lines (see docs/ARCHITECTURE.md).
"""
import re

from ..model_verbs import model_verb
from . import CommandError, host_file, localcli_command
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


def _table(headings, widths, rows):
    def line(cells):
        return "  ".join(str(c).ljust(w) for c, w in zip(cells, widths)).rstrip() + "\n"
    text = line(headings) + line(["-" * w for w in widths])
    return text + "".join(line(row) for row in rows)


@localcli_command("network", "nic", "list")
def nic_list(model, args):
    rows = []
    for name, fields in nics(model):
        rows.append([
            name, nic_address(model, fields), fields.get("driver", ""),
            "Up" if str(fields.get("admin", "up")).lower() == "up" else "Down",
            "Up" if link_is_up(fields) else "Down",
            current_speed(fields), current_duplex(fields), fields.get("mac", "00:00:00:00:00:00"),
            fields.get("mtu", 1500), fields.get("description", ""),
        ])
    return _table(["Name", "PCI Device", "Driver", "Admin Status", "Link Status", "Speed",
                   "Duplex", "MAC Address", "MTU", "Description"],
                  [8, 12, 10, 12, 11, 5, 6, 17, 4, 11], rows)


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
    return _table(["Name", "IPv4 Address", "IPv4 Netmask", "IPv4 Broadcast", "Address Type",
                   "Gateway", "DHCP DNS"], [5, 15, 15, 15, 12, 15, 8], rows)


@localcli_command("network", "ip", "interface", "ipv6", "address", "list")
def ipv6_address_list(model, args):
    rows = []
    for name, fields in vmk_interfaces(model):
        for address in fields.get("ipv6", []):
            rows.append([name, address.get("address", ""), address.get("prefix", 64),
                         address.get("type", "STATIC"), "PREFERRED"])
    return _table(["Interface", "Address", "Netmask", "Type", "Status"],
                  [9, 39, 7, 18, 9], rows)


@localcli_command("network", "ip", "interface", "list")
def ip_interface_list(model, args):
    blocks = []
    for name, fields in vmk_interfaces(model):
        blocks.append("".join(line + "\n" for line in [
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
            f"   MTU: {fields.get('mtu', 1500)}",
            "   TSO MSS: 65535",
            f"   Port ID: {fields.get('port_id', 0)}",
        ]))
    return "\n" + "\n".join(blocks)


def _switches(model, key):
    entries = network(model).get(key, {})
    return sorted(((n, f) for n, f in entries.items() if f is not None),
                  key=lambda item: _natural(item[0]))


@localcli_command("network", "vswitch", "standard", "list")
def vswitch_standard_list(model, args):
    blocks = []
    for name, fields in _switches(model, "vswitches"):
        blocks.append("".join(line + "\n" for line in [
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
        ]))
    return "\n".join(blocks)


@localcli_command("network", "vswitch", "dvs", "vmware", "list")
def vswitch_dvs_list(model, args):
    blocks = []
    for name, fields in _switches(model, "dvs"):
        blocks.append("".join(line + "\n" for line in [
            name,
            f"   VDS ID: {fields.get('id', '50 1a 2b 3c 4d 5e 6f 70-81 92 a3 b4 c5 d6 e7 f8')}",
            "   Class: etherswitch",
            f"   Num Ports: {fields.get('ports', 2048)}",
            f"   Used Ports: {fields.get('used_ports', 6)}",
            f"   Configured Ports: {fields.get('configured_ports', 512)}",
            f"   MTU: {fields.get('mtu', 1500)}",
            f"   Name: {name}",
            "   CDP Status: listen",
            f"   Uplinks: {', '.join(fields.get('uplinks', []))}",
            "   VMware Branded: true",
        ]))
    return "\n".join(blocks)


@localcli_command("network", "ip", "route", "ipv4", "list")
def route_ipv4_list(model, args):
    rows = [[r.get("network", ""), r.get("netmask", ""), r.get("gateway", "0.0.0.0"),
             r.get("interface", ""), r.get("source", "MANUAL")]
            for r in network(model).get("routes", [])]
    return _table(["Network", "Netmask", "Gateway", "Interface", "Source"],
                  [15, 15, 15, 9, 6], rows)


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
