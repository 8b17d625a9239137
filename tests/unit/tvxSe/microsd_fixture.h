// The dual microSD device as a host shows it: its two USB LUNs in the
// storage device list (beside a USB stick that is not the device), its
// entry in the USB device list, and its event log as "dd" prints the log
// LUN: records "%d:%d:%d:%d:%d:%d:%d:<text>" between non-printable bytes,
// newest last, the rest of the 64 KB zero.
#pragma once

#include <string>
#include <vector>

#include "tests/unit/tvxHost/host_fixture.h"
#include "tests/unit/storage/storage_fixtures.h"

inline const std::string kBootLun = "/vmfs/devices/disks/mpx.vmhba33:C0:T0:L0";
inline const std::string kLogLun = "/vmfs/devices/disks/mpx.vmhba33:C0:T0:L1";

inline std::string usb_block(const std::string& id, int size, const std::string& vendor,
                             const std::string& model, bool boot)
{
    return device_block(id, "Local USB Direct-Access (" + id + ")", size,
                        "/vmfs/devices/disks/" + id, vendor, model, "1.00", false,
                        "Direct-Access", true, boot);
}

inline std::string stick_block()
{
    return usb_block("mpx.vmhba32:C0:T0:L0", 15267, "SanDisk", "Cruzer Fit", false);
}

inline std::string boot_lun_block(int size = 30436, bool boot = true)
{
    return usb_block("mpx.vmhba33:C0:T0:L0", size, "ZQ", "TwinCard Type 01", boot);
}

inline std::string log_lun_block()
{
    return usb_block("mpx.vmhba33:C0:T0:L1", 1, "ZQ", "TwinCard Type 02", false);
}

// A record as the device writes it: its numbers without zero padding.
std::string log_record(int session, int minute, int second, const std::string& text);

// What the device writes when a session starts: part number, firmware,
// each card's state and error status (write limit, read limit, write
// count, read count), the system state.
std::vector<std::string> session_start(int session, int minute, int second = 0);

// The records between the device's separators, padded to the 64 KB dd reads.
std::string log_bytes(const std::vector<std::string>& records);

// A host with the device: the device list (stick, boot LUN, log LUN), the
// USB device list and a "dd" that prints `records`.
struct MicroSdHost {
    MicroSdHost();
    void write_log();
    void list(const std::string& device_list);
    // "dd" fails (exit status 1, no output), or prints nothing.
    void log_read_fails();

    FixtureHost host;
    std::vector<std::string> records;
};

inline const std::string kFixtureUsbDevices =
    "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480  MxCh= 8\n"
    "D:  Ver= 2.00 Cls=09(hub  ) Sub=00 Prot=01 MxPS=64 #Cfgs=  1\n"
    "P:  Vendor=1d6b ProdID=0002 Rev= 4.19\n"
    "S:  Manufacturer=VMware\n"
    "S:  Product=EHCI Host Controller\n"
    "C:* #Ifs= 1 Cfg#= 1 Atr=e0 MxPwr=  0mA\n"
    "\n"
    "T:  Bus=01 Lev=01 Prnt=01 Port=02 Cnt=01 Dev#=  2 Spd=480  MxCh= 0\n"
    "D:  Ver= 2.00 Cls=00(>ifc ) Sub=00 Prot=00 MxPS=64 #Cfgs=  1\n"
    "P:  Vendor=0781 ProdID=5571 Rev= 1.00\n"
    "S:  Manufacturer=SanDisk\n"
    "S:  Product=Cruzer Fit\n"
    "S:  SerialNumber=4C530001230917115195\n"
    "C:* #Ifs= 1 Cfg#= 1 Atr=80 MxPwr=200mA\n"
    "\n"
    "T:  Bus=01 Lev=01 Prnt=01 Port=03 Cnt=02 Dev#=  3 Spd=480  MxCh= 0\n"
    "D:  Ver= 2.00 Cls=00(>ifc ) Sub=00 Prot=00 MxPS=64 #Cfgs=  1\n"
    "P:  Vendor=0b9e ProdID=0d37 Rev= 1.00\n"
    "S:  Manufacturer=ZQ\n"
    "S:  Product=Dual microSD TwinCard\n"
    "S:  SerialNumber=ZQT1234567\n"
    "C:* #Ifs= 1 Cfg#= 1 Atr=80 MxPwr=500mA\n"
    "I:* If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n";
