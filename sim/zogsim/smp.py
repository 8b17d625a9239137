"""SAS expanders behind a controller, answering SMP functions.

A controller's `expanders` object describes each expander by a handle:

    "cage-expander": {
        "sas_address": "5000e0c0a1b2c3ff", "phys": 25,
        "vendor": "ZQ", "product": "SAS2 Expander 24", "revision": "0110",
        "upstream": {"controller_phys": [6, 7], "phys": [12, 13]},
        "enclosure": {...},                 the SES target on its virtual phy (zogsim/ses.py)
        "devices": {"shelf-tape": {"phy": 34, "kind": "tape", "sas_address": "...",
                                   "vendor": "...", "model": "...", "revision": "...",
                                   "scsi": {"serial": "..."}}}
    }

`upstream` names the link towards the controller: the controller's phys
(`controller_phys`, a wide port) or a parent expander and its phys
(`expander`, `expander_phys`), paired in order with the expander's own
`phys`. Drives sit on an expander through their controller `drives` entry
(`expander` and `phy`); `devices` are its other end devices (tape drives).
An expander's `change_count` is its expander change count; the bay verbs
raise it.

The expander answers REPORT GENERAL, REPORT MANUFACTURER INFORMATION and
DISCOVER in the SAS-2 frame layout. A request whose allocated response
length is 0 gets the shorter response earlier SAS versions defined, with a
response length of 0, as SAS-2 expanders answer older initiators. Any other
function answers UNKNOWN SMP FUNCTION; a phy past the last one, PHY DOES NOT
EXIST.
"""
import struct

SMP_REQUEST, SMP_RESPONSE = 0x40, 0x41
REPORT_GENERAL, REPORT_MANUFACTURER_INFO, DISCOVER = 0x00, 0x01, 0x10

ACCEPTED, UNKNOWN_FUNCTION, INVALID_FRAME_LENGTH, PHY_DOES_NOT_EXIST = 0x00, 0x01, 0x03, 0x10

# (request bytes without the CRC, response bytes of the short form, of the long form)
FRAMES = {REPORT_GENERAL: (4, 28, 68), REPORT_MANUFACTURER_INFO: (4, 60, 60), DISCOVER: (12, 52, 116)}

NO_DEVICE, END_DEVICE, EXPANDER_DEVICE = 0, 1, 2
SATA_DEVICE, SMP_TARGET, STP_TARGET, SSP_TARGET = 0x01, 0x02, 0x04, 0x08
SSP_INITIATOR, STP_INITIATOR, SMP_INITIATOR = 0x08, 0x04, 0x02
DIRECT, SUBTRACTIVE, TABLE = 0, 1, 2
VIRTUAL_PHY = 0x80
LONG_RESPONSE = 0x80
SAS11_FORMAT = 0x01
RATE_1_5, RATE_6_0 = 0x08, 0x0A


def _number(value, default=0):
    try:
        return int(value, 0) if isinstance(value, str) else int(value)
    except (TypeError, ValueError):
        return default


def address_bytes(text):
    try:
        raw = bytes.fromhex(str(text))
    except ValueError:
        raw = b""
    return raw.rjust(8, b"\0")[-8:]


def _ascii(value, length):
    return str(value).encode("ascii", "replace").ljust(length)[:length]


def expanders(entry):
    """{handle: expander entry} of a controller entry, checked."""
    found = entry.get("expanders") or {}
    if not isinstance(found, dict):
        raise ValueError("a controller's expanders must be an object of expanders by handle")
    found = {h: e for h, e in found.items() if e is not None}
    for handle, expander in found.items():
        upstream = expander.get("upstream") or {}
        parent = upstream.get("expander")
        if parent is not None and parent not in found:
            raise ValueError(f"expander {handle!r} hangs on unknown expander {parent!r}")
        if len(upstream.get("phys", [])) != len(upstream.get("controller_phys",
                                                             upstream.get("expander_phys", []))):
            raise ValueError(f"expander {handle!r}: upstream phys must pair up")
    return found


def raise_change_count(expander):
    """Counts one change of what the expander's phys see (a device came or went)."""
    expander["change_count"] = (_number(expander.get("change_count", 0)) + 1) & 0xFFFF


class Attached:
    """What one expander phy sees at its other end."""

    def __init__(self, device_type=NO_DEVICE, address=bytes(8), initiators=0, targets=0,
                 phy=0, routing=DIRECT, virtual=False):
        self.device_type, self.address = device_type, address
        self.initiators, self.targets, self.phy = initiators, targets, phy
        self.routing, self.virtual = routing, virtual


class Topology:
    """The expanders of one controller and what hangs on them, as the live
    model stands; `drives` are the controller's present drives (csmi.Drive),
    `controller_address` its SAS address (8 bytes), `rate` the link rate code."""

    def __init__(self, entry, drives, controller_address, rate):
        self.expanders = expanders(entry)
        self.drives, self.controller_address, self.rate = drives, controller_address, rate

    def root(self, handle):
        """The expander on the controller's phys that leads to `handle`."""
        seen = set()
        while handle not in seen:
            seen.add(handle)
            parent = (self.expanders[handle].get("upstream") or {}).get("expander")
            if parent is None:
                return handle
            handle = parent
        raise ValueError(f"expander {handle!r} hangs on itself")

    def port_phys(self, handle):
        """The controller phys of the wide port that leads to expander `handle`."""
        upstream = self.expanders[self.root(handle)].get("upstream") or {}
        return [_number(p) for p in upstream.get("controller_phys", [])]

    def on_controller_phy(self, phy):
        """(expander handle, its phy) attached to controller phy `phy`, or None."""
        for handle, expander in self.expanders.items():
            upstream = expander.get("upstream") or {}
            for own, theirs in zip(upstream.get("phys", []), upstream.get("controller_phys", [])):
                if _number(theirs) == phy:
                    return handle, _number(own)
        return None

    def find(self, address):
        """(kind, expander handle, thing) for a SAS address reached through an
        expander: ("expander", h, entry), ("enclosure", h, enclosure entry),
        ("drive", h, drive), ("device", h, (handle, device entry)); or None."""
        for handle, expander in self.expanders.items():
            if address_bytes(expander.get("sas_address", "")) == address:
                return "expander", handle, expander
            enclosure = expander.get("enclosure")
            if enclosure and address_bytes(enclosure.get("sas_address", "")) == address:
                return "enclosure", handle, enclosure
            for name, device in (expander.get("devices") or {}).items():
                if device and device.get("present", True) and \
                        address_bytes(device.get("sas_address", "")) == address:
                    return "device", handle, (name, device)
        for drive in self.drives:
            if drive.expander in self.expanders and drive.address == address:
                return "drive", drive.expander, drive
        return None

    def bays(self, handle):
        """{bay number: drive or None} of the box on expander `handle`: bay N is phy N-1."""
        enclosure = self.expanders[handle].get("enclosure") or {}
        on_phy = {d.phy: d for d in self.drives if d.expander == handle}
        return {n: on_phy.get(n - 1) for n in range(1, _number(enclosure.get("bays", 0)) + 1)}

    def bay_of(self, drive):
        """The bay a drive behind an expander sits in, 0 when it is in none."""
        enclosure = self.expanders.get(drive.expander, {}).get("enclosure") or {}
        return drive.phy + 1 if drive.phy < _number(enclosure.get("bays", 0)) else 0

    # ---- what each phy sees ----

    def attached(self, handle, phy):
        expander = self.expanders[handle]
        upstream = expander.get("upstream") or {}
        own = [_number(p) for p in upstream.get("phys", [])]
        if phy in own:
            k = own.index(phy)
            parent = upstream.get("expander")
            if parent is None:
                return Attached(END_DEVICE, self.controller_address,
                                SSP_INITIATOR | STP_INITIATOR | SMP_INITIATOR, 0,
                                _number(upstream["controller_phys"][k]), SUBTRACTIVE)
            return Attached(EXPANDER_DEVICE, address_bytes(self.expanders[parent].get("sas_address")),
                            0, SMP_TARGET, _number(upstream["expander_phys"][k]), SUBTRACTIVE)
        for child, entry in self.expanders.items():
            link = entry.get("upstream") or {}
            if link.get("expander") != handle:
                continue
            theirs = [_number(p) for p in link.get("expander_phys", [])]
            if phy in theirs:
                return Attached(EXPANDER_DEVICE, address_bytes(entry.get("sas_address")), 0,
                                SMP_TARGET, _number(link["phys"][theirs.index(phy)]), TABLE)
        enclosure = expander.get("enclosure")
        if enclosure and _number(enclosure.get("virtual_phy", -1)) == phy:
            return Attached(END_DEVICE, address_bytes(enclosure.get("sas_address")), 0, SSP_TARGET,
                            phy, DIRECT, virtual=True)
        for drive in self.drives:
            if drive.expander == handle and drive.phy == phy:
                return Attached(END_DEVICE, drive.address, 0,
                                SATA_DEVICE if drive.sata else SSP_TARGET, 0)
        for device in (expander.get("devices") or {}).values():
            if device and _number(device.get("phy", -1)) == phy and device.get("present", True):
                return Attached(END_DEVICE, address_bytes(device.get("sas_address")), 0, SSP_TARGET, 0)
        return Attached()

    # ---- SMP functions ----

    def smp(self, handle, request):
        """The response frame (without CRC) of SMP request `request` to expander `handle`."""
        if len(request) < 2 or request[0] != SMP_REQUEST:
            return _response(request[1] if len(request) > 1 else 0, INVALID_FRAME_LENGTH, b"", 0)
        function = request[1]
        if function not in FRAMES:
            return _response(function, UNKNOWN_FUNCTION, b"", 0)
        needed, short, long = FRAMES[function]
        if len(request) < needed:
            return _response(function, INVALID_FRAME_LENGTH, b"", 0)
        allocated = request[2] if len(request) > 2 else 0
        expander = self.expanders[handle]
        if function == REPORT_GENERAL:
            body = self._report_general(expander)
        elif function == REPORT_MANUFACTURER_INFO:
            body = self._manufacturer(expander)
        else:
            phy = request[9]
            if phy >= _number(expander.get("phys", 0)):
                return _response(function, PHY_DOES_NOT_EXIST, b"", 0)
            body = self._discover(handle, expander, phy)
        length = short if allocated == 0 else min(long, 4 + 4 * allocated)
        frame = _response(function, ACCEPTED, body, 0 if allocated == 0 else (length - 4) // 4)
        return frame.ljust(long, b"\0")[:length]

    @staticmethod
    def _change_count(expander):
        return struct.pack(">H", _number(expander.get("change_count", 0)) & 0xFFFF)

    def _report_general(self, expander):
        body = bytearray(64)
        body[0:2] = self._change_count(expander)
        body[4] = LONG_RESPONSE
        body[5] = _number(expander.get("phys", 0))
        enclosure = expander.get("enclosure") or {}
        body[8:16] = address_bytes(enclosure.get("sas_address", expander.get("sas_address")))
        return bytes(body)

    def _manufacturer(self, expander):
        body = bytearray(56)
        body[0:2] = self._change_count(expander)
        body[4] = SAS11_FORMAT
        body[8:16] = _ascii(expander.get("vendor", ""), 8)
        body[16:32] = _ascii(expander.get("product", ""), 16)
        body[32:36] = _ascii(expander.get("revision", ""), 4)
        return bytes(body)

    def _discover(self, handle, expander, phy):
        seen = self.attached(handle, phy)
        body = bytearray(112)
        body[0:2] = self._change_count(expander)
        body[5] = phy
        body[8] = seen.device_type << 4
        body[9] = self.rate if seen.device_type != NO_DEVICE else 0
        body[10], body[11] = seen.initiators, seen.targets
        body[12:20] = address_bytes(expander.get("sas_address"))
        body[20:28] = seen.address
        body[28] = seen.phy
        body[36] = RATE_1_5 << 4 | RATE_1_5
        body[37] = self.rate << 4 | self.rate
        body[39] = VIRTUAL_PHY if seen.virtual else 0
        body[40] = seen.routing
        return bytes(body)


def _response(function, result, body, length_dwords):
    return bytes([SMP_RESPONSE, function, result, length_dwords]) + body
