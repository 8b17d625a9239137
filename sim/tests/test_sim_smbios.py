"""The virtual host's SMBIOS device and PCI ID files, as rendered from a model."""
import struct

import pytest

import simtest  # noqa: F401  (import paths)
from zogsim.model import load_model
from zogsim.renderers import HOST_FILES, load_all, pci_ids, smbios

MODELS = simtest.SIM / "models"


def walk(table):
    """(type, formatted length, handle, formatted bytes, strings) per structure."""
    out, pos = [], 0
    while pos < len(table):
        kind, length, handle = struct.unpack_from("<BBH", table, pos)
        end = table.index(b"\0\0", pos + length) + 2
        strings = [s for s in table[pos + length:end].split(b"\0") if s]
        out.append((kind, length, handle, table[pos:pos + length], strings))
        pos = end
    return out


def entry_point_and_table(data):
    assert data[:4] == b"_SM_"
    length = data[5]
    table_length, _, count = struct.unpack_from("<HIH", data, 0x16)
    return data[:length], data[length:length + table_length], count


def test_default_device_is_a_valid_smbios_2_table():
    data = smbios.render_smbios(load_model(MODELS / "default.json"))
    ep, table, count = entry_point_and_table(data)
    assert len(ep) == 0x1F and sum(ep) % 256 == 0 and sum(ep[0x10:]) % 256 == 0
    assert ep[0x10:0x15] == b"_DMI_"
    assert len(data) == len(ep) + len(table)
    structures = walk(table)
    assert len(structures) == count
    kinds = [s[0] for s in structures]
    for kind in (0, 1, 9, 41, 195, 203, 240):
        assert kind in kinds
    assert kinds[-1] == 127
    slots = [s for s in structures if s[0] == 9]
    assert {s[1] for s in slots} == {17, 13}, "slots with and without bus numbers"
    assert any(s[3][15] == 0xFF and s[3][16] == 0xFF for s in slots if s[1] == 17)


def test_strings_indexes_and_short_structures():
    table, _, _ = smbios.structure_table({
        "system": {"manufacturer": "Zog\u0007Systems", "product_name": {"index": 9}, "version": "caf\u00e9",
                   "smbios_length": 8},
        "slots": [{"designation": "PCI-E Slot 8", "id": 8, "smbios_length": 13}],
    })
    system, slot, end = walk(table)
    assert system[1] == 8 and system[3][4:8] == bytes([1, 9, 2, 0])
    assert system[4] == [b"Zog\x07Systems", b"caf\xe9"]
    assert slot[1] == 13 and struct.unpack_from("<H", slot[3], 9)[0] == 8
    assert end[0] == 127


def test_uuid_byte_order():
    text = "36373835-3430-11d0-8041-5a5132303438"
    for order, stored in (("smbios", "353837363034d011"), ("network", "36373835343011d0")):
        table, _, _ = smbios.structure_table({"system": {"uuid": text, "uuid_order": order}})
        assert walk(table)[0][3][8:24].hex() == stored + "80415a5132303438", order


@pytest.mark.parametrize("device, check", [
    ({"present": False}, lambda data: data is None),
    ({"anchor": False}, lambda data: data[:4] == b"_XX_"),
    ({"offset": 16}, lambda data: data[:16] == bytes(16) and data[16:20] == b"_SM_"),
    ({"truncate": 20}, lambda data: len(data) == 20),
])
def test_device_faults(device, check):
    model = load_model(MODELS / "default.json")
    model["smbios"]["device"] = device
    assert check(smbios.render_smbios(model))


def test_bad_models_are_refused():
    for record in ({"manufacturer": "a\0b"}, {"uuid_order": "sideways"}, {"smbios_length": 40}):
        with pytest.raises(smbios.SmbiosModelError):
            smbios.structure_table({"system": record})


def test_host_files():
    load_all()
    default = load_model(MODELS / "default.json")
    assert smbios.SMBIOS_DEVICE in HOST_FILES
    assert not [s for s in walk(entry_point_and_table(
        HOST_FILES[smbios.SMBIOS_DEVICE](load_model(MODELS / "no-slots.json")))[1]) if s[0] == 9]
    files = pci_ids.id_files()
    assert pci_ids.VMWARE_PCI_IDS in files
    for directory in pci_ids.ID_DIRECTORIES:
        assert len([f for f in files if f.startswith(directory + "/")]) >= 2
    for path in files:
        assert HOST_FILES[path](default).startswith(b"#")
        assert HOST_FILES[path](dict(default, pci_ids={"present": False})) is None
