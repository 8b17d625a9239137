"""The platform inventory on the whole stack: the agent's start-up with and
without SMBIOS slot records or a usable SMBIOS device, and zog-inventory's
view of the default model (names, slots, drivers, firmware)."""
import json
import os
import subprocess
from pathlib import Path

import pytest

from zogtest import ENTERPRISE, REPO, agent_path

PCI_FAILED = "zog PCI initialization failed. Some functionality may not exist."
SUPPORTED = "Supported Mark5 server detected."
MODELS = REPO / "sim" / "models"
# A host OS scalar served by the agent itself: it answers while the agent runs.
OS_NAME = f"1.3.6.1.4.1.{ENTERPRISE}.11.2.2.1.0"


def inventory_tool():
    return Path(os.environ.get("ZOG_INVENTORY") or Path(agent_path()).parent / "zog-inventory")


def agent_messages(stack):
    return [e.text for e in stack.syslog() if e.ident == "zoghelpr"]


def assert_serving(stack):
    stack.wait_serving(OS_NAME)
    assert stack.agent_pid() and os.path.exists(f"/proc/{stack.agent_pid()}")


def model_file(directory, name, smbios):
    """A model on top of the default one with its own SMBIOS section."""
    path = Path(directory) / name
    path.write_text(json.dumps({"base": str(MODELS / "default.json"), "smbios": smbios}))
    return str(path)


# ---- the agent's start-up ------------------------------------------------------

@pytest.mark.sanitizer_smoke
def test_default_model_starts_with_a_full_inventory(stack):
    messages = agent_messages(stack)
    assert any(SUPPORTED in m for m in messages)
    assert PCI_FAILED not in messages
    assert_serving(stack)


@pytest.mark.parametrize("name, smbios", [
    pytest.param("no-slots", None, marks=pytest.mark.sanitizer_smoke),
    ("no-device", {"device": {"present": False}}),
    ("no-anchor", {"device": {"anchor": False}}),
    ("cut-short", {"device": {"truncate": 120}}),
])
def test_without_smbios_slots_the_agent_logs_and_keeps_running(stack_factory, tmp_path, name, smbios):
    model = "no-slots.json" if smbios is None else model_file(tmp_path, f"{name}.json", smbios)
    stack = stack_factory(model=model)
    assert PCI_FAILED in agent_messages(stack)
    assert_serving(stack)


# ---- zog-inventory ---------------------------------------------------------------

def run_inventory(host, *sections):
    done = subprocess.run([str(inventory_tool()), *sections], capture_output=True, text=True,
                          errors="replace", env=dict(os.environ, ZOG_HOST_ROOT=str(host.host_root)),
                          timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


def pci_blocks(text):
    """zog-inventory's PCI section: address -> {field: value}."""
    section = ("\n" + text).split("\nPCI inventory (", 1)[1]
    blocks, current = {}, None
    for line in section.splitlines()[1:]:
        if line.startswith("  ") and not line.startswith("    ") and ":" in line.split()[0]:
            current = blocks.setdefault(line.split()[0], {"ids": line.split()[1:3]})
        elif line.startswith("    ") and current is not None:
            key, _, value = line.strip().partition("  ")
            current[key] = value.strip()
    return blocks


@pytest.fixture(scope="module")
def default_inventory(bare_host):
    host = bare_host("default.json")
    return host, run_inventory(host)


def recorded_functions(model_name="default.json"):
    """The model's PCI functions the inventory records: all but bridges and class 0."""
    with open(MODELS / model_name) as f:
        devices = json.load(f)["pci"]["devices"]
    return {d["address"]: d for d in devices.values() if int(str(d["class"]), 16) >> 8 not in (0x00, 0x06)}


def system_slot_at(address, model_name="default.json"):
    """The ID of the model's first system slot at the address's bus and device, or 0."""
    _, bus, rest = address.split(":")
    device = int(rest.split(".")[0], 16)
    with open(MODELS / model_name) as f:
        slots = json.load(f)["smbios"]["slots"]
    for slot in slots:
        if int(slot.get("bus", "0"), 16) == int(bus, 16) and int(slot.get("dev_func", "0"), 16) >> 3 == device \
                and slot.get("bus") not in (None, "0xff"):
            return slot["id"]
    return 0


@pytest.mark.sanitizer_smoke
def test_inventory_lists_every_device_with_names_slot_and_driver(default_inventory):
    _, text = default_inventory
    blocks = pci_blocks(text)
    expected = recorded_functions()
    assert sorted(blocks) == sorted(expected)
    for address, device in expected.items():
        block = blocks[address]
        assert block["product"], address
        assert block["driver"] == (device.get("module") or "None"), address
        assert block["VMkernel name"] == device.get("vmkernel_name", ""), address
        # SMBIOS slots carry the default model's adapters; the slot number is
        # the one localcli describes, or the system slot at the device's bus.
        described = device.get("slot_description", "")
        slot = int(described.rsplit(" ", 1)[1]) if described.startswith("PCI-E Slot") else 0
        slot = system_slot_at(address) or slot
        assert block["slot"].split()[0] == str(slot), address


@pytest.mark.parametrize("address, vendor, product, slot", [
    # VMware's file, after the directories named the vendor only
    ("0000:5e:00.0", "Broadcom / LSI", "MegaRAID SAS 9361-8i (vmware)", "4 (slot type 0xba)"),
    # the later of two default files, by its subsystem line
    ("0000:18:00.2", "Intel Corporation", "Ethernet Network Adapter X710-4 (update)", "1 (slot type 0xba)"),
    # a driver directory, by its subsystem line
    ("0000:3b:00.0", "Broadcom / LSI (lsi_msgpt3)", "SAS9300-8e (lsi_msgpt3)", "2 (slot type 0xba)"),
    # SATA ignores its subsystem line
    ("0000:00:17.0", "Intel Corporation", "C620 Series Chipset Family SATA Controller (AHCI, base)",
     "0 (slot type 0x01)"),
    # the maker's network adapter: the model table names it
    ("0000:04:00.1", "Broadcom Inc. and subsidiaries", "ZQ Ethernet 1Gb 2-port 120i Adapter",
     "0 (slot type 0x01)"),
    # the management processor, from the agent's own file only
    ("0000:02:00.0", "Zog Systems", "Mark5 Management Processor (MPX Host Interface)", "0 (slot type 0x01)"),
    # the maker's 7a10 function (its embedded software RAID) keeps localcli's name
    ("0000:02:00.1", "", "Smart Storage Embedded Software RAID", "0 (slot type 0x01)"),
    # no ID file names it: localcli's name without its "<class>" tag
    ("0000:00:08.1", "Intel Corporation", "Performance counters", "0 (slot type 0x01)"),
])
def test_inventory_names_and_slots(default_inventory, address, vendor, product, slot):
    block = pci_blocks(default_inventory[1])[address]
    assert (block["vendor"], block["product"], block["slot"]) == (vendor, product, slot)


def test_inventory_smbios_and_firmware(default_inventory):
    _, text = default_inventory
    assert "UUID                       36373835-3430-11d0-8041-5a5132303438" in text
    assert "system ID                  ZQ-M5-0001A3" in text
    # the non-printable byte and the index beyond the strings
    assert "UEFI structured name       NIC.LOM.1.1" in text
    assert "UEFI device path           Undefined" in text
    firmware = text.split("\nFirmware inventory (", 1)[1].split("\n\n", 1)[0]
    assert "PCI 3c:00.0  14.32.1010" in firmware
    assert "PCI 04:00.0  1.58" in firmware


def test_inventory_without_slots_takes_slots_from_localcli(bare_host):
    blocks = pci_blocks(run_inventory(bare_host("no-slots.json"), "pci"))
    # localcli lists physical slot 255 and "PCI-E Slot 3" for this adapter
    assert blocks["0000:3c:00.0"]["slot"] == "3 (slot type 0x01)"
    assert blocks["0000:18:00.0"]["slot"] == "1 (slot type 0x01)"


@pytest.mark.parametrize("address, product", [
    # the storage model table names the maker's FC adapter (sub-class 04)
    ("0000:af:00.0", "ZQ SN3210Q 32Gb 1-port Fibre Channel Host Bus Adapter"),
    # names from the host's directories get the maker's mark ...
    ("0000:b0:00.0", "ZQE StorCore RAID Controller"),
    # ... once
    ("0000:b2:00.0", "ZQ StorCore RAID Controller"),
    # names from VMware's file do not
    ("0000:b1:00.0", "Fibre Channel Host Bus Adapter (vmware)"),
])
def test_inventory_names_the_makers_adapters(bare_host, address, product):
    blocks = pci_blocks(run_inventory(bare_host("maker-adapters.json"), "pci"))
    assert blocks[address]["product"] == product
