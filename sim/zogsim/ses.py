"""The enclosure services (SES) target of a storage box, behind its
expander's virtual phy.

It answers INQUIRY (peripheral type 0Dh), TEST UNIT READY, REQUEST SENSE
and RECEIVE DIAGNOSTIC RESULTS with the SES diagnostic pages 00h
(supported pages), 01h (configuration), 02h (enclosure status), 07h
(element descriptors) and 0Ah (additional element status), plus the
maker's bay request (opcode 26h, the bay in byte 2: 16 bytes, the drive's
two vendor values in bytes 2 and 12).

The box is an expander's `enclosure` entry of the model:

    "enclosure": {"sas_address": "...", "virtual_phy": 24,
                  "vendor": "ZQ", "product": "...", "revision": "0112",
                  "serial": "...", "bays": 12, "bay_states": false,
                  "elements": {"array_device_slot": {"3": "critical"}}}

Bay N is the expander's phy N-1; what sits on it is the controller's drive
whose `expander` and `phy` name it. `bay_states` sets bit 2 of INQUIRY byte
54 (the box reports a per-bay state through its slot elements).
`elements` overrides an element's status (by element type and 1-based
element number): ok, critical, noncritical, unrecoverable, not-installed,
unknown. A slot's status otherwise follows its bay: OK with a drive,
not installed without.

The element types, in configuration order, and their counts are fixed
(`ELEMENT_TYPES`); the additional element status page carries one
descriptor per array device slot (EIP set, SAS, its slot number), one for
the SAS expander element and one for the enclosure controller.
"""
import struct

from . import disks
from . import passthrough as pt

RECEIVE_DIAGNOSTIC_RESULTS = 0x1C
SEND_DIAGNOSTIC = 0x1D
MAKER_BAY_REQUEST = 0x26
MAKER_BAY_DATA = 16

PAGE_SUPPORTED, PAGE_CONFIGURATION, PAGE_STATUS = 0x00, 0x01, 0x02
PAGE_ELEMENT_DESCRIPTORS, PAGE_ADDITIONAL_STATUS = 0x07, 0x0A
PAGES = (PAGE_SUPPORTED, PAGE_CONFIGURATION, PAGE_STATUS, PAGE_ELEMENT_DESCRIPTORS,
         PAGE_ADDITIONAL_STATUS)

POWER_SUPPLY, COOLING, TEMPERATURE_SENSOR = 0x02, 0x03, 0x04
ESCE, ENCLOSURE, ARRAY_DEVICE_SLOT, SAS_EXPANDER = 0x07, 0x0E, 0x17, 0x18

# (type code, model name, count or None for the box's bays, descriptor text)
ELEMENT_TYPES = (
    (POWER_SUPPLY, "power_supply", 2, "Power Supply"),
    (COOLING, "cooling", 4, "Cooling"),
    (SAS_EXPANDER, "sas_expander", 1, "SAS Expander"),
    (ARRAY_DEVICE_SLOT, "array_device_slot", None, "Drive Slot"),
    (TEMPERATURE_SENSOR, "temperature_sensor", 2, "Temperature"),
    (ESCE, "esce", 1, "Enclosure Controller"),
    (ENCLOSURE, "enclosure", 1, "Enclosure"),
)
ELEMENT_NAMES = tuple(name for _, name, _, _ in ELEMENT_TYPES)

STATUS_UNSUPPORTED, STATUS_OK, STATUS_CRITICAL, STATUS_NONCRITICAL = 0, 1, 2, 3
STATUS_UNRECOVERABLE, STATUS_NOT_INSTALLED, STATUS_UNKNOWN = 4, 5, 6
STATUS_CODES = {"ok": STATUS_OK, "critical": STATUS_CRITICAL, "noncritical": STATUS_NONCRITICAL,
                "unrecoverable": STATUS_UNRECOVERABLE, "not-installed": STATUS_NOT_INSTALLED,
                "unknown": STATUS_UNKNOWN}
# Enclosure status page byte 1: the summary bits.
SUMMARY_BITS = {STATUS_UNRECOVERABLE: 0x01, STATUS_CRITICAL: 0x02, STATUS_NONCRITICAL: 0x04}
FAIL = 0x40            # byte 3 of power supply and cooling elements, byte 1 of sensors
REQUESTED_ON = 0x20    # byte 3 of power supply and cooling elements
FAN_SPEED_CODE = 3     # byte 3 bits 2:0 of a cooling element: its speed step
FAULT_SENSED = 0x40    # byte 3 of an array device slot element
SLOT_OK = 0x80         # byte 1 of an array device slot element

PROTOCOL_SAS = 0x6
EIP = 0x10
DESCRIPTOR_DEVICE_SLOT, DESCRIPTOR_EXPANDER = 0x00, 0x40
PHY_DESCRIPTOR = 28
END_DEVICE_TYPE = 0x10        # phy descriptor byte 0, bits 6:4 = 1
SSP_INITIATOR = 0x08
VENDOR_SPECIFIC_INQUIRY = 96  # standard INQUIRY with the vendor-specific bytes 36-95
PER_BAY_STATE = 0x04          # INQUIRY byte 54

GENERATION = 1
FAN_RPM, TEMPERATURE_C = 5200, 27


def _number(value, default=0):
    return disks._number(value, default)


def _ascii(value, length):
    return str(value).encode("ascii", "replace").ljust(length)[:length]


def _address(text):
    try:
        raw = bytes.fromhex(str(text))
    except ValueError:
        raw = b""
    return raw.rjust(8, b"\0")[-8:]


class SesTarget(disks.ScsiFront):
    """The box's SES target; `box()` gives (expander entry, enclosure entry,
    {bay number: drive or None}) as the live model stands, each drive with
    `address`, `sata` and `entry` (csmi.Drive)."""

    peripheral_type = 0x0D

    def __init__(self, box):
        self.box = box

    # ---- identity ----

    def standard_inquiry(self):
        _, enclosure, _ = self.box()
        data = bytearray(VENDOR_SPECIFIC_INQUIRY)
        data[0:8] = bytes([self.peripheral_type, 0, 0x06, 0x02, VENDOR_SPECIFIC_INQUIRY - 5,
                           0, 0x40, 0x02])   # ENCSERV, CMDQUE
        data[8:16] = _ascii(enclosure.get("vendor", ""), 8)
        data[16:32] = _ascii(enclosure.get("product", ""), 16)
        data[32:36] = _ascii(enclosure.get("revision", ""), 4)
        if enclosure.get("bay_states"):
            data[54] |= PER_BAY_STATE
        return bytes(data)

    def unit_serial(self):
        return str(self.box()[1].get("serial", ""))

    def more_vpd_pages(self):
        naa = _address(self.box()[1].get("sas_address", ""))
        return {0x83: bytes([0x61, 0x93, 0, 8]) + naa}   # SAS, target port, NAA

    def commands(self):
        commands = super().commands()
        commands.pop(disks.READ_CAPACITY_10)
        commands.pop(disks.SERVICE_ACTION_IN_16)
        commands[RECEIVE_DIAGNOSTIC_RESULTS] = self._receive_diagnostic
        commands[SEND_DIAGNOSTIC] = self._send_diagnostic
        commands[MAKER_BAY_REQUEST] = self._maker_bay_request
        return commands

    # ---- the element list ----

    def _types(self):
        """[(type code, model name, count, text)] with the box's bay count."""
        bays = _number(self.box()[1].get("bays", 0))
        return [(code, name, bays if count is None else count, text)
                for code, name, count, text in ELEMENT_TYPES]

    def _status_code(self, name, number, default):
        overrides = (self.box()[1].get("elements") or {}).get(name) or {}
        value = overrides.get(str(number))
        return STATUS_CODES.get(value, default) if value is not None else default

    def _element(self, name, number, bays):
        """The 4-byte status element of element `number` (1-based) of type `name`."""
        if name == "array_device_slot":
            drive = bays.get(number)
            code = self._status_code(name, number, STATUS_OK if drive else STATUS_NOT_INSTALLED)
            fault = FAULT_SENSED if code in (STATUS_CRITICAL, STATUS_UNRECOVERABLE) else 0
            return bytes([code, SLOT_OK if code == STATUS_OK else 0, 0, fault])
        code = self._status_code(name, number, STATUS_OK)
        failed = code in (STATUS_CRITICAL, STATUS_UNRECOVERABLE)
        if name == "power_supply":
            return bytes([code, 0, 0, REQUESTED_ON | (FAIL if failed else 0)])
        if name == "cooling":
            speed = 0 if failed else FAN_RPM // 10
            return bytes([code, speed >> 8 & 0x07, speed & 0xFF,
                          REQUESTED_ON | (FAIL if failed else FAN_SPEED_CODE)])
        if name == "temperature_sensor":
            return bytes([code, FAIL if failed else 0, TEMPERATURE_C + 20, 0])
        return bytes([code, 0, 0, 0])

    # ---- the pages ----

    def _page(self, code, body, second_byte=0):
        return bytes([code, second_byte]) + struct.pack(">H", len(body)) + body

    def page(self, code):
        """The diagnostic page `code`, or None when the box has no such page."""
        expander, enclosure, bays = self.box()
        generation = struct.pack(">I", GENERATION)
        types = self._types()
        if code == PAGE_SUPPORTED:
            return self._page(code, bytes(PAGES))
        if code == PAGE_CONFIGURATION:
            descriptor = (_address(enclosure.get("sas_address", "")) +
                          _ascii(enclosure.get("vendor", ""), 8) +
                          _ascii(enclosure.get("product", ""), 16) +
                          _ascii(enclosure.get("revision", ""), 4))
            body = generation + bytes([0x11, 0, len(types), len(descriptor)]) + descriptor
            body += b"".join(bytes([t, count, 0, len(text)]) for t, _, count, text in types)
            body += b"".join(text.encode() for _, _, _, text in types)
            return self._page(code, body)
        if code == PAGE_STATUS:
            elements, worst = b"", set()
            for _, name, count, _ in types:
                individual = [self._element(name, n, bays) for n in range(1, count + 1)]
                worst.update(e[0] for e in individual)
                elements += bytes([STATUS_UNSUPPORTED, 0, 0, 0]) + b"".join(individual)
            summary = 0
            for status, bit in SUMMARY_BITS.items():
                if status in worst:
                    summary |= bit
            return self._page(code, generation + elements, summary)
        if code == PAGE_ELEMENT_DESCRIPTORS:
            body = generation
            for _, _, count, text in types:
                body += bytes(4)    # the overall element's descriptor: no text
                for n in range(1, count + 1):
                    label = f"{text} {n}".encode()
                    body += bytes(2) + struct.pack(">H", len(label)) + label
            return self._page(code, body)
        if code == PAGE_ADDITIONAL_STATUS:
            return self._page(code, generation + self._additional(expander, enclosure, bays, types))
        return None

    def _additional(self, expander, enclosure, bays, types):
        descriptors, index = b"", 0
        for _, name, count, _ in types:
            for n in range(1, count + 1):
                if name == "array_device_slot":
                    descriptors += self._slot_descriptor(index, n, bays.get(n), expander)
                elif name == "sas_expander":
                    descriptors += self._expander_descriptor(index, expander)
                elif name == "esce":
                    descriptors += self._controller_descriptor(index, enclosure)
                index += 1
        return descriptors

    @staticmethod
    def _descriptor(index, info):
        return bytes([EIP | PROTOCOL_SAS, 2 + len(info), 0, index]) + info

    def _slot_descriptor(self, index, bay, drive, expander):
        phy = bytearray(PHY_DESCRIPTOR)
        if drive is not None:
            phy[0] = END_DEVICE_TYPE
            phy[3] = disks_protocol(drive)
            phy[4:12] = _address(expander.get("sas_address", ""))
            phy[12:20] = drive.address
            phy[20] = 0
        info = bytes([1, DESCRIPTOR_DEVICE_SLOT, 0, bay]) + bytes(phy)
        return self._descriptor(index, info)

    def _expander_descriptor(self, index, expander):
        phys = _number(expander.get("phys", 0))
        info = bytes([phys, DESCRIPTOR_EXPANDER, 0, 0]) + _address(expander.get("sas_address", ""))
        info += b"".join(bytes([0xFF, 0xFF]) for _ in range(phys))   # no connector, no element
        return self._descriptor(index, info)

    def _controller_descriptor(self, index, enclosure):
        """The enclosure controller's one phy: the expander's virtual phy to this target."""
        phy = bytes([_number(enclosure.get("virtual_phy", 0)), 0, 0xFF, 0xFF]) + \
            _address(enclosure.get("sas_address", ""))
        return self._descriptor(index, bytes([1, DESCRIPTOR_EXPANDER, 0, 0]) + phy)

    # ---- commands ----

    def _receive_diagnostic(self, cdb, out, n):
        if len(cdb) != 6:
            return pt.invalid_field_in_cdb()
        code = cdb[2] if cdb[1] & 0x01 else PAGE_SUPPORTED
        page = self.page(code)
        if page is None:
            return pt.invalid_field_in_cdb()
        allocation = struct.unpack_from(">H", cdb, 3)[0]
        return pt.ScsiReply(data=page[:min(allocation, n)])

    def _send_diagnostic(self, cdb, out, n):
        # Control pages are taken and change nothing the box reports.
        return pt.ScsiReply()

    def _maker_bay_request(self, cdb, out, n):
        if len(cdb) != 10:
            return pt.invalid_field_in_cdb()
        drive = self.box()[2].get(cdb[2])
        if drive is None:
            return pt.invalid_field_in_cdb()
        values = drive.entry.get("vendor_values") or [0, 0]
        data = bytearray(MAKER_BAY_DATA)
        data[2], data[12] = _number(values[0]) & 0xFF, _number(values[1]) & 0xFF
        return pt.ScsiReply(data=bytes(data[:min(struct.unpack_from(">H", cdb, 7)[0], n)]))


def disks_protocol(drive):
    """A drive's target protocol bits: SATA device or SSP target."""
    return 0x01 if drive.sata else 0x08


class TapeTarget(disks.ScsiDisk):
    """A sequential-access device (a tape drive) from an expander's
    `devices` entry: INQUIRY (type 01h, removable), VPD 80h, TEST UNIT READY,
    REQUEST SENSE; no capacity."""

    def __init__(self, device):
        super().__init__(device, peripheral_type=0x01, removable=True)
