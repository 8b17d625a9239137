"""The host's SMBIOS device, "/vmfs/devices/char/mem/smbios", from the model.

The device's data is an SMBIOS 2.x entry point ("_SM_") followed directly by
the structure table. The encoder is written from the SMBIOS layouts of the
structure types the agent decodes (0, 1, 9, 41 and the maker's OEM types 195,
203, 240), not from the agent's code.

Model section "smbios":

    bios, system                      one record each (types 0, 1)
    slots, onboard_devices            lists (types 9, 41)
    server_system_id                  one record (type 195)
    device_correlations               list (type 203)
    firmware_inventory                list (type 240)
    device                            how the device itself looks (below)

Numbers are JSON integers or text Python reads ("0x18"). A text field is a
string (any characters up to U+00FF, written as single bytes) or
{"index": n}, which stores string index n without adding a string (an index
beyond the strings, or 0). A record may give "smbios_length" to cut its
formatted area short, as older SMBIOS versions do (13 for a type 9 without
bus numbers, 25 or 8 for a type 1).

"device": {"present": false} leaves the device out; "anchor": false spoils
the entry point's anchor; "offset": n puts n zero bytes before the entry
point; "truncate": n cuts the data to n bytes.
"""
import struct
import uuid as uuidlib

from . import host_file
from .pci import number

SMBIOS_DEVICE = "/vmfs/devices/char/mem/smbios"
ENTRY_POINT_LENGTH = 0x1F
TABLE_ADDRESS = 0x000F0000
END_OF_TABLE = 127


class SmbiosModelError(ValueError):
    pass


class Structure:
    """One structure: its formatted area after the header, and its strings."""

    def __init__(self, kind, handle, record):
        self.kind = kind
        self.handle = handle
        self.record = record
        self.body = bytearray()
        self.strings = []

    def byte(self, value):
        self.body += struct.pack("<B", value & 0xFF)

    def word(self, value):
        self.body += struct.pack("<H", value & 0xFFFF)

    def dword(self, value):
        self.body += struct.pack("<I", value & 0xFFFFFFFF)

    def raw(self, data):
        self.body += data

    def text(self, value):
        """A string index byte; the string joins the set."""
        if value is None:
            self.byte(0)
            return
        if isinstance(value, dict):
            self.byte(number(value.get("index", 0), "string index"))
            return
        data = str(value).encode("latin-1")
        if b"\0" in data:
            raise SmbiosModelError(f"SMBIOS string {value!r} holds a NUL")
        if not data:
            self.byte(0)
            return
        self.strings.append(data)
        self.byte(len(self.strings))

    def encode(self):
        length = 4 + len(self.body)
        cut = self.record.get("smbios_length")
        if cut is not None:
            cut = number(cut, "smbios_length")
            if not 4 <= cut <= length:
                raise SmbiosModelError(f"smbios_length {cut} outside 4..{length}")
            length = cut
        out = struct.pack("<BBH", self.kind, length, self.handle) + bytes(self.body[: length - 4])
        if self.strings:
            out += b"".join(s + b"\0" for s in self.strings) + b"\0"
        else:
            out += b"\0\0"
        return out


def _field(record, key, default=0):
    return number(record.get(key, default), key)


def _version_pair(text):
    major, _, minor = str(text or "0.0").partition(".")
    return int(major or 0), int(minor or 0)


def _bios(s, r):
    s.text(r.get("vendor"))
    s.text(r.get("version"))
    s.word(_field(r, "address_segment", 0xF000))
    s.text(r.get("release_date"))
    # ROM size in 64 KiB blocks, less one.
    s.byte(_field(r, "rom_size_kib", 8192) // 64 - 1)
    s.raw(struct.pack("<Q", _field(r, "characteristics", 0x000000000B8B9880)))
    s.byte(_field(r, "extension_1", 0x03))
    s.byte(_field(r, "extension_2", 0x0D))
    for part in (*_version_pair(r.get("bios_release", "2.42")), *_version_pair(r.get("ec_release", "1.10"))):
        s.byte(part)


def _uuid_bytes(r):
    """The 16 UUID bytes. "smbios" order keeps the first three fields little
    endian as SMBIOS 2.6 has it; "network" stores them as written, the way
    some firmware does."""
    value = uuidlib.UUID(str(r.get("uuid", "00000000-0000-0000-0000-000000000000")))
    order = r.get("uuid_order", "smbios")
    if order == "smbios":
        return value.bytes_le
    if order == "network":
        return value.bytes
    raise SmbiosModelError(f"uuid_order must be smbios or network, not {order!r}")


def _system(s, r):
    for key in ("manufacturer", "product_name", "version", "serial_number"):
        s.text(r.get(key))
    s.raw(_uuid_bytes(r))
    s.byte(_field(r, "wakeup_type", 6))
    s.text(r.get("sku"))
    s.text(r.get("family"))


def _slot(s, r):
    s.text(r.get("designation"))
    s.byte(_field(r, "type", 0xB6))
    s.byte(_field(r, "bus_width", 0x0D))
    s.byte(_field(r, "usage", 4))
    s.byte(_field(r, "length", 4))
    s.word(_field(r, "id"))
    s.byte(_field(r, "characteristics_1", 0x0C))
    s.byte(_field(r, "characteristics_2", 0x01))
    s.word(_field(r, "segment", 0))
    s.byte(_field(r, "bus", 0xFF))
    s.byte(_field(r, "dev_func", 0xFF))


def _onboard(s, r):
    s.text(r.get("designation"))
    s.byte((0x80 if r.get("enabled", True) else 0) | _field(r, "device_type", 5) & 0x7F)
    s.byte(_field(r, "instance", 1))
    s.word(_field(r, "segment", 0))
    s.byte(_field(r, "bus"))
    s.byte(_field(r, "dev_func"))


def _server_system_id(s, r):
    s.text(r.get("id"))


def _correlation(s, r):
    s.word(_field(r, "device_handle"))
    s.word(_field(r, "smbus_handle", 0xFFFE))
    for key in ("vendor_id", "device_id", "subvendor_id", "subdevice_id"):
        s.word(_field(r, key))
    s.byte(_field(r, "class"))
    s.byte(_field(r, "subclass"))
    s.word(_field(r, "parent_handle", 0xFFFF))
    s.word(_field(r, "flags", 0))
    for key in ("device_type", "location", "instance", "sub_instance", "bay", "enclosure"):
        s.byte(_field(r, key))
    for key in ("uefi_device_path", "uefi_structured_name", "uefi_device_name", "uefi_device_location"):
        s.text(r.get(key))
    s.word(_field(r, "slot_handle", 0xFFFF))


def _firmware(s, r):
    s.word(_field(r, "device_handle"))
    s.dword(_field(r, "version"))
    s.text(r.get("version_text"))


# section, structure type, encoder, first handle; in table order.
_SECTIONS = [
    ("bios", 0, _bios, 0x0000),
    ("system", 1, _system, 0x0100),
    ("server_system_id", 195, _server_system_id, 0xC300),
    ("slots", 9, _slot, 0x0900),
    ("onboard_devices", 41, _onboard, 0x2900),
    ("device_correlations", 203, _correlation, 0xCB00),
    ("firmware_inventory", 240, _firmware, 0xF000),
]


def _records(section, value):
    if value is None:
        return []
    if isinstance(value, dict):
        return [value]
    if isinstance(value, list) and all(isinstance(r, dict) for r in value):
        return value
    raise SmbiosModelError(f"smbios.{section} must be an object or a list of objects")


def structure_table(smbios):
    """(table bytes, number of structures, largest structure)."""
    encoded = []
    for section, kind, encoder, first_handle in _SECTIONS:
        for i, record in enumerate(_records(section, smbios.get(section))):
            structure = Structure(kind, _field(record, "handle", first_handle + i), record)
            encoder(structure, record)
            encoded.append(structure.encode())
    encoded.append(Structure(END_OF_TABLE, 0xFEFF, {}).encode())
    return b"".join(encoded), len(encoded), max(len(e) for e in encoded)


def _checksum(data):
    return (-sum(data)) & 0xFF


def entry_point(table_length, count, largest):
    ep = bytearray(ENTRY_POINT_LENGTH)
    ep[0:4] = b"_SM_"
    ep[5] = ENTRY_POINT_LENGTH
    ep[6], ep[7] = 2, 8  # SMBIOS 2.8
    struct.pack_into("<H", ep, 8, largest)
    ep[0x10:0x15] = b"_DMI_"
    struct.pack_into("<HIH", ep, 0x16, table_length, TABLE_ADDRESS, count)
    ep[0x1E] = 0x28
    ep[0x15] = _checksum(ep[0x10:0x1F])
    ep[4] = _checksum(ep)
    return bytes(ep)


def render_smbios(model):
    """The device's bytes, or None when the model has no SMBIOS device."""
    smbios = model.get("smbios")
    if smbios is None:
        return None
    if not isinstance(smbios, dict):
        raise SmbiosModelError("smbios must be an object")
    device = smbios.get("device", {})
    if not device.get("present", True):
        return None
    table, count, largest = structure_table(smbios)
    ep = entry_point(len(table), count, largest)
    if not device.get("anchor", True):
        ep = b"_XX_" + ep[4:]
    data = bytes(_field(device, "offset", 0)) + ep + table
    if device.get("truncate") is not None:
        data = data[: _field(device, "truncate")]
    return data


@host_file(SMBIOS_DEVICE)
def smbios_device(model):
    return render_smbios(model)
