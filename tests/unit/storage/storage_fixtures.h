// Storage listings of a host in ESXi's layouts: two local ATA disks on the
// SATA controller (an SSD whose model has two words and whose devfs path
// says "SSD", a rotating disk), a CD-ROM on the same controller, a USB
// stick and an NVMe disk.
#pragma once

#include <string>

inline std::string device_block(const std::string& id, const std::string& display,
                                int size, const std::string& devfs, const std::string& vendor,
                                const std::string& model, const std::string& revision,
                                bool ssd, const std::string& type = "Direct-Access",
                                bool usb = false, bool boot = false)
{
    const std::string t = ssd ? "true" : "false";
    return id + "\n"
           "   Display Name: " + display + "\n"
           "   Has Settable Display Name: true\n"
           "   Size: " + std::to_string(size) + "\n"
           "   Device Type: " + type + "\n"
           "   Multipath Plugin: HPP\n"
           "   Devfs Path: " + devfs + "\n"
           "   Vendor: " + vendor + "\n"
           "   Model: " + model + "\n"
           "   Revision: " + revision + "\n"
           "   SCSI Level: 5\n"
           "   Is Pseudo: false\n"
           "   Status: on\n"
           "   Is RDM Capable: false\n"
           "   Is Local: true\n"
           "   Is Removable: false\n"
           "   Is SSD: " + t + "\n"
           "   Is VVOL PE: false\n"
           "   Is Offline: false\n"
           "   Is Perennially Reserved: false\n"
           "   Queue Full Sample Size: 0\n"
           "   Queue Full Threshold: 0\n"
           "   Thin Provisioning Status: yes\n"
           "   Attached Filters: \n"
           "   VAAI Status: unsupported\n"
           "   Other UIDs: vml.0100000000533347314e42304b313233343536\n"
           "   Is Shared Clusterwide: false\n"
           "   Is SAS: false\n"
           "   Is USB: " + (usb ? "true" : "false") + "\n"
           "   Is Boot Device: " + (boot ? "true" : "false") + "\n"
           "   Device Max Queue Depth: 31\n"
           "   No of outstanding IOs with competing worlds: 31\n"
           "   Drive Type: physical\n"
           "   RAID Level: NA\n"
           "   Number of Physical Drives: 1\n"
           "   Protection Enabled: false\n"
           "   PI Activated: false\n"
           "   PI Type: 0\n"
           "   PI Protection Mask: NO PROTECTION\n"
           "   Supported Guard Types: NO GUARD SUPPORT\n"
           "   DIX Enabled: false\n"
           "   DIX Guard Type: NO GUARD SUPPORT\n"
           "   Emulated DIX/DIF Enabled: false\n";
}

inline const std::string kSsdId = "t10.ATA_____Samsung_SSD_860_PRO_512GB_______________S3Z1NB0K123456";
inline const std::string kHddId = "t10.ATA_____ST2000NM00552D1V4104__________________________ZA1B2C3D";
inline const std::string kSsdPath = "/vmfs/devices/disks/" + kSsdId;
inline const std::string kHddPath = "/vmfs/devices/disks/" + kHddId;

inline std::string ssd_block(const std::string& id = kSsdId)
{
    return device_block(id, "Local ATA Disk (" + id + ")", 488386, "/vmfs/devices/disks/" + id,
                        "ATA", "Samsung SSD 860", "RVT0", true);
}

inline std::string hdd_block(const std::string& id = kHddId)
{
    return device_block(id, "Local ATA Disk (" + id + ")", 1907729, "/vmfs/devices/disks/" + id,
                        "ATA", "ST2000NM0055-1V4", "SN05", false);
}

inline std::string other_blocks()
{
    return device_block("mpx.vmhba0:C0:T5:L0", "Local HL-DT-ST CD-ROM (mpx.vmhba0:C0:T5:L0)", 0,
                        "/vmfs/devices/cdrom/mpx.vmhba0:C0:T5:L0", "HL-DT-ST", "DVD+-RW GU90N",
                        "A1C2", false, "CD-ROM") +
           "\n" +
           device_block("mpx.vmhba32:C0:T0:L0", "Local USB Direct-Access (mpx.vmhba32:C0:T0:L0)",
                        15267, "/vmfs/devices/disks/mpx.vmhba32:C0:T0:L0", "SanDisk",
                        "Cruzer Fit", "1.00", false, "Direct-Access", true) +
           "\n" +
           device_block("t10.NVMe____INTEL_SSDPE2KX010T8______BTLJ912304AB1P0FGN",
                        "Local NVMe Disk (t10.NVMe____INTEL_SSDPE2KX010T8______BTLJ912304AB1P0FGN)",
                        953869, "/vmfs/devices/disks/t10.NVMe____INTEL_SSDPE2KX010T8______BTLJ912304AB1P0FGN",
                        "NVMe", "INTEL SSDPE2KX01", "VDV1", true);
}

inline std::string path_block(const std::string& adapter_id, const std::string& target_id,
                              const std::string& device, const std::string& adapter,
                              int target, const std::string& state)
{
    const std::string uid = adapter_id + "-" + target_id + "-" + device;
    return uid + "\n"
           "   UID: " + uid + "\n"
           "   Runtime Name: " + adapter + ":C0:T" + std::to_string(target) + ":L0\n"
           "   Device: " + device + "\n"
           "   Device Display Name: Local ATA Disk (" + device + ")\n"
           "   Adapter: " + adapter + "\n"
           "   Channel: 0\n"
           "   Target: " + std::to_string(target) + "\n"
           "   LUN: 0\n"
           "   Plugin: HPP\n"
           "   State: " + state + "\n"
           "   Transport: sata\n"
           "   Adapter Identifier: " + adapter_id + "\n"
           "   Target Identifier: " + target_id + "\n"
           "   Adapter Transport Details: Unavailable or path is unclaimed\n"
           "   Target Transport Details: Unavailable or path is unclaimed\n"
           "   Maximum I/O Size: 33553920\n";
}

inline std::string sata_path(const std::string& device, int target, const std::string& state)
{
    return path_block("sata.vmhba0", "sata.0:" + std::to_string(target), device, "vmhba0", target,
                      state);
}

inline const std::string kSataAdapterLines =
    "vmhba0    vmw_ahci    link-n/a    sata.vmhba0                    (0000:00:17.0) Intel "
    "Corporation C620 Series Chipset Family SATA Controller [AHCI mode]\n";
