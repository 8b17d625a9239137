"""`localcli storage core adapter list`: the host's storage adapters (vmhbaN).

The adapters are the PCI functions of the model whose VMkernel name is a
vmhba, plus the adapters without a PCI function of their own (the USB
storage adapter, software iSCSI). The model's `storage.adapters` object,
keyed by adapter name, adds or overrides fields:

    "vmhba3":  {"link_state": "link-up", "uid": "fc.2000...:2100..."}
    "vmhba32": {"driver": "vmkusb", "uid": "usb.vmhba32", "description": "() USB"}

`driver` defaults to the PCI function's module, `link_state` to "link-n/a",
`uid` to "<transport>.<name>" by the function's class, `capabilities` to
empty and `description` to "(<PCI address>) <vendor> <device>". An entry
set to null hides an adapter.

A subsystem whose own model section decides an adapter's fields (the FC
ports' link state and WWNs, the software iSCSI adapter) registers a
function with `@adapter_fields`: it takes the model and returns
{adapter name: fields}, applied over the PCI defaults and under the
`storage.adapters` entries.

The layout is ESXi's list table (esxcli_table):

    HBA Name  Driver    Link State  UID          Capabilities  Description
    --------  --------  ----------  -----------  ------------  -----------...
    vmhba0    vmw_ahci  link-n/a    sata.vmhba0                (0000:00:17.0) Intel ...
"""
import re

from . import localcli_command
from .esxcli_table import esxcli_table

HEADINGS = ["HBA Name", "Driver", "Link State", "UID", "Capabilities", "Description"]

# PCI class (base and sub-class) -> the transport word of the default UID.
TRANSPORT_BY_CLASS = {
    0x0101: "ide", 0x0106: "sata", 0x0107: "sas", 0x0104: "sas", 0x0100: "pscsi",
    0x0c04: "fc", 0x0108: "pcie",
}


# functions model -> {adapter name: fields}, from the subsystems' renderers
ADAPTER_FIELDS = []


def adapter_fields(provider):
    ADAPTER_FIELDS.append(provider)
    return provider


def _natural(name):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", name)]


def _pci_adapters(model):
    adapters = {}
    for device in model.get("pci", {}).get("devices", {}).values():
        name = device.get("vmkernel_name", "")
        if not name.startswith("vmhba"):
            continue
        klass = int(str(device.get("class", "0")), 16)
        address = device.get("address", "0000:00:00.0")
        vendor, product = device.get("vendor_name", ""), device.get("device_name", "")
        adapters[name] = {
            "driver": device.get("module", ""),
            "link_state": "link-n/a",
            "uid": f"{TRANSPORT_BY_CLASS.get(klass, 'unknown')}.{name}",
            "capabilities": "",
            "description": f"({address}) {vendor} {product}".rstrip(),
        }
    return adapters


def storage_adapters(model):
    """Every adapter as (name, fields), in ESXi's vmhba order."""
    adapters = _pci_adapters(model)
    overrides = {}
    for source in [provider(model) for provider in ADAPTER_FIELDS] + \
            [model.get("storage", {}).get("adapters", {})]:
        for name, fields in source.items():
            known = overrides.get(name)
            overrides[name] = None if fields is None else {**(known or {}), **fields}
    for name, fields in overrides.items():
        if fields is None:
            adapters.pop(name, None)
            continue
        merged = {"driver": "", "link_state": "link-n/a", "uid": f"unknown.{name}",
                  "capabilities": "", "description": ""}
        merged.update(adapters.get(name, {}))
        merged.update(fields)
        adapters[name] = merged
    return sorted(adapters.items(), key=lambda item: _natural(item[0]))


@localcli_command("storage", "core", "adapter", "list")
def adapter_list(model, args):
    rows = [[name, f["driver"], f["link_state"], f["uid"], f["capabilities"], f["description"]]
            for name, f in storage_adapters(model)]
    return esxcli_table(HEADINGS, rows)
