"""The virtual host's LSI MPT SAS controllers, answering CSMI requests.

The model's `sas.controllers` object describes each controller by a handle:

    "embedded-sas": {
        "pci": "sas-1068e",             PCI function: address, IDs, vmhba name
        "control": "mptctl_sas",        control device: mptctl_sas or mpt2ctl
        "number": 0,                    controller number on that device
        "serial": "...", "firmware": "1.33.0.0", "bios": "6.36.0.0",
        "status": "ok",                 status word: ok (1), failed (2), offline (3) or a number
        "phys": 8, "link_rate": "3.0",  phy count; negotiated rate of attached phys
        "connectors": ["1I", ...],      connector name per phy (absent: not supported)
        "vendor_requests": true,        the maker's drive requests answered (else not supported)
        "raid": {"max_drives": 8,       absent or null: RAID requests not supported
                 "sets": [{"volume": "sas-volume", "level": 1, "stripe_kb": 64,
                           "members": ["sas-m1", "sas-m2"], "spares": ["sas-spare"]}]},
        "drives": {"sas-m1": {"phy": 0, "bay": 1, "location_key": 1, "vendor_state": 0,
                              "vendor_values": [3, 7], "raid_status": "ok"},
                   "cage-1": {"expander": "cage-expander", "phy": 0, "location_key": 33}},
        "expanders": {...}              SAS expanders by handle (zogsim/smp.py)
    }

A drive with an `expander` sits on that expander's phy; if the expander
carries a storage box (zogsim/ses.py), the phy's bay is its bay. SMP
pass-through reaches the expanders, SSP the boxes' SES targets and the
expanders' tape drives, and requests to anything behind an expander must
leave on the controller port that leads there.

A drive's handle is also its `storage.devices` handle: that entry is the disk
itself (kind `sas`: a SAS drive answering SCSI; kind `ata`: a SATA drive
answering ATA through STP and SCSI through the controller's SCSI/ATA
translation), with its `adapter` (the controller's vmhba), `channel`,
`target`, `lun` and `sas_address` (16 hex digits: a SAS drive's port, or the
address the controller gives a SATA drive). A drive whose device is not
present has gone from its
phy. A RAID set's volume is a storage device of its own (kind `scsi`) on
channel 1; members and spares are hidden from the host's listings. A member
whose drive has gone stays in its set's configuration, offline, as a
controller's firmware keeps it until the set is repaired.

Requests arrive on the control devices as flat ioctls; each names its
controller in the CSMI header (controller number, then the length of the
buffer after the header, the return code the controller writes, time-out,
direction). The answer is the buffer with the controller's fields filled in
and the return code set; a request the controller does not implement
answers BAD_CNTL_CODE, as a driver answers a control code it does not know.
Integers are little-endian, SAS addresses big-endian byte strings.
"""
import errno
import struct

from . import disks
from . import passthrough as pt
from . import ses
from . import smp

# ---- request codes, return codes, constants ---------------------------------------

GET_CNTLR_CONFIG = 0xCC770002
GET_CNTLR_STATUS = 0xCC770003
GET_RAID_INFO = 0xCC77000A
GET_RAID_CONFIG = 0xCC77000B
GET_PHY_INFO = 0xCC770014
SMP_PASSTHRU = 0xCC770017
SSP_PASSTHRU = 0xCC770018
STP_PASSTHRU = 0xCC770019
GET_SCSI_ADDRESS = 0xCC770021
GET_CONNECTOR_INFO = 0xCC770024
GET_LOCATION = 0xCC770025
VENDOR_DRIVE_STATE = 0xCC770026
VENDOR_DRIVE_VALUES = 0xCC770028
CSMI_FAMILY = 0xCC77

# The control device's own adapter information request (not CSMI).
MPT_ADAPTER_INFO = 0x80705A14
MPT_ADAPTER_INFO_SIZE = 112

STATUS_SUCCESS, STATUS_FAILED, STATUS_BAD_CNTL_CODE, STATUS_INVALID_PARAMETER = 0, 1, 2, 3
RAID_SET_OUT_OF_RANGE = 1000
NO_SCSI_ADDRESS = 2013
VENDOR_NO_VALUES = 2015

HEADER = struct.Struct("<IIIIH2x")

CONTROL_DEVICES = {"mptctl_sas": "/dev/mptctl_sas", "mpt2ctl": "/dev/mpt2ctl"}

CONTROLLER_STATUS = {"ok": 1, "failed": 2, "offline": 3}
CONTROLLER_CLASS_HBA = 5
IO_BUS_PCI = 3
FLAG_SAS_HBA, FLAG_SAS_RAID = 0x01, 0x02

END_DEVICE = 0x10
PROTOCOL_SATA, PROTOCOL_SMP, PROTOCOL_STP, PROTOCOL_SSP = 0x01, 0x02, 0x04, 0x08
LINK_RATES = {"1.5": 0x08, "3.0": 0x09, "6.0": 0x0A, "12.0": 0x0B}
MAX_PHYS = 32
PHY_ENTRY = 64

OPEN_ACCEPT, OPEN_REJECT_RATE_NOT_SUPPORTED, OPEN_REJECT_NO_DESTINATION = 0, 2, 3
OPEN_REJECT_PROTOCOL_NOT_SUPPORTED = 5
EDGE_EXPANDER = 0x20
USE_PORT, ANY_PORT, NEGOTIATED_RATE = 0xFF, 0xFF, 0
SMP_REQUEST, SMP_RESPONSE_LENGTH, SMP_RESPONSE, SMP_FRAME = 36, 1060, 1064, 1020
SSP_READ, SSP_WRITE = 0x01, 0x02
SSP_SENSE_DATA_PRESENT = 2
SSP_DATA = 360
STP_READ, STP_WRITE = 0x01, 0x02
STP_DATA = 156
FIS_REGISTER_DEVICE_TO_HOST = 0x34

RAID_LEVELS = {0: 1, 1: 2, 10: 3, 5: 4, 6: 6}
RAID_SET_OK, RAID_SET_DEGRADED, RAID_SET_REBUILDING, RAID_SET_FAILED = 0, 1, 2, 3
DRIVE_STATUS = {"ok": 0, "rebuilding": 1, "failed": 2, "degraded": 3, "offline": 4, "queued": 5}
USAGE_MEMBER, USAGE_SPARE = 1, 2
RAID_DRIVE = 136
RAID_CONFIG_DRIVES = 56
VOLUME_CHANNEL = 1

LOCATION_SAS_ADDRESS_VALID = 0x01
LOCATION_ENCLOSURE_NAME_VALID = 0x08
LOCATION_BAY_PREFIX_VALID = 0x10
LOCATION_BAY_VALID = 0x20
LOCATION_RECORD = 96
LOCATION_RECORDS = 28
LOCATION_ENCLOSURE_NAME = "Internal Drive Cage"

VENDOR_VALUES_SELECTOR = 13

# The smallest buffer each request needs: what the header and the request's
# fixed fields take.
MINIMUM_SIZE = {
    GET_CNTLR_CONFIG: 200, GET_CNTLR_STATUS: 56, GET_RAID_INFO: 120,
    GET_RAID_CONFIG: RAID_CONFIG_DRIVES, GET_PHY_INFO: 2072, SMP_PASSTHRU: 2084,
    SSP_PASSTHRU: SSP_DATA, STP_PASSTHRU: STP_DATA, GET_SCSI_ADDRESS: 40,
    GET_CONNECTOR_INFO: 1172, GET_LOCATION: LOCATION_RECORDS, VENDOR_DRIVE_STATE: 56,
    VENDOR_DRIVE_VALUES: 540,
}


# ---- the model ------------------------------------------------------------------------------

def _number(value, default=0):
    try:
        return int(value, 0) if isinstance(value, str) else int(value)
    except (TypeError, ValueError):
        return default


def controllers(model):
    """{handle: controller entry} of the model, checked."""
    found = (model.get("sas") or {}).get("controllers") or {}
    if not isinstance(found, dict):
        raise ValueError("sas.controllers must be an object of controllers by handle")
    for handle, entry in found.items():
        if not isinstance(entry, dict) or entry.get("control") not in CONTROL_DEVICES:
            raise ValueError(f"SAS controller {handle!r} needs a control device of "
                             f"{', '.join(CONTROL_DEVICES)}")
        if (model.get("pci", {}).get("devices", {}) or {}).get(entry.get("pci")) is None:
            raise ValueError(f"SAS controller {handle!r} names no PCI function of the model")
    return {handle: entry for handle, entry in found.items() if entry is not None}


def hidden_drives(model):
    """Handles of the drives the controllers keep from the host (RAID members, spares)."""
    hidden = set()
    for entry in controllers(model).values():
        for raid_set in (entry.get("raid") or {}).get("sets", []):
            hidden.update(raid_set.get("members", []))
            hidden.update(raid_set.get("spares", []))
    return hidden


def drive_controller(model, handle):
    """(controller handle, controller entry, drive entry) of a drive, or None."""
    for name, entry in controllers(model).items():
        drive = (entry.get("drives") or {}).get(handle)
        if drive is not None:
            return name, entry, drive
    return None


def volume_controller(model, handle):
    """(controller entry, RAID set) whose volume is the storage device `handle`, or None."""
    for entry in controllers(model).values():
        for raid_set in (entry.get("raid") or {}).get("sets", []):
            if raid_set.get("volume") == handle:
                return entry, raid_set
    return None


def pci_function(model, entry):
    return model["pci"]["devices"][entry["pci"]]


def adapter_name(model, entry):
    return pci_function(model, entry).get("vmkernel_name", "")


def host_number(model, entry):
    name = adapter_name(model, entry)
    return _number(name[len("vmhba"):]) if name.startswith("vmhba") else 0


def controller_sas_address(model, entry):
    """The controller's SAS address (16 hex digits), from its adapter's UID "sas.<address>"."""
    adapter = adapter_name(model, entry)
    uid = ((model.get("storage", {}).get("adapters") or {}).get(adapter) or {}).get("uid", "")
    return uid[len("sas."):] if uid.startswith("sas.") else "0" * 16


def volume_sas_address(device):
    """The address a volume's path shows as its target: the last 16 digits of its NAA name."""
    identifier = str(device.get("id", ""))
    return identifier[-16:] if identifier.startswith("naa.") else "0" * 16


def sas_bytes(text):
    try:
        raw = bytes.fromhex(str(text))
    except ValueError:
        raw = b""
    return raw.rjust(8, b"\0")[-8:]


def storage_device(model, handle):
    return (model.get("storage", {}).get("devices") or {}).get(handle)


class Drive:
    """A drive on a controller, as the live model stands."""

    def __init__(self, handle, entry, device):
        self.handle, self.entry, self.device = handle, entry, device

    @property
    def sata(self):
        return self.device.get("kind") == "ata"

    @property
    def address(self):
        return sas_bytes(self.device.get("sas_address", ""))

    @property
    def phy(self):
        return _number(self.entry.get("phy", 0))

    @property
    def expander(self):
        """The handle of the expander the drive sits on, None on a controller phy."""
        return self.entry.get("expander")

    def scsi_address(self):
        d = self.device
        return _number(d.get("channel", 0)), _number(d.get("target", 0)), _number(d.get("lun", 0))

    def inquiry_fields(self):
        if self.sata:
            a = self.device.get("ata", {})
            return "ATA", a.get("model", ""), disks.revision_of(a.get("firmware", "")), \
                a.get("serial", "")
        d = self.device
        return d.get("vendor", ""), d.get("model", ""), d.get("revision", ""), \
            str(d.get("scsi", {}).get("serial", ""))


def controller_drives(model, entry):
    """The controller's drives that have a storage device, present or not, by phy."""
    found = []
    for handle, drive in (entry.get("drives") or {}).items():
        device = storage_device(model, handle)
        if drive is not None and isinstance(device, dict):
            found.append(Drive(handle, drive, device))
    return sorted(found, key=lambda d: d.phy)


def attached_drives(model, entry):
    """The controller's drives whose devices are present, by phy."""
    return [d for d in controller_drives(model, entry) if d.device.get("present", True)]


# ---- the controller's SCSI/ATA translation for SATA drives --------------------------------

class ControllerSatl(disks.SatDisk):
    """A SATA drive as the controller's SCSI/ATA translation presents it over
    SSP: the translation's INQUIRY, capacity and ATA PASS-THROUGH, and the
    informational exceptions control page and log page, which report the
    drive's SMART status (threshold exceeded: ASC 5Dh, ASCQ 10h)."""

    def commands(self):
        commands = super().commands()
        commands[disks.MODE_SENSE_6] = self._mode_sense
        commands[disks.LOG_SENSE] = self._log_sense
        return commands

    def _mode_sense(self, cdb, out, n):
        if len(cdb) != 6 or (cdb[2] & 0x3F) != disks.MODE_PAGE_INFORMATIONAL_EXCEPTIONS:
            return pt.invalid_field_in_cdb()
        page = bytes([disks.MODE_PAGE_INFORMATIONAL_EXCEPTIONS, 10, 0, 6]) + bytes(8)
        return disks._good(bytes([3 + len(page), 0, 0, 0]) + page, cdb, n)

    def _log_sense(self, cdb, out, n):
        if len(cdb) != 10:
            return pt.invalid_field_in_cdb()
        code = cdb[2] & 0x3F
        if code == 0:
            body = bytes([0x00, 0x2F])
        elif code == 0x2F:
            asc, ascq = (0x5D, 0x10) if self.ata.failing() else (0, 0)
            body = bytes([0, 0, 0x03, 0x03, asc, ascq, self.ata.temperature() & 0xFF])
        else:
            return pt.invalid_field_in_cdb()
        return disks._good(bytes([code, 0]) + struct.pack(">H", len(body)) + body, cdb, n)


# ---- the requests ----------------------------------------------------------------------------

class Answer(Exception):
    """Ends a request with a return code in its header."""

    def __init__(self, code):
        super().__init__(code)
        self.code = code


def _text(value, length):
    return str(value).encode("ascii", "replace").ljust(length, b"\0")[:length]


def _blank_padded(value, length):
    return str(value).encode("ascii", "replace").ljust(length)[:length]


def version_words(text):
    """The four 16-bit words of a version text \"major.minor.build.release\"."""
    parts = [_number(p) & 0xFFFF for p in str(text).split(".")][:4]
    return parts + [0] * (4 - len(parts))


class ControllerRequests:
    """Answers the CSMI requests of one controller from the model as it stands;
    `control` (the control device) gives each drive's disk target."""

    def __init__(self, model, entry, control):
        self.model, self.entry, self.control = model, entry, control
        self.drives = attached_drives(model, entry)
        self.topology = topology(model, entry)
        self.rate = self.topology.rate

    def answer(self, code, buffer):
        handler = {
            GET_CNTLR_CONFIG: self.controller_config, GET_CNTLR_STATUS: self.controller_status,
            GET_RAID_INFO: self.raid_info, GET_RAID_CONFIG: self.raid_config,
            GET_PHY_INFO: self.phy_info, SMP_PASSTHRU: self.smp_passthru,
            SSP_PASSTHRU: self.ssp_passthru, STP_PASSTHRU: self.stp_passthru,
            GET_SCSI_ADDRESS: self.scsi_address, GET_CONNECTOR_INFO: self.connector_info,
            GET_LOCATION: self.location, VENDOR_DRIVE_STATE: self.vendor_drive_state,
            VENDOR_DRIVE_VALUES: self.vendor_drive_values,
        }.get(code)
        if handler is None:
            raise Answer(STATUS_BAD_CNTL_CODE)
        if len(buffer) < MINIMUM_SIZE[code]:
            raise Answer(STATUS_INVALID_PARAMETER)
        handler(buffer)

    # ---- controller ----

    def controller_config(self, b):
        pci = pci_function(self.model, self.entry)
        _, bus, rest = pci.get("address", "0000:00:00.0").split(":")
        device, function = rest.split(".")
        board = (_number(pci.get("subdevice_id")) << 16) | _number(pci.get("subvendor_id"))
        slot = _number(pci.get("physical_slot", 255))
        struct.pack_into("<IHBB", b, 32, board, 0xFFFF if slot == 255 else slot,
                         CONTROLLER_CLASS_HBA, IO_BUS_PCI)
        b[40:43] = bytes([int(bus, 16), int(device, 16), int(function, 16)])
        b[72:153] = _text(self.entry.get("serial", ""), 81)
        struct.pack_into("<4H4HI", b, 154, *version_words(self.entry.get("firmware", "0.0.0.0")),
                         *version_words(self.entry.get("bios", "0.0.0.0")),
                         FLAG_SAS_HBA | (FLAG_SAS_RAID if self.entry.get("raid") else 0))

    def controller_status(self, b):
        status = self.entry.get("status", "ok")
        word = CONTROLLER_STATUS.get(status, None) if isinstance(status, str) else None
        struct.pack_into("<II", b, 20, _number(status) if word is None else word, 0)

    # ---- phys and attached devices ----

    def phy_info(self, b):
        phys = min(_number(self.entry.get("phys", 8)), MAX_PHYS)
        rate = self.rate
        own = sas_bytes(controller_sas_address(self.model, self.entry))
        by_phy = {d.phy: d for d in self.drives if d.expander is None}
        b[20] = phys
        for phy in range(phys):
            at = 24 + PHY_ENTRY * phy
            b[at:at + PHY_ENTRY] = bytes(PHY_ENTRY)
            b[at] = END_DEVICE
            b[at + 2] = PROTOCOL_SSP | PROTOCOL_STP | PROTOCOL_SMP
            b[at + 12:at + 20] = own
            b[at + 20] = phy
            expander = self.topology.on_controller_phy(phy)
            if expander is not None:
                self._expander_link(b, at, phy, *expander)
                continue
            drive = by_phy.get(phy)
            if drive is None:
                b[at + 28] = 0xFF
                continue
            b[at + 28], b[at + 29] = phy, rate
            attached = at + 36
            b[attached] = END_DEVICE
            b[attached + 3] = PROTOCOL_SATA if drive.sata else PROTOCOL_SSP
            b[attached + 12:attached + 20] = drive.address
            b[attached + 20] = 0

    def _expander_link(self, b, at, phy, handle, expander_phy):
        """A controller phy of the wide port to an expander: the port is
        numbered after its first phy."""
        b[at + 28], b[at + 29] = min(self.topology.port_phys(handle)), self.rate
        attached = at + 36
        b[attached] = EDGE_EXPANDER
        b[attached + 3] = PROTOCOL_SMP
        b[attached + 12:attached + 20] = smp.address_bytes(
            self.topology.expanders[handle].get("sas_address"))
        b[attached + 20] = expander_phy

    def _destination(self, b):
        """(connection status, kind, thing) of the device a pass-through
        request is addressed to: ("drive", Drive), ("expander", handle),
        ("enclosure", expander handle), ("device", (handle, entry)).
        Behind an expander the request must leave on the port that leads
        there, at a rate that port runs at: phy 0xFF (use the port) or a phy
        of the port, port 0xFF (any) or the port's number, rate 0
        (negotiated) or one not above the link's."""
        address = bytes(b[24:32])
        found = self.topology.find(address)
        if found is None:
            drive = next((d for d in self.drives if d.address == address and d.expander is None),
                         None)
            if drive is None or drive.device.get("node", "ok") == "eio":
                return OPEN_REJECT_NO_DESTINATION, None, None
            return OPEN_ACCEPT, "drive", drive
        kind, handle, thing = found
        phys = self.topology.port_phys(handle)
        phy, port, rate = b[20], b[21], b[22]
        if not phys or (phy != USE_PORT and phy not in phys) or (port != ANY_PORT and port != min(phys)):
            return OPEN_REJECT_NO_DESTINATION, None, None
        if rate != NEGOTIATED_RATE and not LINK_RATES["1.5"] <= rate <= self.rate:
            return OPEN_REJECT_RATE_NOT_SUPPORTED, None, None
        if kind == "drive" and thing.device.get("node", "ok") == "eio":
            return OPEN_REJECT_NO_DESTINATION, None, None
        return OPEN_ACCEPT, kind, handle if kind in ("expander", "enclosure") else thing

    def _target(self, drive, face):
        return self.control.target(drive, face)

    def ssp_passthru(self, b):
        status, kind, thing = self._destination(b)
        if status == OPEN_ACCEPT and kind == "expander":
            status = OPEN_REJECT_PROTOCOL_NOT_SUPPORTED
        if status != OPEN_ACCEPT:
            b[92] = status
            return
        cdb_length = b[40]
        flags, length = struct.unpack_from("<I", b, 60)[0], struct.unpack_from("<I", b, 88)[0]
        if not 6 <= cdb_length <= 16 or SSP_DATA + length > len(b):
            raise Answer(STATUS_INVALID_PARAMETER)
        cdb = bytes(b[44:44 + cdb_length])
        data_out = bytes(b[SSP_DATA:SSP_DATA + length]) if flags & SSP_WRITE else b""
        target = self._target(thing, "scsi") if kind == "drive" else self.control.end_target(kind, thing)
        reply = target.scsi_command(cdb, data_out, length if flags & SSP_READ else 0)
        b[92] = OPEN_ACCEPT
        b[97] = reply.status
        data = reply.data[:length] if flags & SSP_READ else b""
        if reply.sense:
            sense = reply.sense[:256]
            b[96] = SSP_SENSE_DATA_PRESENT
            b[98:100] = struct.pack(">H", len(sense))
            b[100:100 + len(sense)] = sense
        struct.pack_into("<I", b, 356, len(data))
        b[SSP_DATA:SSP_DATA + len(data)] = data

    def stp_passthru(self, b):
        status, kind, drive = self._destination(b)
        if status == OPEN_ACCEPT and (kind != "drive" or not drive.sata):
            status = OPEN_REJECT_PROTOCOL_NOT_SUPPORTED
        if status != OPEN_ACCEPT:
            b[64] = status
            return
        fis = bytes(b[36:56])
        flags, length = struct.unpack_from("<II", b, 56)
        if fis[0] != 0x27 or STP_DATA + length > len(b):
            raise Answer(STATUS_INVALID_PARAMETER)
        lba = fis[4] | fis[5] << 8 | fis[6] << 16 | fis[8] << 24 | fis[9] << 32 | fis[10] << 40
        command = disks.AtaCommand(fis[2], fis[3] | fis[11] << 8, fis[12] | fis[13] << 8, lba, fis[7],
                                   bytes(b[STP_DATA:STP_DATA + length]) if flags & STP_WRITE else b"")
        result = self._target(drive, "ata").execute(command)
        b[64] = OPEN_ACCEPT
        r = result.lba
        b[68:88] = bytes([FIS_REGISTER_DEVICE_TO_HOST, 0x40, result.status, result.error,
                          r & 0xFF, r >> 8 & 0xFF, r >> 16 & 0xFF, result.device,
                          r >> 24 & 0xFF, r >> 32 & 0xFF, r >> 40 & 0xFF, 0,
                          result.count & 0xFF, result.count >> 8 & 0xFF]) + bytes(6)
        data = b"" if result.failed or not flags & STP_READ else result.data[:length]
        struct.pack_into("<I", b, 152, len(data))
        b[STP_DATA:STP_DATA + len(data)] = data

    def smp_passthru(self, b):
        status, kind, handle = self._destination(b)
        struct.pack_into("<I", b, SMP_RESPONSE_LENGTH, 0)
        if status == OPEN_ACCEPT and kind != "expander":
            status = OPEN_REJECT_PROTOCOL_NOT_SUPPORTED
        if status != OPEN_ACCEPT:
            b[1056] = status
            return
        length = struct.unpack_from("<I", b, 32)[0]
        if length > SMP_FRAME:
            raise Answer(STATUS_INVALID_PARAMETER)
        response = self.topology.smp(handle, bytes(b[SMP_REQUEST:SMP_REQUEST + length]))
        b[1056] = OPEN_ACCEPT
        struct.pack_into("<I", b, SMP_RESPONSE_LENGTH, len(response))
        b[SMP_RESPONSE:SMP_RESPONSE + len(response)] = response

    # ---- RAID ----

    def _raid(self):
        raid = self.entry.get("raid")
        if not raid:
            raise Answer(STATUS_BAD_CNTL_CODE)
        return raid

    def raid_info(self, b):
        raid = self._raid()
        struct.pack_into("<II", b, 20, len(raid.get("sets", [])), _number(raid.get("max_drives", 8)))

    def _set_drives(self, raid_set):
        """[(drive, usage)] of a set: a member the controller no longer
        reaches stays listed (offline), as firmware keeps the set's layout;
        a spare that has gone leaves the list."""
        known = {d.handle: d for d in controller_drives(self.model, self.entry)}
        listed = [(known[h], USAGE_MEMBER) for h in raid_set.get("members", []) if h in known]
        listed += [(known[h], USAGE_SPARE) for h in raid_set.get("spares", [])
                   if h in known and known[h].device.get("present", True)]
        return listed

    @staticmethod
    def _drive_status(drive):
        """A set drive's status: offline once it is gone, else its model's."""
        if not drive.device.get("present", True):
            return "offline"
        return drive.entry.get("raid_status", "ok")

    def _set_status(self, raid_set, listed):
        members = raid_set.get("members", [])
        working = [d for d, usage in listed if usage == USAGE_MEMBER and
                   self._drive_status(d) in ("ok", "rebuilding")]
        if any(self._drive_status(d) in ("rebuilding", "queued") for d, _ in listed):
            return RAID_SET_REBUILDING
        if len(working) == len(members):
            return RAID_SET_OK
        level = _number(raid_set.get("level", 1))
        return RAID_SET_DEGRADED if working and level != 0 else RAID_SET_FAILED

    def raid_config(self, b):
        raid = self._raid()
        sets = raid.get("sets", [])
        index = struct.unpack_from("<I", b, 20)[0]
        if index >= len(sets):
            raise Answer(RAID_SET_OUT_OF_RANGE)
        raid_set = sets[index]
        listed = self._set_drives(raid_set)
        volume = storage_device(self.model, raid_set.get("volume")) or {}
        struct.pack_into("<III", b, 24, _number(volume.get("size_mb", 0)),
                         _number(raid_set.get("stripe_kb", 64)), 0)
        b[32] = RAID_LEVELS.get(_number(raid_set.get("level", 1)), 0xFF)
        b[33] = self._set_status(raid_set, listed)
        b[35] = len(listed)
        room = (len(b) - RAID_CONFIG_DRIVES) // RAID_DRIVE
        for i, (drive, usage) in enumerate(listed[:room]):
            at = RAID_CONFIG_DRIVES + RAID_DRIVE * i
            vendor, product, revision, serial = drive.inquiry_fields()
            record = bytearray(RAID_DRIVE)
            record[0:40] = _blank_padded(_blank_padded(vendor, 8).decode() + product, 40)
            record[40:48] = _blank_padded(revision, 8)
            record[48:88] = _blank_padded(serial, 40)
            record[88:96] = drive.address
            record[104] = DRIVE_STATUS.get(self._drive_status(drive), 0)
            record[105] = usage
            b[at:at + RAID_DRIVE] = record

    # ---- addresses, locations, connectors ----

    def scsi_address(self, b):
        address = bytes(b[20:28])
        drive = next((d for d in self.drives if d.address == address), None)
        if drive is None:
            raise Answer(NO_SCSI_ADDRESS)
        channel, target, lun = drive.scsi_address()
        b[36:40] = bytes([host_number(self.model, self.entry), channel, target, lun])

    def _location_record(self, drive):
        record = bytearray(LOCATION_RECORD)
        enclosure = LOCATION_ENCLOSURE_NAME
        if drive.expander is None:
            bay = _number(drive.entry.get("bay", 0))
        else:
            bay = self.topology.bay_of(drive)
            box = self.topology.expanders[drive.expander].get("enclosure") or {}
            enclosure = box.get("product", "")
        flags = LOCATION_SAS_ADDRESS_VALID | LOCATION_ENCLOSURE_NAME_VALID
        if bay:
            flags |= LOCATION_BAY_PREFIX_VALID | LOCATION_BAY_VALID
        struct.pack_into("<I", record, 0, flags)
        record[4:12] = drive.address
        record[28:60] = _text(enclosure, 32)
        record[60:92] = _text("Bay" if bay else "", 32)
        record[92] = bay & 0xFF
        record[95] = _number(drive.entry.get("location_key", bay)) & 0xFF
        return bytes(record)

    def location(self, b):
        host, channel, target, lun = b[20], b[21], b[22], b[23]
        if host != host_number(self.model, self.entry) or b[26] != LOCATION_RECORD:
            raise Answer(STATUS_INVALID_PARAMETER)
        located = [d for d in self.drives if d.scsi_address() == (channel, target, lun)]
        if not located:
            for raid_set in (self.entry.get("raid") or {}).get("sets", []):
                volume = storage_device(self.model, raid_set.get("volume")) or {}
                if (_number(volume.get("channel", VOLUME_CHANNEL)), _number(volume.get("target", 0)),
                        _number(volume.get("lun", 0))) == (channel, target, lun):
                    located = [d for d, _ in self._set_drives(raid_set)
                               if d.device.get("present", True)]
        if not located:
            raise Answer(STATUS_INVALID_PARAMETER)
        room = (len(b) - LOCATION_RECORDS) // LOCATION_RECORD
        b[25] = min(len(located), room)
        for i, drive in enumerate(located[:room]):
            at = LOCATION_RECORDS + LOCATION_RECORD * i
            b[at:at + LOCATION_RECORD] = self._location_record(drive)

    def connector_info(self, b):
        names = self.entry.get("connectors")
        if not names:
            raise Answer(STATUS_BAD_CNTL_CODE)
        for phy, name in enumerate(names[:MAX_PHYS]):
            at = 20 + 36 * phy
            b[at:at + 36] = bytes(4) + _text(name, 16) + bytes(16)

    # ---- the maker's drive requests ----

    def _vendor_drive(self, b):
        if not self.entry.get("vendor_requests"):
            raise Answer(STATUS_BAD_CNTL_CODE)
        key = b[20]
        drive = next((d for d in self.drives
                      if _number(d.entry.get("location_key", d.entry.get("bay", 0))) == key), None)
        if drive is None:
            raise Answer(STATUS_INVALID_PARAMETER)
        return drive

    def vendor_drive_state(self, b):
        state = self._vendor_drive(b).entry.get("vendor_state", 0)
        if state is None or state == "none":
            b[21], b[22] = 0, 0
        else:
            b[21], b[22] = 1, _number(state) & 0xFF

    def vendor_drive_values(self, b):
        drive = self._vendor_drive(b)
        if b[536] != VENDOR_VALUES_SELECTOR:
            raise Answer(STATUS_INVALID_PARAMETER)
        values = drive.entry.get("vendor_values")
        if drive.entry.get("vendor_state", 0) != 1 or not values:
            raise Answer(VENDOR_NO_VALUES)
        b[26], b[36] = _number(values[0]) & 0xFF, _number(values[1]) & 0xFF


# ---- expanders, storage boxes and their end devices --------------------------------------

def topology(model, entry):
    """The expanders behind controller `entry` and what hangs on them (smp.Topology)."""
    rate = LINK_RATES.get(str(entry.get("link_rate", "6.0")), 0x0A)
    return smp.Topology(entry, attached_drives(model, entry),
                        sas_bytes(controller_sas_address(model, entry)), rate)


def box_view(model, handle):
    """(expander entry, enclosure entry, {bay: Drive or None}) of the storage
    box on expander `handle`; empty when the model has none there."""
    for entry in controllers(model).values():
        view = topology(model, entry)
        if handle in view.expanders:
            expander = view.expanders[handle]
            return expander, expander.get("enclosure") or {}, view.bays(handle)
    return {}, {}, {}


def end_device(model, name):
    """(controller entry, expander handle, device entry) of an expander's
    other end device, or None."""
    for entry in controllers(model).values():
        for handle, expander in smp.expanders(entry).items():
            device = (expander.get("devices") or {}).get(name)
            if device:
                return entry, handle, device
    return None


def expander_owner(model, handle):
    """(controller entry, expander entry) of expander `handle`, or None."""
    for entry in controllers(model).values():
        expander = smp.expanders(entry).get(handle)
        if expander is not None:
            return entry, expander
    return None


# ---- the control devices ----------------------------------------------------------------------

def controller_on(model, control, number):
    """The controller entry that `control` knows as `number`, or None."""
    for entry in controllers(model).values():
        if entry["control"] == control and _number(entry.get("number", 0)) == number:
            return entry
    return None


class ControlDevice(pt.PassThroughDevice):
    """/dev/mptctl_sas or /dev/mpt2ctl: shared opens; each CSMI request goes to
    the controller its header names, the adapter-information request to the
    controller its first word names. A controller number the device does not
    know fails the call with ENODEV, as the driver fails it."""

    def __init__(self, control, live_model, on_bad_request=None):
        super().__init__(on_bad_request)
        self.control = control
        self.live_model = live_model
        self.targets = {}

    def target(self, drive, face):
        """The drive's disk target for `face` ("scsi" or "ata"), kept for the
        device's life so a drive keeps its state (an ATA drive's SCT command)."""
        key = (drive.handle, drive.device.get("kind"), face)
        if key not in self.targets:
            def live(handle=drive.handle):
                return storage_device(self.live_model(), handle) or {}
            if face == "ata":
                self.targets[key] = disks.AtaDisk(live)
            elif drive.sata:
                self.targets[key] = ControllerSatl(live)
            else:
                self.targets[key] = disks.disk_target(live)
        return self.targets[key]

    def end_target(self, kind, thing):
        """The SES target of an expander's box (`thing` the expander's
        handle) or an expander's other end device (`thing` (handle, entry)),
        kept for the device's life."""
        key = (kind, thing if kind == "enclosure" else thing[0])
        if key not in self.targets:
            if kind == "enclosure":
                self.targets[key] = ses.SesTarget(lambda handle=thing: self._box(handle))
            else:
                self.targets[key] = ses.TapeTarget(lambda name=thing[0]: self._end_device(name))
        return self.targets[key]

    def _box(self, handle):
        return box_view(self.live_model(), handle)

    def _end_device(self, name):
        found = end_device(self.live_model(), name)
        return found[2] if found else {}

    def ioctl(self, request):
        model = self.live_model()
        if request.request == MPT_ADAPTER_INFO:
            return self._adapter_info(model, request.buffer)
        if request.request >> 16 != CSMI_FAMILY:
            return super().ioctl(request)
        if len(request.buffer) < HEADER.size:
            return pt.IoctlReply(result=-1, error=errno.EFAULT)
        buffer = bytearray(request.buffer)
        number, length, _, _, _ = HEADER.unpack_from(buffer)
        entry = controller_on(model, self.control, number)
        if entry is None:
            return pt.IoctlReply(result=-1, error=errno.ENODEV)
        code = STATUS_SUCCESS
        if length != len(buffer) - HEADER.size:
            code = STATUS_INVALID_PARAMETER
        else:
            try:
                ControllerRequests(model, entry, self).answer(request.request, buffer)
            except Answer as answer:
                code = answer.code
        struct.pack_into("<I", buffer, 8, code)
        return pt.IoctlReply(buffer=bytes(buffer))

    def _adapter_info(self, model, buffer):
        if len(buffer) < MPT_ADAPTER_INFO_SIZE:
            return pt.IoctlReply(result=-1, error=errno.EFAULT)
        entry = controller_on(model, self.control, struct.unpack_from("<I", buffer)[0])
        if entry is None:
            return pt.IoctlReply(result=-1, error=errno.ENODEV)
        answer = bytearray(buffer)
        struct.pack_into("<H", answer, 30, host_number(model, entry))
        return pt.IoctlReply(buffer=bytes(answer))
