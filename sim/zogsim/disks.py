"""Emulated disks, answering command blocks from the host model.

Three layers, none of them tied to a transport:

* `AtaDisk` is the ATA device itself: a register-level command (`AtaCommand`,
  what an H2D register FIS or ATA PASS-THROUGH carries) in, its registers
  and data (`AtaResult`) out. IDENTIFY DEVICE, SMART (read data and
  thresholds, read log, return status, enable), READ LOG EXT / DMA EXT
  (the GP log directory, Device Statistics, SCT status), CHECK POWER MODE;
  anything else is aborted, as a drive aborts what it does not implement.
* `SatDisk` is the SCSI face of an ATA disk as a SCSI/ATA translation
  presents it: INQUIRY with VPD pages 00h, 80h, 83h, 89h and B1h, READ
  CAPACITY, TEST UNIT READY, REQUEST SENSE, and ATA PASS-THROUGH (12) and
  (16). A pass-through with CK_COND set that the drive completes returns
  the ATA registers in sense data (`SENSE_LAYOUTS`): `descriptor`,
  descriptor-format sense (72h, RECOVERED ERROR, ASC/ASCQ 00h/1Dh) with
  the ATA Status Return descriptor (09h) at byte 8, as Linux's libata and
  a controller's translation return it; `esxi`, an 18-byte fixed-format
  header (70h, RECOVERED ERROR, ASC/ASCQ 00h/1Dh, empty information
  fields) followed by that descriptor at byte 18; `fixed`, fixed-format
  sense with the registers in its information and command-specific
  information fields. A command the drive aborts ends in fixed-format
  sense (ABORTED COMMAND) carrying the registers in those fields, whatever
  the layout. `EsxiSatDisk`, the face of an ESXi disk node, answers in
  the layout the device entry's `sense_layout` names, ESXi's by default.
* `ScsiDisk` is a plain SCSI logical unit (a SAS drive, a USB stick, a
  CD-ROM, an NVMe namespace behind ESXi's translation): INQUIRY with VPD
  00h and 80h, READ CAPACITY, TEST UNIT READY, REQUEST SENSE and LOG SENSE
  pages 00h, 0Dh (temperature) and 2Fh (informational exceptions).

Every SCSI front answers `scsi_command(cdb, data_out, data_in_length)` with a
`passthrough.ScsiReply`; what it does not know ends in CHECK CONDITION,
ILLEGAL REQUEST (invalid operation code or invalid field in CDB). The
targets read their model entry at every command, so a `zog-sim ctl` change
shows at the next command.

Reaching a disk through another transport: build the target from the
model's device entry with `disk_target(device)` and hand it the command
blocks the transport carries (CSMI SSP pass-through: `scsi_command`;
STP/SATA pass-through: `AtaDisk(device).execute(AtaCommand...)`). The disk
nodes under /vmfs/devices/disks/ (and /vmfs/devices/cdrom/) are `DiskNode`s
on the device server.
"""
import errno
import struct
from dataclasses import dataclass

from . import passthrough as pt

# ---- ATA ------------------------------------------------------------------------

ATA_IDENTIFY_DEVICE = 0xEC
ATA_SMART = 0xB0
ATA_READ_LOG_EXT = 0x2F
ATA_READ_LOG_DMA_EXT = 0x47
ATA_CHECK_POWER_MODE = 0xE5

SMART_READ_DATA = 0xD0
SMART_READ_THRESHOLDS = 0xD1
SMART_READ_LOG = 0xD5
SMART_WRITE_LOG = 0xD6
SMART_ENABLE_OPERATIONS = 0xD8
SMART_RETURN_STATUS = 0xDA
SMART_KEY_MID, SMART_KEY_HIGH = 0x4F, 0xC2
SMART_EXCEEDED_MID, SMART_EXCEEDED_HIGH = 0xF4, 0x2C

# SCSI sense key of a command the drive aborted.
ABORTED_COMMAND = 0x0B

STATUS_DRDY = 0x40
STATUS_DSC = 0x10
STATUS_ERR = 0x01
ERROR_ABRT = 0x04

LOG_DIRECTORY = 0x00
LOG_DEVICE_STATISTICS = 0x04
LOG_SCT_STATUS = 0xE0   # read: SCT status; written: an SCT command
LOG_SCT_DATA = 0xE1     # an SCT command's data
LOG_VENDOR_WEAR = 0xB6  # the maker's SSD wear log (the `wear_log` of a drive)
SECTOR = 512

# SCT commands (action, function) the drive carries out.
SCT_ERROR_RECOVERY_CONTROL = 3
SCT_DATA_TABLE = 5
SCT_TEMPERATURE_HISTORY_TABLE = 2
SCT_HISTORY_ENTRIES = 128

# Device Statistics flags in the top byte of each 64-bit entry.
STAT_SUPPORTED, STAT_VALID, STAT_NORMALIZED = 0x80, 0x40, 0x20


@dataclass
class AtaCommand:
    command: int
    features: int = 0
    count: int = 0
    lba: int = 0        # 48 bits: low, mid, high, then the previous (ext) bytes
    device: int = 0
    data_out: bytes = b""


@dataclass
class AtaResult:
    status: int = STATUS_DRDY | STATUS_DSC
    error: int = 0
    count: int = 0
    lba: int = 0
    device: int = 0
    data: bytes = b""

    @property
    def failed(self):
        return bool(self.status & STATUS_ERR)


def aborted():
    return AtaResult(status=STATUS_DRDY | STATUS_ERR, error=ERROR_ABRT)


def ata_string(text, length):
    """An ATA string field: blank-padded, two characters per word, the first in the high byte."""
    raw = text.encode("ascii", "replace").ljust(length)[:length]
    return b"".join(raw[i + 1:i + 2] + raw[i:i + 1] for i in range(0, length, 2))


def with_checksum(block, checksum_at=511, signature=None):
    """A 512-byte structure whose last byte makes the byte sum 0 (after an optional signature)."""
    block = bytearray(block)
    if signature is not None:
        block[checksum_at - 1] = signature
    block[checksum_at] = (-sum(block[:checksum_at])) & 0xFF
    return bytes(block)


def revision_of(firmware):
    """The four characters a SCSI/ATA translation shows as the product revision."""
    return firmware.strip()[-4:]


WEAR_PAGE_LENGTH = 128
VENDOR_WEAR_PAGE = 0x36


def vendor_wear_page(wear):
    """The maker's SSD wear page, the same 128 bytes as a SAS drive's LOG SENSE
    page 36h and a SATA drive's log B6h: worn-out flag (byte 14 bit 3), usage
    hours (bytes 18-19) and wear used in hundredths of a per cent (bytes
    26-27), both big-endian, and the layout's version text at bytes 64-67.
    `wear`: usage_hours, used, worn_out, version (default "ZQ03")."""
    page = bytearray(WEAR_PAGE_LENGTH)
    page[0] = VENDOR_WEAR_PAGE
    struct.pack_into(">H", page, 2, WEAR_PAGE_LENGTH - 4)
    page[14] = 0x08 if wear.get("worn_out") else 0
    struct.pack_into(">H", page, 18, _number(wear.get("usage_hours", 0)) & 0xFFFF)
    struct.pack_into(">H", page, 26, _number(wear.get("used", 0)) & 0xFFFF)
    page[64:68] = str(wear.get("version", "ZQ03")).encode("ascii", "replace").ljust(4)[:4]
    return bytes(page)


def as_lookup(device):
    """A device entry, or a function returning the live one, as a function."""
    return device if callable(device) else (lambda: device)


def _number(value, default=0):
    try:
        return int(value, 0) if isinstance(value, str) else int(value)
    except (TypeError, ValueError):
        return default


class AtaDisk:
    """An ATA disk as its model entry describes it (`device["ata"]`).

    `device` is the entry, or a function returning the live entry; the disk
    keeps what a drive keeps between commands (the last SCT command and its
    data, the error recovery timers) for as long as the object lives.
    """

    def __init__(self, device):
        self._device = as_lookup(device)
        self.sct_last = (0, 0)          # action and function of the last SCT command
        self.sct_data = bytes(SECTOR)   # what the SCT data log holds after it
        self.erc_timers = {}            # selection (1 read, 2 write) -> 100 ms units

    @property
    def device(self):
        return self._device() or {}

    @property
    def ata(self):
        return self.device.get("ata", {})

    # ---- the model's facts ----

    @property
    def is_ssd(self):
        return _number(self.ata.get("rotation_rate", 1)) == 1

    def sectors(self):
        return _number(self.ata.get("capacity_sectors"),
                       _number(self.device.get("size_mb", 0)) * (1 << 20) // SECTOR)

    def failing(self):
        return self.ata.get("smart", "passed") != "passed"

    def temperature(self):
        return _number(self.ata.get("temperature", 30))

    def max_operating_temperature(self):
        return _number(self.ata.get("max_temperature", 70))

    def percentage_used(self):
        value = self.ata.get("percentage_used")
        return None if value is None else max(0, min(255, _number(value)))

    # ---- commands ----

    def execute(self, command):
        if command.command == ATA_IDENTIFY_DEVICE:
            return AtaResult(data=self.identify())
        if command.command == ATA_CHECK_POWER_MODE:
            return AtaResult(count=0xFF)  # active or idle
        if command.command in (ATA_READ_LOG_EXT, ATA_READ_LOG_DMA_EXT):
            address, page = command.lba & 0xFF, ((command.lba >> 8) & 0xFF) | (
                ((command.lba >> 32) & 0xFF) << 8)
            return self._read_log(address, page, command.count or 0x10000)
        if command.command == ATA_SMART:
            return self._smart(command)
        return aborted()

    def _smart(self, command):
        mid, high = (command.lba >> 8) & 0xFF, (command.lba >> 16) & 0xFF
        if (mid, high) != (SMART_KEY_MID, SMART_KEY_HIGH):
            return aborted()
        sub = command.features & 0xFF
        if sub == SMART_READ_DATA:
            return AtaResult(data=self.smart_data())
        if sub == SMART_READ_THRESHOLDS:
            return AtaResult(data=self.smart_thresholds())
        if sub == SMART_ENABLE_OPERATIONS:
            return AtaResult()
        if sub == SMART_RETURN_STATUS:
            mid, high = (SMART_EXCEEDED_MID, SMART_EXCEEDED_HIGH) if self.failing() \
                else (SMART_KEY_MID, SMART_KEY_HIGH)
            return AtaResult(lba=(high << 16) | (mid << 8))
        if sub == SMART_READ_LOG:
            return self._read_log(command.lba & 0xFF, 0, command.count & 0xFF or 0x100)
        if sub == SMART_WRITE_LOG and command.lba & 0xFF == LOG_SCT_STATUS:
            return self._sct_command(command.data_out)
        return aborted()

    def _sct_command(self, block):
        """An SCT command written to the SCT command/status log."""
        if len(block) < SECTOR:
            return aborted()
        action, function, selection, value = struct.unpack_from("<HHHH", block)
        if action == SCT_DATA_TABLE and function == 1 and selection == SCT_TEMPERATURE_HISTORY_TABLE:
            self.sct_last, self.sct_data = (action, function), self.temperature_history()
            return AtaResult()
        if action == SCT_ERROR_RECOVERY_CONTROL and selection in (1, 2) and function in (1, 2):
            self.sct_last = (action, function)
            if function == 1:
                self.erc_timers[selection] = value
                return AtaResult()
            timer = self.erc_timers.get(selection, _number(self.ata.get("erc_timer", 70)))
            return AtaResult(count=timer & 0xFF, lba=(timer >> 8) & 0xFF)
        return aborted()

    def _logs(self):
        """Log address -> its pages (a list of 512-byte blocks)."""
        logs = {LOG_DEVICE_STATISTICS: self.device_statistics(), LOG_SCT_STATUS: [self.sct_status()],
                LOG_SCT_DATA: [self.sct_data]}
        if self.ata.get("wear_log"):
            logs[LOG_VENDOR_WEAR] = [vendor_wear_page(self.ata["wear_log"]).ljust(SECTOR, b"\0")]
        directory = bytearray(SECTOR)
        struct.pack_into("<H", directory, 0, 1)
        for address, pages in logs.items():
            struct.pack_into("<H", directory, 2 * address, len(pages))
        logs[LOG_DIRECTORY] = [bytes(directory)]
        return logs

    def _read_log(self, address, page, count):
        pages = self._logs().get(address)
        if pages is None or page + count > len(pages):
            return aborted()
        return AtaResult(data=b"".join(pages[page:page + count]))

    # ---- the data structures ----

    def identify(self):
        a, sectors = self.ata, self.sectors()
        words = [0] * 256
        words[0] = 0x0040                       # fixed device
        words[1], words[3], words[6] = 16383, 16, 63
        words[47] = 0x8010
        words[49] = 0x2F00                      # LBA, DMA, IORDY
        words[53] = 0x0007
        words[60], words[61] = min(sectors, 0x0FFFFFFF) & 0xFFFF, min(sectors, 0x0FFFFFFF) >> 16
        words[63], words[64] = 0x0407, 0x0003
        words[65:69] = [120, 120, 120, 120]
        words[75] = 31                          # queue depth - 1
        words[76] = 0x010E                      # SATA 1.5, 3.0 and 6.0 Gb/s, NCQ
        words[77] = 0x0006                      # current speed 6.0 Gb/s
        words[80] = 0x07F0                      # ATA/ATAPI-4 .. ACS-3
        words[82] = 0x0061                      # SMART, write cache, look-ahead
        words[83] = 0x7400                      # 48-bit addresses, FLUSH CACHE (EXT)
        words[84] = 0x4020                      # General Purpose Logging
        words[85] = 0x0061                      # enabled: SMART, write cache, look-ahead
        words[86] = 0xB400
        words[87] = 0x4020
        words[88] = 0x407F
        for i in range(4):
            words[100 + i] = (sectors >> (16 * i)) & 0xFFFF
        words[106] = 0x4000                     # one 512-byte logical sector per physical
        words[119], words[120] = 0x4000, 0x4000
        words[168] = 3 if self.is_ssd else 2    # 2.5" / 3.5"
        words[169] = 0x0001 if self.is_ssd else 0  # TRIM
        words[206] = 0x0029                     # SCT: status, error recovery control, data tables
        words[217] = 1 if self.is_ssd else _number(a.get("rotation_rate", 7200))
        words[222] = 0x10FF                     # SATA up to 3.2
        block = bytearray(struct.pack("<256H", *words))
        block[20:40] = ata_string(a.get("serial", ""), 20)
        block[46:54] = ata_string(a.get("firmware", ""), 8)
        block[54:94] = ata_string(a.get("model", ""), 40)
        return with_checksum(block, signature=0xA5)

    def _attributes(self):
        """(id, flags, value, worst, raw, threshold) of the SMART attributes."""
        a = self.ata
        hours, cycles = _number(a.get("power_on_hours", 0)), _number(a.get("power_cycles", 10))
        temperature = self.temperature()
        lifetime_max = _number(a.get("lifetime_max_temperature", max(temperature, 40)))
        lifetime_min = _number(a.get("lifetime_min_temperature", min(temperature, 18)))
        failing_value = 5 if self.failing() else 100
        attributes = [
            (5, 0x0033, failing_value, failing_value, 0, 10),    # Reallocated_Sector_Ct
            (9, 0x0032, 100, 100, hours, 0),                     # Power_On_Hours
            (12, 0x0032, 100, 100, cycles, 0),                   # Power_Cycle_Count
            (194, 0x0022, 100 - min(temperature, 99), 100 - min(lifetime_max, 99),
             temperature | lifetime_min << 16 | lifetime_max << 32, 0),  # Temperature_Celsius
        ]
        used = self.percentage_used()
        if used is not None:
            left = max(0, 100 - used)
            attributes.append((202, 0x0030, max(left, 1), max(left, 1), used, 1))
        return attributes

    def smart_data(self):
        block = bytearray(SECTOR)
        struct.pack_into("<H", block, 0, 0x0010)
        for i, (ident, flags, value, worst, raw, _) in enumerate(self._attributes()):
            struct.pack_into("<BHBB6sx", block, 2 + 12 * i, ident, flags, value, worst,
                             raw.to_bytes(6, "little"))
        block[362] = 0x00                       # offline data collection never started
        block[368] = 0x03                       # SMART capability: saves data, autosave
        return with_checksum(block)

    def smart_thresholds(self):
        block = bytearray(SECTOR)
        struct.pack_into("<H", block, 0, 0x0010)
        for i, (ident, _, _, _, _, threshold) in enumerate(self._attributes()):
            block[2 + 12 * i] = ident
            block[3 + 12 * i] = threshold
        return with_checksum(block)

    def sct_status(self):
        a = self.ata
        temperature = self.temperature()
        block = bytearray(SECTOR)
        struct.pack_into("<HHH", block, 0, 3, 0x0100, 1)   # format 3, SCT version, spec
        struct.pack_into("<HHH", block, 14, 0, *self.sct_last)  # the last command's outcome
        block[200] = temperature & 0xFF
        block[201] = _number(a.get("min_temperature", min(temperature, 20))) & 0xFF
        block[202] = _number(a.get("session_max_temperature", temperature)) & 0xFF
        block[203] = _number(a.get("lifetime_min_temperature", min(temperature, 18))) & 0xFF
        block[204] = _number(a.get("lifetime_max_temperature", max(temperature, 40))) & 0xFF
        block[205] = self.max_operating_temperature() & 0xFF
        struct.pack_into("<H", block, 214, 0x2CF4 if self.failing() else 0xC24F)
        return bytes(block)

    def temperature_history(self):
        """The SCT temperature history table: the current temperature in every entry."""
        block = bytearray(SECTOR)
        limit = self.max_operating_temperature()
        struct.pack_into("<HHHbbbb", block, 0, 2, 1, 1, limit, limit + 5, 0, -5)
        struct.pack_into("<HH", block, 30, SCT_HISTORY_ENTRIES, SCT_HISTORY_ENTRIES - 1)
        block[34:34 + SCT_HISTORY_ENTRIES] = bytes([self.temperature() & 0xFF]) * SCT_HISTORY_ENTRIES
        return bytes(block)

    def device_statistics(self):
        """Pages 0 (the list), 1 (general), 5 (temperature), and 7 (solid state) for an SSD."""
        a = self.ata
        valid = STAT_SUPPORTED | STAT_VALID

        def page(number, entries):
            block = bytearray(SECTOR)
            struct.pack_into("<HBx", block, 0, 1, number)
            for offset, value, flags in entries:
                struct.pack_into("<Q", block, offset, (value & ((1 << 56) - 1)) | (flags << 56))
            return bytes(block)

        temperature = self.temperature()
        pages = {
            1: page(1, [(8, _number(a.get("power_cycles", 10)), valid),
                        (16, _number(a.get("power_on_hours", 0)), valid),
                        (24, _number(a.get("sectors_written", 0)), valid),
                        (40, _number(a.get("sectors_read", 0)), valid)]),
            5: page(5, [(8, temperature & 0xFF, valid),
                        (32, _number(a.get("lifetime_max_temperature", max(temperature, 40))) & 0xFF,
                         valid),
                        (40, _number(a.get("lifetime_min_temperature", min(temperature, 18))) & 0xFF,
                         valid),
                        (88, self.max_operating_temperature() & 0xFF, valid),
                        (104, 0, valid)]),
        }
        used = self.percentage_used()
        if used is not None:
            pages[7] = page(7, [(8, used, valid | STAT_NORMALIZED)])
        listed = sorted(pages)
        first = bytearray(page(0, []))
        first[8] = len(listed) + 1
        first[9:10 + len(listed)] = bytes([0] + listed)
        pages[0] = bytes(first)
        return [pages.get(n, bytes(SECTOR)) for n in range(max(pages) + 1)]


# ---- SCSI ---------------------------------------------------------------------------

INQUIRY = 0x12
TEST_UNIT_READY = 0x00
REQUEST_SENSE = 0x03
READ_CAPACITY_10 = 0x25
SERVICE_ACTION_IN_16 = 0x9E
READ_CAPACITY_16 = 0x10
LOG_SENSE = 0x4D
ATA_PASS_THROUGH_12 = 0xA1
ATA_PASS_THROUGH_16 = 0x85

PROTOCOL_NON_DATA, PROTOCOL_PIO_IN, PROTOCOL_PIO_OUT = 3, 4, 5
PROTOCOL_DMA, PROTOCOL_DMA_QUEUED, PROTOCOL_FPDMA = 6, 7, 12
DATA_PROTOCOLS_IN = (PROTOCOL_PIO_IN, PROTOCOL_DMA, PROTOCOL_DMA_QUEUED, PROTOCOL_FPDMA)


def _allocation(cdb):
    """The allocation length of a 6-, 10- or 16-byte command block."""
    if len(cdb) == 6:
        return struct.unpack_from(">H", cdb, 3)[0] if cdb[0] == INQUIRY else cdb[4]
    if len(cdb) == 10:
        return struct.unpack_from(">H", cdb, 7)[0]
    return struct.unpack_from(">I", cdb, 10)[0]


def _good(data, cdb, data_in_length):
    return pt.ScsiReply(data=bytes(data[:min(_allocation(cdb), data_in_length)]))


def _vpd(page, body):
    return bytes([0, page]) + struct.pack(">H", len(body)) + body


def _standard_inquiry(peripheral_type, removable, vendor, product, revision):
    return bytes([peripheral_type, 0x80 if removable else 0, 0x06, 0x02, 31, 0, 0, 0x02]) + \
        vendor.encode("ascii", "replace").ljust(8)[:8] + \
        product.encode("ascii", "replace").ljust(16)[:16] + \
        revision.encode("ascii", "replace").ljust(4)[:4]


class ScsiFront:
    """What every SCSI face answers alike; kinds give the INQUIRY data and pages."""

    peripheral_type = 0
    removable = False

    def sectors(self):
        return 0

    def scsi_command(self, cdb, data_out=b"", data_in_length=0):
        if not cdb:
            return pt.invalid_opcode()
        handler = self.commands().get(cdb[0])
        if handler is None:
            return pt.invalid_opcode()
        return handler(bytes(cdb), data_out, data_in_length)

    def commands(self):
        return {
            TEST_UNIT_READY: lambda cdb, out, n: pt.ScsiReply(),
            REQUEST_SENSE: lambda cdb, out, n: _good(pt.fixed_sense(pt.NO_SENSE, 0, 0), cdb, n),
            INQUIRY: self._inquiry,
            READ_CAPACITY_10: self._read_capacity_10,
            SERVICE_ACTION_IN_16: self._read_capacity_16,
        }

    def _inquiry(self, cdb, out, n):
        if len(cdb) != 6:
            return pt.invalid_field_in_cdb()
        if cdb[1] & 1:
            pages = self.vpd_pages()
            if cdb[2] not in pages:
                return pt.invalid_field_in_cdb()
            return _good(_vpd(cdb[2], pages[cdb[2]]), cdb, n)
        if cdb[2]:
            return pt.invalid_field_in_cdb()
        return _good(self.standard_inquiry(), cdb, n)

    def vpd_pages(self):
        pages = {0x80: self.unit_serial().encode("ascii", "replace")}
        pages.update(self.more_vpd_pages())
        pages[0x00] = bytes(sorted(set(pages) | {0x00}))
        return pages

    def more_vpd_pages(self):
        return {}

    def _read_capacity_10(self, cdb, out, n):
        if self.peripheral_type != 0:
            return pt.invalid_opcode()
        last = min(self.sectors() - 1, 0xFFFFFFFF) if self.sectors() else 0
        return pt.ScsiReply(data=struct.pack(">II", last, SECTOR)[:n])

    def _read_capacity_16(self, cdb, out, n):
        if (cdb[1] & 0x1F) != READ_CAPACITY_16 or self.peripheral_type != 0:
            return pt.invalid_field_in_cdb()
        data = struct.pack(">QI", max(self.sectors() - 1, 0), SECTOR) + bytes(20)
        return _good(data, cdb, n)


# Where a completed ATA PASS-THROUGH's registers go (see the module's notes).
SENSE_LAYOUTS = ("esxi", "descriptor", "fixed")


class SatDisk(ScsiFront):
    """An ATA disk behind a SCSI/ATA translation of the standard's kind
    (Linux's libata, a controller's firmware): registers in descriptor sense."""

    def __init__(self, device):
        self.ata = AtaDisk(device)

    def sense_layout(self):
        return "descriptor"

    def sectors(self):
        return self.ata.sectors()

    def standard_inquiry(self):
        a = self.ata.ata
        return _standard_inquiry(0, False, "ATA", a.get("model", ""), revision_of(a.get("firmware", "")))

    def unit_serial(self):
        return self.ata.ata.get("serial", "").ljust(20)[:20]

    def more_vpd_pages(self):
        a = self.ata.ata
        t10 = b"ATA     " + a.get("model", "").encode("ascii", "replace").ljust(40)[:40] + \
            a.get("serial", "").encode("ascii", "replace").ljust(20)[:20]
        identification = bytes([0x02, 0x01, 0x00, len(t10)]) + t10
        # The device's signature: the register FIS it sent after reset.
        signature = bytes([0x34, 0, STATUS_DRDY | STATUS_DSC, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01]) + \
            bytes(7)
        ata_information = bytes(4) + b"linux   " + b"libata          " + b"3.00" + signature + \
            bytes([ATA_IDENTIFY_DEVICE, 0, 0, 0]) + self.ata.identify()
        rotation = 1 if self.ata.is_ssd else _number(a.get("rotation_rate", 7200))
        characteristics = struct.pack(">HBB", rotation, 0, 3 if self.ata.is_ssd else 2) + bytes(56)
        return {0x83: identification, 0x89: ata_information, 0xB1: characteristics}

    def commands(self):
        commands = super().commands()
        commands[ATA_PASS_THROUGH_16] = self._ata_pass_through
        commands[ATA_PASS_THROUGH_12] = self._ata_pass_through
        return commands

    def _ata_pass_through(self, cdb, out, n):
        if (cdb[0] == ATA_PASS_THROUGH_16 and len(cdb) != 16) or \
                (cdb[0] == ATA_PASS_THROUGH_12 and len(cdb) != 12):
            return pt.invalid_field_in_cdb()
        protocol = (cdb[1] >> 1) & 0x0F
        extend = cdb[1] & 1 if len(cdb) == 16 else 0
        ck_cond, t_dir, byte_block, t_length = cdb[2] >> 5 & 1, cdb[2] >> 3 & 1, cdb[2] >> 2 & 1, cdb[2] & 3
        command = self._taskfile(cdb, extend)
        if protocol not in (PROTOCOL_NON_DATA, PROTOCOL_PIO_OUT) + DATA_PROTOCOLS_IN:
            return pt.invalid_field_in_cdb()
        if (protocol == PROTOCOL_NON_DATA) != (t_length == 0):
            return pt.invalid_field_in_cdb()
        if protocol in DATA_PROTOCOLS_IN and not t_dir:
            return pt.invalid_field_in_cdb()
        if t_length == 2:
            blocks = command.count or (0x10000 if extend else 0x100)
        elif t_length == 1:
            blocks = command.features or (0x10000 if extend else 0x100)
        else:
            blocks = 0
        expected = blocks * SECTOR if byte_block else blocks
        if protocol == PROTOCOL_PIO_OUT:
            command.data_out = bytes(out[:expected])
        result = self.ata.execute(command)
        if result.failed:
            return pt.ScsiReply(status=pt.CHECK_CONDITION, sense=self._aborted_sense(result))
        data = result.data[:min(expected, n)] if protocol in DATA_PROTOCOLS_IN else b""
        if ck_cond:
            return pt.ScsiReply(status=pt.CHECK_CONDITION, sense=self._registers_sense(result, extend),
                                data=data)
        return pt.ScsiReply(data=data)

    @staticmethod
    def _taskfile(cdb, extend):
        if len(cdb) == 12:
            features, count, low, mid, high, device, command = cdb[3], cdb[4], cdb[5], cdb[6], \
                cdb[7], cdb[8], cdb[9]
            return AtaCommand(command, features, count, low | mid << 8 | high << 16, device)
        features = cdb[4] | (cdb[3] << 8 if extend else 0)
        count = cdb[6] | (cdb[5] << 8 if extend else 0)
        lba = cdb[8] | cdb[10] << 8 | cdb[12] << 16
        if extend:
            lba |= cdb[7] << 24 | cdb[9] << 32 | cdb[11] << 40
        return AtaCommand(cdb[14], features, count, lba, cdb[13])

    def _registers_sense(self, result, extend):
        """The registers of a completed command in the device's sense layout."""
        layout = self.sense_layout()
        if layout == "fixed":
            return _fixed_registers_sense(pt.RECOVERED_ERROR, 0x1D, result, extend)
        descriptor = _ata_status_return_descriptor(result, extend)
        if layout == "descriptor":
            return pt.descriptor_sense(pt.RECOVERED_ERROR, 0x00, 0x1D, descriptor)
        header = bytearray(pt.fixed_sense(pt.RECOVERED_ERROR, 0x00, 0x1D))
        header[7] += len(descriptor)   # the additional length covers the descriptor
        return bytes(header) + descriptor

    @staticmethod
    def _aborted_sense(result):
        """Fixed sense, ABORTED COMMAND, the registers in the information fields."""
        return _fixed_registers_sense(ABORTED_COMMAND, 0x00, result, 0)


def _ata_status_return_descriptor(result, extend):
    """The ATA Status Return descriptor (09h) of the command's registers."""
    lba, count = result.lba, result.count
    return bytes([
        0x09, 0x0C, extend, result.error, (count >> 8) & 0xFF, count & 0xFF,
        (lba >> 24) & 0xFF, lba & 0xFF, (lba >> 32) & 0xFF, (lba >> 8) & 0xFF,
        (lba >> 40) & 0xFF, (lba >> 16) & 0xFF, result.device, result.status])


def _fixed_registers_sense(key, ascq, result, extend):
    """Fixed-format sense with the registers where a SCSI/ATA translation puts
    them: error, status, device and count in the information field, then a
    flags byte (extend, upper count and LBA bytes not zero) and the LBA's low
    three bytes in the command-specific information field; ASC 00h."""
    lba, count = result.lba, result.count
    sense = bytearray(pt.fixed_sense(key, 0x00, ascq))
    sense[3:7] = bytes([result.error, result.status, result.device, count & 0xFF])
    sense[8] = (extend << 7) | (0x40 if count >> 8 else 0) | (0x20 if lba >> 24 else 0)
    sense[9:12] = bytes([lba & 0xFF, (lba >> 8) & 0xFF, (lba >> 16) & 0xFF])
    return bytes(sense)


class EsxiSatDisk(SatDisk):
    """An ATA disk as an ESXi disk node presents it: the registers of a
    completed pass-through in the layout the device entry's `sense_layout`
    names, ESXi's own unless it says otherwise."""

    def sense_layout(self):
        layout = self.ata.device.get("sense_layout", "esxi")
        if layout not in SENSE_LAYOUTS:
            raise ValueError(f"sense_layout must be one of {', '.join(SENSE_LAYOUTS)}, "
                             f"not {layout!r}")
        return layout


class ScsiDisk(ScsiFront):
    """A plain SCSI logical unit from its model entry (`device["scsi"]` holds
    serial, temperature, reference_temperature, ie_asc/ie_ascq)."""

    def __init__(self, device, peripheral_type=0, removable=False):
        self._device = as_lookup(device)
        self.peripheral_type = peripheral_type
        self.removable = removable

    @property
    def device(self):
        return self._device() or {}

    @property
    def scsi(self):
        return self.device.get("scsi", {})

    def sectors(self):
        return _number(self.device.get("size_mb", 0)) * (1 << 20) // SECTOR

    def standard_inquiry(self):
        d = self.device
        return _standard_inquiry(self.peripheral_type, self.removable, d.get("vendor", ""),
                                 d.get("model", ""), d.get("revision", ""))

    def unit_serial(self):
        return str(self.scsi.get("serial", ""))

    def commands(self):
        commands = super().commands()
        commands[LOG_SENSE] = self._log_sense
        return commands

    def _log_pages(self):
        s = self.scsi
        temperature = _number(s.get("temperature", 0xFF)) & 0xFF
        reference = _number(s.get("reference_temperature", 0xFF)) & 0xFF
        temperature_page = bytes([0, 0, 0x03, 0x02, 0, temperature, 0, 0x01, 0x03, 0x02, 0, reference])
        ie_page = bytes([0, 0, 0x03, 0x03, _number(s.get("ie_asc", 0)), _number(s.get("ie_ascq", 0)),
                         temperature])
        return {0x0D: temperature_page, 0x2F: ie_page}

    def _log_sense(self, cdb, out, n):
        if len(cdb) != 10 or (cdb[2] >> 6) not in (1, 3):
            return pt.invalid_field_in_cdb()
        pages = self._log_pages()
        code = cdb[2] & 0x3F
        if code == 0:
            body = bytes(sorted(set(pages) | {0}))
        elif code in pages:
            body = pages[code]
        else:
            return pt.invalid_field_in_cdb()
        return _good(bytes([code, 0]) + struct.pack(">H", len(body)) + body, cdb, n)


MODE_SENSE_6 = 0x1A
MODE_SENSE_10 = 0x5A
READ_DEFECT_DATA_10 = 0x37
READ_DEFECT_DATA_12 = 0xB7
MODE_PAGE_RIGID_GEOMETRY = 0x04
MODE_PAGE_CACHING = 0x08
MODE_PAGE_CONTROL = 0x0A
MODE_PAGE_INFORMATIONAL_EXCEPTIONS = 0x1C
MODE_PAGE_ALL = 0x3F
DEXCPT = 0x08
LOG_PAGE_SELF_TEST = 0x10
LOG_PAGE_SOLID_STATE = 0x11
DEFECT_FORMAT_PHYSICAL_SECTOR = 5


class SasDisk(ScsiDisk):
    """A SAS drive: a SCSI disk that also answers what a SAS drive's firmware
    does for its health and make-up. Beyond ScsiDisk: VPD 83h (the logical
    unit's and the target port's NAA names) and B1h (rotation rate), MODE
    SENSE (6) and (10) with the rigid disk geometry, caching and
    control and informational exceptions control pages, READ DEFECT DATA (10) and (12)
    with the grown list, LOG SENSE 10h (self-test results), 11h (solid state media) for an SSD and the
    maker's wear page 36h when the drive has one.

    `scsi` holds, besides ScsiDisk's fields: `rotation_rate` (rpm; 1 for an
    SSD), `block_length` (bytes, default 512; 4096 for a 4Kn drive, and any
    value READ CAPACITY should report, 0 included), `dexcpt` (informational
    exceptions reporting disabled),
    `grown_defects`, `percentage_used` (SSDs) and `wear_log` (see
    vendor_wear_page). The target port's SAS address is `sas_address`.
    """

    def rotation_rate(self):
        return 1 if self.device.get("is_ssd") else _number(self.scsi.get("rotation_rate", 7200))

    def block_length(self):
        return _number(self.scsi.get("block_length", SECTOR))

    def sectors(self):
        return _number(self.device.get("size_mb", 0)) * (1 << 20) // (self.block_length() or SECTOR)

    def _read_capacity_10(self, cdb, out, n):
        last = min(self.sectors() - 1, 0xFFFFFFFF) if self.sectors() else 0
        return pt.ScsiReply(data=struct.pack(">II", last, self.block_length() & 0xFFFFFFFF)[:n])

    def _read_capacity_16(self, cdb, out, n):
        if (cdb[1] & 0x1F) != READ_CAPACITY_16:
            return pt.invalid_field_in_cdb()
        data = struct.pack(">QI", max(self.sectors() - 1, 0), self.block_length() & 0xFFFFFFFF)
        return _good(data + bytes(20), cdb, n)

    def more_vpd_pages(self):
        names = b""
        identifier = str(self.device.get("id", ""))
        if identifier.startswith("naa.") and len(identifier) in (20, 36):
            naa = bytes.fromhex(identifier[4:])
            names += bytes([0x01, 0x03, 0x00, len(naa)]) + naa          # the logical unit
        port = str(self.device.get("sas_address", ""))
        if len(port) == 16:
            names += bytes([0x61, 0x93, 0x00, 8]) + bytes.fromhex(port)  # the target port, SAS
        characteristics = struct.pack(">HBB", self.rotation_rate(), 0,
                                      3 if self.device.get("is_ssd") else 2) + bytes(56)
        return {0x83: names, 0xB1: characteristics}

    def commands(self):
        commands = super().commands()
        commands[MODE_SENSE_6] = self._mode_sense
        commands[MODE_SENSE_10] = self._mode_sense
        commands[READ_DEFECT_DATA_10] = self._read_defect_data
        commands[READ_DEFECT_DATA_12] = self._read_defect_data
        return commands

    def _mode_pages(self, control):
        """Page code -> page bytes; `control` 1 asks for the changeable bits."""
        changeable = control == 1
        flags = 0 if changeable else (DEXCPT if self.scsi.get("dexcpt") else 0)
        geometry = bytearray(24)
        geometry[0:2] = bytes([MODE_PAGE_RIGID_GEOMETRY, 22])
        if not changeable:
            cylinders = max(1, self.sectors() // (255 * 63))
            geometry[2:5] = min(cylinders, 0xFFFFFF).to_bytes(3, "big")
            geometry[5] = 255
            struct.pack_into(">H", geometry, 20, self.rotation_rate())
        caching = bytes([MODE_PAGE_CACHING, 18, 0x04 if changeable else 0x14]) + bytes(17)
        control_page = bytes([MODE_PAGE_CONTROL, 10, 0x00, 0x10]) + bytes(4) + \
            (bytes(4) if changeable else struct.pack(">HH", 0xFFFF, 5400))  # extended test: 90 min
        exceptions = bytes([0x80 | MODE_PAGE_INFORMATIONAL_EXCEPTIONS, 10,
                            DEXCPT if changeable else flags, 0 if changeable else 4]) + bytes(8)
        return {MODE_PAGE_RIGID_GEOMETRY: bytes(geometry), MODE_PAGE_CACHING: caching,
                MODE_PAGE_CONTROL: control_page, MODE_PAGE_INFORMATIONAL_EXCEPTIONS: exceptions}

    def _mode_sense(self, cdb, out, n):
        ten = cdb[0] == MODE_SENSE_10
        if len(cdb) != (10 if ten else 6):
            return pt.invalid_field_in_cdb()
        code, control, subpage = cdb[2] & 0x3F, cdb[2] >> 6, cdb[3]
        if control == 3:
            return pt.check_condition(pt.ILLEGAL_REQUEST, 0x39, 0x00)  # saving not supported
        pages = self._mode_pages(control)
        if subpage not in (0, 0xFF) or (code != MODE_PAGE_ALL and code not in pages):
            return pt.invalid_field_in_cdb()
        body = b"".join(pages[c] for c in sorted(pages)) if code == MODE_PAGE_ALL else pages[code]
        descriptor = b"" if cdb[1] & 0x08 else \
            struct.pack(">I", min(self.sectors(), 0xFFFFFFFF)) + struct.pack(">I", self.block_length())
        if ten:
            header = struct.pack(">HBBxxH", 6 + len(descriptor) + len(body), 0, 0x10, len(descriptor))
        else:
            header = bytes([3 + len(descriptor) + len(body), 0, 0x10, len(descriptor)])
        return _good(header + descriptor + body, cdb, n)

    def _read_defect_data(self, cdb, out, n):
        twelve = cdb[0] == READ_DEFECT_DATA_12
        request = cdb[1] if twelve else cdb[2]
        entries = _number(self.scsi.get("grown_defects", 0)) if request & 0x08 else 0
        defects = b"".join(struct.pack(">IBBH", 1000 + i, 0, i & 0xFF, 0) for i in range(entries))
        flags = (request & 0x18) | DEFECT_FORMAT_PHYSICAL_SECTOR
        if twelve:
            data = struct.pack(">BBxxI", 0, flags, len(defects)) + defects
            length = struct.unpack_from(">I", cdb, 6)[0]
        else:
            data = struct.pack(">BBH", 0, flags, min(len(defects), 0xFFFF)) + defects
            length = struct.unpack_from(">H", cdb, 7)[0]
        return pt.ScsiReply(data=data[:min(length, n)])

    def _log_pages(self):
        pages = super()._log_pages()
        # The self-test results log: twenty empty entries, no test ever run.
        pages[LOG_PAGE_SELF_TEST] = b"".join(struct.pack(">HBB", code, 0x03, 16) + bytes(16)
                                             for code in range(1, 21))
        if self.device.get("is_ssd"):
            used = max(0, min(255, _number(self.scsi.get("percentage_used", 0))))
            pages[LOG_PAGE_SOLID_STATE] = bytes([0x00, 0x01, 0x03, 0x04, 0, 0, 0, used])
        if self.scsi.get("wear_log"):
            pages[VENDOR_WEAR_PAGE] = vendor_wear_page(self.scsi["wear_log"])[4:]
        return pages


# ---- the model's devices and their nodes ---------------------------------------------

# Device kinds whose nodes answer SCSI commands, and how.
TARGETS = {
    "ata": EsxiSatDisk,
    "scsi": ScsiDisk,
    "sas": SasDisk,
    "nvme": ScsiDisk,
    "usb": lambda device: ScsiDisk(device, removable=True),
    "cdrom": lambda device: ScsiDisk(device, peripheral_type=5, removable=True),
}


def disk_target(device):
    """The SCSI target of a model device entry (or of a function returning the
    live entry), or None for a kind without one."""
    make = TARGETS.get(as_lookup(device)().get("kind"))
    return make(device) if make else None


class DiskNode(pt.PassThroughDevice):
    """A disk node: shared opens, each command answered by the device's target.

    `lookup()` returns the device's live model entry (None once it is gone
    from the model). A device that is not present or whose path is dead
    refuses opens with ENODEV; `node: "eio"` fails every command with EIO.
    """

    def __init__(self, lookup, on_bad_request=None):
        super().__init__(on_bad_request)
        self.lookup = lookup
        self._target, self._kind = None, None

    def _target_of(self, device):
        """One target for the node's life (a drive's state lasts), anew if the kind changes."""
        if device.get("kind") != self._kind:
            self._kind = device.get("kind")
            self._target = disk_target(lambda: self.lookup() or device)
        return self._target

    def _device(self):
        device = self.lookup()
        if not device or not device.get("present", True):
            return None
        return device

    def answer_open(self, node):
        device = self._device()
        if device is None:
            return errno.ENODEV, "device-gone"
        if device.get("path_state", "active") == "dead":
            return errno.ENODEV, "path-dead"
        return 0, None

    def scsi_command(self, request):
        device = self._device()
        if device is None:
            return pt.ScsiReply(result=-1, error=errno.ENODEV)
        if device.get("node", "ok") == "eio":
            return pt.ScsiReply(result=-1, error=errno.EIO)
        target = self._target_of(device)
        if target is None:
            return pt.invalid_opcode()
        return target.scsi_command(request.cdb, request.data, request.data_length)

    def ioctl(self, request):
        device = self._device()
        if device is not None and request.request == pt.SG_GET_SCSI_ID:
            target = self._target_of(device)
            kind = target.peripheral_type if target else 0
            adapter = str(device.get("adapter", "vmhba0"))
            host = _number(adapter[len("vmhba"):]) if adapter.startswith("vmhba") else 0
            record = struct.pack("<iiiiihh8x", host, _number(device.get("channel", 0)),
                                 _number(device.get("target", 0)), _number(device.get("lun", 0)),
                                 kind, 1, 32)
            return pt.IoctlReply(buffer=record[:len(request.buffer)])
        return super().ioctl(request)
