"""`localcli hardware pci list`, one block per PCI function of the model.

The block has the line order of the ESXi release the agent is written for:
the title line, "   Address: ...", then fixed fields; every block has 19
lines after "Device Class" and 5 after "Slot Description", and blocks are
separated by one empty line. Only the "   Address:" line and the first of
the 5 closing lines ("Device Layer Bus Address") hold the word "Address".
"""
import re

from . import CommandError, localcli_command

CLASS_NAMES = {
    0x0104: "RAID bus controller",
    0x0106: "SATA controller",
    0x0107: "Serial Attached SCSI controller",
    0x0108: "Non-Volatile memory controller",
    0x0200: "Ethernet controller",
    0x0300: "VGA compatible controller",
    0x0600: "Host bridge",
    0x0604: "PCI bridge",
    0x0880: "System peripheral",
    0x0c03: "USB controller",
    0x0c04: "Fibre Channel",
    0x0c05: "SMBus",
    0x1101: "Performance counters",
}

_ADDRESS = re.compile(r"^([0-9a-fA-F]{4}):([0-9a-fA-F]{2}):([0-9a-fA-F]{2})\.([0-7])$")


def number(value, what):
    """Model numbers are JSON integers or text in any base Python reads ("0x8086")."""
    if isinstance(value, bool):
        raise CommandError(f"Error: model field {what} is not a number")
    if isinstance(value, int):
        return value
    try:
        return int(str(value), 0)
    except ValueError:
        raise CommandError(f"Error: model field {what} is not a number: {value!r}") from None


def parse_address(text):
    m = _ADDRESS.match(str(text))
    if not m:
        raise CommandError(f"Error: bad PCI address in the model: {text!r}")
    return tuple(int(part, 16) for part in m.groups())


def pci_functions(model):
    """The model's PCI functions as (key, fields), in address order."""
    devices = model.get("pci", {}).get("devices", {})
    if not isinstance(devices, dict):
        raise CommandError("Error: model field pci.devices is not an object")
    return sorted(devices.items(), key=lambda item: parse_address(item[1].get("address", "")))


def _module_ids(functions):
    ids = {}
    for _, dev in functions:
        module = dev.get("module")
        if module and module not in ids:
            ids[module] = 17 + len(ids)
    return ids


def _bdf(address):
    _, bus, dev, fn = parse_address(address)
    return f"{bus}:{dev}:{fn}"


def render_block(key, dev, module_ids):
    address = dev.get("address", "")
    segment, bus, slot, function = parse_address(address)
    klass = number(dev.get("class", 0), f"{key}.class")
    irq = number(dev.get("irq", 255), f"{key}.irq")
    module = dev.get("module") or "None"
    parent = dev.get("parent")
    has_irq = irq != 255
    lines = [
        address,
        f"   Address: {address}",
        f"   Segment: 0x{segment:04x}",
        f"   Bus: 0x{bus:02x}",
        f"   Slot: 0x{slot:02x}",
        f"   Function: 0x{function:x}",
        f"   VMkernel Name: {dev.get('vmkernel_name', '')}",
        f"   Vendor Name: {dev.get('vendor_name', '')}",
        f"   Device Name: {dev.get('device_name', '')}",
        "   Configured Owner: VMkernel",
        "   Current Owner: VMkernel",
        f"   Vendor ID: 0x{number(dev.get('vendor_id', 0), key + '.vendor_id'):04x}",
        f"   Device ID: 0x{number(dev.get('device_id', 0), key + '.device_id'):04x}",
        f"   SubVendor ID: 0x{number(dev.get('subvendor_id', 0), key + '.subvendor_id'):04x}",
        f"   SubDevice ID: 0x{number(dev.get('subdevice_id', 0), key + '.subdevice_id'):04x}",
        f"   Device Class: 0x{klass:04x}",
        # The 19 lines after "Device Class":
        f"   Device Class Name: {dev.get('class_name', CLASS_NAMES.get(klass, 'Unknown'))}",
        f"   Programming Interface: 0x{number(dev.get('prog_if', 0), key + '.prog_if'):02x}",
        f"   Revision ID: 0x{number(dev.get('revision', 0), key + '.revision'):02x}",
        f"   Interrupt Line: 0x{irq & 0xff:02x}",
        f"   IRQ: {irq}",
        f"   Interrupt Vector: 0x{(0x20 + irq) & 0xff if has_irq else 0:02x}",
        f"   PCI Pin: 0x{1 if has_irq else 0:02x}",
        f"   Spawned Bus: 0x{number(dev.get('spawned_bus', 0), key + '.spawned_bus'):02x}",
        f"   Flags: 0x{0x3201 if module != 'None' else 0x3001:04x}",
        f"   Module ID: {module_ids.get(module, -1)}",
        f"   Module Name: {module}",
        "   Chassis: 0",
        f"   Physical Slot: {number(dev.get('physical_slot', 255), key + '.physical_slot')}",
        f"   Slot Description: {dev.get('slot_description', '')}",
        # The 5 lines after "Slot Description":
        f"   Device Layer Bus Address: s{bus << 8 | slot << 3 | function:08x}.{function:02x}",
        f"   Passthru Capable: {'true' if klass >> 8 != 0x06 else 'false'}",
        f"   Parent Device: {'PCI ' + str(segment) + ':' + _bdf(parent) if parent else ''}",
        f"   Dependent Device: PCI {segment}:{bus}:{slot}:{function}",
        f"   Reset Method: {'Function reset' if module != 'None' else 'Link reset'}",
    ]
    return lines


@localcli_command("hardware", "pci", "list")
def hardware_pci_list(model, args):
    if args:
        raise CommandError(f"Error: Invalid option {args[0]}")
    functions = pci_functions(model)
    module_ids = _module_ids(functions)
    blocks = ["\n".join(render_block(key, dev, module_ids)) + "\n" for key, dev in functions]
    return "\n".join(blocks)
