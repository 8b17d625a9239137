"""The maker's dual (mirrored) microSD boot device: its USB identity in
"/vmfs/devices/usbdevices", its event log as `dd` reads it from the log LUN,
and the control verbs that make the device log events.

The device shows up as two USB disk LUNs (listed by storage_devices.py): the
boot LUN and the log LUN, whose first 64 KB hold the device's own event log.
The device writes each record as text, "%d:%d:%d:%d:%d:%d:%d:<text>" (year,
month, day, hour, minute, second without zero padding, then its session
number), ends it with a zero byte and a newline, newest last; the rest of the
log area is zero. A full log area drops its oldest records. Each start of the
device begins a new session with its start-up records: part number, firmware
version, each card's state and error status, the system state.

Model section "microsd" (none: the host has no such device):

    "adapter": "vmhba33"              the USB adapter the LUNs sit on
    "vendor", "revision"              what INQUIRY says of both LUNs
    "boot_lun": {"model", "size_mb"}  LUN 0
    "log_lun": {"model", "size_mb"}   LUN 1
    "usb": {"bus", "port", "device", "vendor_id", "product_id", "revision",
            "manufacturer", "product", "serial"}
    "part_number", "firmware"
    "cards": two cards: "state" (Active, Failed), "write_error_limit",
             "read_error_limit", "write_errors", "read_errors"
    "session"                         the device's current session number
    "log": [[time, session, text], ...]   oldest first; time "Y-m-d H:M:S"
"""
import datetime
import re

from ..model_verbs import model_verb
from . import CommandError, command, host_file

USB_DEVICE_LIST = "/vmfs/devices/usbdevices"
LOG_AREA = 128 * 512
RECORD_END = b"\0\n"
TIME_FORMAT = "%Y-%m-%d %H:%M:%S"


def section(model):
    return model.get("microsd")


def lun_id(device, lun):
    return f"mpx.{device['adapter']}:C0:T0:L{lun}"


def lun_path(device, lun):
    return f"/vmfs/devices/disks/{lun_id(device, lun)}"


# ---- the event log -------------------------------------------------------------------

def record_text(entry):
    when, session, text = entry
    t = datetime.datetime.strptime(when, TIME_FORMAT)
    return f"{t.year}:{t.month}:{t.day}:{t.hour}:{t.minute}:{t.second}:{session}:{text}"


def log_area(device):
    """The log area's 64 KB: the newest records that fit, then zeros."""
    records = [record_text(entry).encode("ascii") + RECORD_END for entry in device.get("log", [])]
    while records and sum(len(r) for r in records) > LOG_AREA:
        records.pop(0)
    data = b"".join(records)
    return data + bytes(LOG_AREA - len(data))


def startup_records(device):
    """What the device writes when a session starts."""
    texts = [f"Trillo part number: {device['part_number']}",
             f"Active Fw Version: {device['firmware']}"]
    cards = device["cards"]
    for number, card in enumerate(cards):
        texts.append(f"SD{number} State: {card['state']}")
    for number, card in enumerate(cards):
        texts.append(f"SD{number} Error Status = ({card['write_error_limit']}, "
                     f"{card['read_error_limit']}, {card['write_errors']}, {card['read_errors']})")
    working = [c["state"] == "Active" for c in cards]
    redundancy = "Redundant" if all(working) else "Non-redundant"
    state = "Active" if any(working) else "Failed"
    texts.append(f"System State: {redundancy} {state}")
    return texts


def _append(device, texts):
    """Appends records stamped with the host's clock, never before the newest."""
    log = device.setdefault("log", [])
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)
    if log:
        now = max(now, datetime.datetime.strptime(log[-1][0], TIME_FORMAT))
    for text in texts:
        log.append([now.strftime(TIME_FORMAT), device["session"], text])


# ---- dd ----------------------------------------------------------------------------------

def _dd_operands(args):
    operands = {"bs": "512", "count": None, "skip": "0"}
    for arg in args:
        key, equals, value = arg.partition("=")
        if not equals or key not in ("if", "bs", "count", "skip"):
            raise CommandError(f"dd: unsupported operand '{arg}'")
        operands[key] = value
    if "if" not in operands:
        raise CommandError("dd: this host's dd reads only its block devices (if= is needed)")
    try:
        block = int(operands["bs"])
        count = None if operands["count"] is None else int(operands["count"])
        skip = int(operands["skip"])
    except ValueError:
        raise CommandError("dd: invalid number") from None
    if block <= 0 or skip < 0 or (count is not None and count < 0):
        raise CommandError("dd: invalid number")
    return operands["if"], block, count, skip


@command("dd", "bin")
def dd(model, args):
    """The host's dd over its disk LUNs: the microSD log LUN's bytes from the model
    (its log area, zeros after it), the boot LUN's as zeros."""
    path, block, count, skip = _dd_operands(args)
    device = section(model)
    if device is None or path not in (lun_path(device, 0), lun_path(device, 1)):
        raise CommandError(f"dd: can't open '{path}': No such file or directory")
    lun = device["log_lun"] if path == lun_path(device, 1) else device["boot_lun"]
    size = int(lun.get("size_mb", 0)) * 1024 * 1024
    start = min(skip * block, size)
    end = size if count is None else min(start + count * block, size)
    area = log_area(device) if path == lun_path(device, 1) else b""
    data = area[start:end]
    return data + bytes(end - start - len(data))


# ---- the USB device list ------------------------------------------------------------------

ROOT_HUB = """\
T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480  MxCh= 8
B:  Alloc=  0/800 us ( 0%), #Int=  1, #Iso=  0
D:  Ver= 2.00 Cls=09(hub  ) Sub=00 Prot=01 MxPS=64 #Cfgs=  1
P:  Vendor=1d6b ProdID=0002 Rev= 1.00
S:  Manufacturer=VMware, Inc.
S:  Product=EHCI Host Controller
S:  SerialNumber=0000:00:1d.0
C:* #Ifs= 1 Cfg#= 1 Atr=e0 MxPwr=  0mA
I:* If#= 0 Alt= 0 #EPs= 1 Cls=09(hub  ) Sub=00 Prot=00 Driver=hub
E:  Ad=81(I) Atr=03(Int) MxPS=   4 Ivl=256ms
"""

# The management processor's virtual keyboard, on every such server.
VIRTUAL_KEYBOARD = """\
T:  Bus=01 Lev=01 Prnt=01 Port=01 Cnt=01 Dev#=  2 Spd=12   MxCh= 0
D:  Ver= 1.10 Cls=00(>ifc ) Sub=00 Prot=00 MxPS= 8 #Cfgs=  1
P:  Vendor=0624 ProdID=0249 Rev= 0.00
S:  Manufacturer=ZQ
S:  Product=Virtual Keyboard
C:* #Ifs= 1 Cfg#= 1 Atr=a0 MxPwr=100mA
I:* If#= 0 Alt= 0 #EPs= 1 Cls=03(HID  ) Sub=01 Prot=01 Driver=usbhid
E:  Ad=81(I) Atr=03(Int) MxPS=   8 Ivl=10ms
"""


def _usb_entry(usb):
    return (f"T:  Bus={int(usb['bus']):02d} Lev=01 Prnt=01 Port={int(usb['port']):02d} "
            f"Cnt=02 Dev#={int(usb['device']):3d} Spd=480  MxCh= 0\n"
            "D:  Ver= 2.00 Cls=00(>ifc ) Sub=00 Prot=00 MxPS=64 #Cfgs=  1\n"
            f"P:  Vendor={usb['vendor_id']} ProdID={usb['product_id']} Rev= {usb['revision']}\n"
            f"S:  Manufacturer={usb['manufacturer']}\n"
            f"S:  Product={usb['product']}\n"
            f"S:  SerialNumber={usb['serial']}\n"
            "C:* #Ifs= 1 Cfg#= 1 Atr=80 MxPwr=500mA\n"
            "I:* If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n"
            "E:  Ad=81(I) Atr=02(Bulk) MxPS= 512 Ivl=0ms\n"
            "E:  Ad=02(O) Atr=02(Bulk) MxPS= 512 Ivl=0ms\n")


@host_file(USB_DEVICE_LIST)
def usb_device_list(model):
    entries = [ROOT_HUB, VIRTUAL_KEYBOARD]
    device = section(model)
    if device is not None:
        entries.append(_usb_entry(device["usb"]))
    return "\n".join(entries)


# ---- control verbs ---------------------------------------------------------------------------

def _device(model, args, count, usage):
    if len(args) != count:
        raise ValueError(f"usage: {usage}")
    device = section(model)
    if device is None:
        raise ValueError("the host has no microSD device")
    return device


def _card(text):
    if text not in ("0", "1"):
        raise ValueError("the device's cards are 0 and 1")
    return int(text)


def _count(text, what):
    if not re.fullmatch(r"\d{1,9}", text):
        raise ValueError(f"{what} must be a whole number")
    return int(text)


@model_verb("microsd-card-failed")
def verb_card_failed(model, args):
    """microsd-card-failed CARD: the card fails; the device runs on the other (redundancy lost)"""
    device = _device(model, args, 1, "microsd-card-failed 0|1")
    card = _card(args[0])
    device["cards"][card]["state"] = "Failed"
    _append(device, [f"Redundancy lost, running on SD{1 - card}"])
    return {"failed": card}


@model_verb("microsd-redundancy-regained")
def verb_redundancy_regained(model, args):
    """microsd-redundancy-regained: both cards work and are in sync again"""
    device = _device(model, args, 0, "microsd-redundancy-regained")
    for card in device["cards"]:
        card["state"] = "Active"
    _append(device, ["Redundancy regained, SD0 and SD1 in sync"])
    return {"redundant": True}


@model_verb("microsd-transfer-error")
def verb_transfer_error(model, args):
    """microsd-transfer-error CARD WRITE_ERRORS READ_ERRORS: a transfer error with the card's counts"""
    device = _device(model, args, 3, "microsd-transfer-error 0|1 WRITE_ERRORS READ_ERRORS")
    card = _card(args[0])
    written, read = _count(args[1], "the write error count"), _count(args[2], "the read error count")
    device["cards"][card].update(write_errors=written, read_errors=read)
    _append(device, [f"Transfer Error on SD{card}: wrt_err = {written} rd_err = {read}"])
    return {"card": card, "write_errors": written, "read_errors": read}


@model_verb("microsd-sync-failed")
def verb_sync_failed(model, args):
    """microsd-sync-failed: copying one card to the other failed"""
    device = _device(model, args, 0, "microsd-sync-failed")
    _append(device, ["Card Sync Failed, SD0 to SD1"])
    return {"sync": "failed"}


@model_verb("microsd-new-session")
def verb_new_session(model, args):
    """microsd-new-session: the device starts again and logs its start-up records"""
    device = _device(model, args, 0, "microsd-new-session")
    device["session"] = int(device["session"]) + 1
    _append(device, startup_records(device))
    return {"session": device["session"]}
