// The drives' ESXi disk names from the host's listings as ESXi prints
// them: hexadecimal PCI buses, one adapter UID per controller, target
// addresses first and serial numbers second.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tvxScsi/data_access/sas_os_names.h"

namespace {

const std::vector<std::string> kAdapterList = {
    "HBA Name  Driver    Link State  UID                    Capabilities  Description\n",
    "--------  --------  ----------  ---------------------  ------------  -----------\n",
    "vmhba0    vmw_ahci  link-n/a    sata.vmhba0                          (0000:00:17.0) Intel "
    "Corporation C620 Series Chipset Family SATA Controller\n",
    "vmhba2    mpt3sas   link-n/a    sas.500605b00f0a1b20                 (0000:3b:00.0) LSI "
    "Logic / Symbios Logic SAS3008 PCI-Express Fusion-MPT SAS-3\n",
    "vmhba3    mpt3sas   link-n/a    sas.500605b00f0a1c40                 (0000:5e:00.0) LSI "
    "Logic / Symbios Logic SAS3008 PCI-Express Fusion-MPT SAS-3\n",
};

std::string path_block(const std::string& adapter, const std::string& target,
                       const std::string& device)
{
    const std::string uid = adapter + "-" + target + "-" + device;
    return uid + "\n   UID: " + uid + "\n   Runtime Name: vmhba2:C0:T0:L0\n   Device: " + device +
           "\n   Adapter Identifier: " + adapter + "\n   Target Identifier: " + target +
           "\n   Maximum I/O Size: 4194304\n";
}

std::vector<StorageAdapterLine> adapters()
{
    return scan_adapter_list(kAdapterList);
}

std::vector<StoragePath> paths_of(const std::vector<std::string>& blocks)
{
    std::vector<std::string> lines;
    for (const std::string& block : blocks) {
        size_t start = 0;
        for (size_t end; (end = block.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(block.substr(start, end - start + 1));
        lines.push_back("\n");
    }
    return scan_path_list(lines);
}

SasController controller_at(uint8_t bus, std::vector<SasDrive> drives)
{
    SasController controller{};
    controller.pci_bus = bus;
    controller.drives = std::move(drives);
    return controller;
}

SasDrive drive(const char* address, const char* serial)
{
    SasDrive d{};
    strcpy(d.szSASAddress, address);
    strcpy(d.SerialNumber, serial);
    return d;
}

std::map<std::string, std::string> g_serials;
int serial_of(const char* path, char* serial, size_t size)
{
    const auto found = g_serials.find(path);
    if (found == g_serials.end())
        return 1;
    snprintf(serial, size, "%s", found->second.c_str());
    return 0;
}

TEST(PathUids, TargetAddressAndDeviceName)
{
    const auto uid = parse_sas_path_uid("sas.500605b00f0a1b20-sas.5000c5001234abcd-naa.5000c5001234abcc\n");
    ASSERT_TRUE(uid);
    EXPECT_EQ(uid->adapter, "sas.500605b00f0a1b20");
    EXPECT_EQ(uid->target_address, "5000C5001234ABCD");
    EXPECT_EQ(uid->device, "naa.5000c5001234abcc");
    EXPECT_FALSE(parse_sas_path_uid("sata.vmhba0-sata.0:1-t10.ATA_____X"));
    EXPECT_FALSE(parse_sas_path_uid("sas.1-sas.2-../../etc/passwd"));
    EXPECT_FALSE(parse_sas_path_uid("sas.1-sas.2"));
}

TEST(DiskNames, EachControllerKeepsItsOwnAdapter)
{
    std::vector<SasController> controllers = {
        controller_at(0x3B, {drive("5000C5001234ABCD", "SAS1")}),
        controller_at(0x5E, {drive("4433221100000000", "SSDSERIAL")}),
    };
    match_adapter_uids(controllers, adapters());
    EXPECT_STREQ(controllers[0].adapter_uid, "sas.500605b00f0a1b20");
    EXPECT_STREQ(controllers[1].adapter_uid, "sas.500605b00f0a1c40");

    g_serials = {{"/vmfs/devices/disks/naa.5002538e00000002", " SSD SERIAL "}};
    const auto paths = paths_of({
        path_block("sas.500605b00f0a1b20", "sas.5000c5001234abcd", "naa.5000c5001234abcc"),
        // The second adapter's SATA SSD: its target identifier is not the
        // address the controller reports, its serial number answers.
        path_block("sas.500605b00f0a1c40", "sas.1221000000000000", "naa.5002538e00000002"),
        // The first adapter's address on a path of another adapter whose UID
        // shares its first sixteen characters names no drive of it.
        path_block("sas.500605b00f0a1c99", "sas.5000c5001234abcd", "naa.ffff"),
    });
    match_disk_paths(controllers, paths, serial_of);
    EXPECT_STREQ(controllers[0].drives[0].OsName, "/vmfs/devices/disks/naa.5000c5001234abcc");
    EXPECT_STREQ(controllers[1].drives[0].OsName, "/vmfs/devices/disks/naa.5002538e00000002");
}

TEST(DiskNames, NoSasAdapterLineNoDiskName)
{
    // No adapter at the first controller's bus; the second sits where the
    // SATA adapter is, whose UID is no SAS adapter's.
    SasController at_sata_adapter = controller_at(0, {drive("5000C5001234ABCD", "S")});
    at_sata_adapter.pci_device = 0x17;
    std::vector<SasController> controllers = {
        controller_at(0x3C, {drive("5000C5001234ABCD", "S")}), at_sata_adapter};
    match_adapter_uids(controllers, adapters());
    EXPECT_STREQ(controllers[1].adapter_uid, "");
    match_disk_paths(controllers,
                     paths_of({path_block("sas.500605b00f0a1b20", "sas.5000c5001234abcd", "naa.1"),
                               path_block("sata.vmhba0", "sas.5000c5001234abcd", "naa.2")}),
                     serial_of);
    EXPECT_STREQ(controllers[0].drives[0].OsName, "");
    EXPECT_STREQ(controllers[1].drives[0].OsName, "");
}

}  // namespace
