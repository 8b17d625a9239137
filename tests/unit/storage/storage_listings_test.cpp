// The storage listings' line rules: the local ATA disks of the device list
// among other devices, their paths through the SATA controller, the
// adapters at a PCI address, listings as ESXi releases lay them out
// (indented or not, keys in any order), and lines that lack what a rule
// looks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/storage/storage_fixtures.h"
#include "common/text_scan.h"
#include "storage/storage_listings.h"

namespace {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + "\n");
    return lines;
}

std::vector<AtaDiskListing> scan_devices(const std::string& text)
{
    DeviceListScanner scanner;
    for (const std::string& line : lines_of(text))
        scanner.feed(line);
    return ata_disk_listings(scanner.finish());
}

std::vector<StoragePath> scan_paths(const std::string& text)
{
    PathListScanner scanner;
    for (const std::string& line : lines_of(text))
        scanner.feed(line);
    return scanner.finish();
}

TEST(DeviceList, OnlyLocalAtaDisksAreRead)
{
    const auto disks = scan_devices(other_blocks() + "\n" + ssd_block() + "\n" + hdd_block());
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].dev_uid, kSsdId);
    EXPECT_EQ(disks[0].size, 488386);
    EXPECT_EQ(disks[0].devfs_path, kSsdPath);
    EXPECT_EQ(disks[0].model, "Samsung SSD 860");  // the whole value
    EXPECT_EQ(disks[0].revision, "RVT0");  // its own line, though the model says "SSD"
    EXPECT_TRUE(disks[0].is_ssd);
    EXPECT_EQ(disks[1].dev_uid, kHddId);
    EXPECT_EQ(disks[1].model, "ST2000NM0055-1V4");
    EXPECT_FALSE(disks[1].is_ssd);
}

TEST(DeviceList, DisplayNamesWithoutAUsableUid)
{
    struct Case {
        const char* display;
        const char* uid;
    };
    const Case cases[] = {
        {"Local ATA Disk (t10.ATA_____X:)", "t10.ATA_____X"},
        {"Local ATA Disk (t10.ATA_____Y: extra)", "t10.ATA_____Y"},
        {"Local ATA Disk t10.ATA_____Y", "t10.ATA_____B"},  // no "(": the block's own UID
        {"Local ATA Disk (", "t10.ATA_____B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        const auto disks = scan_devices(
            device_block("t10.ATA_____B", c.display, 100, "/vmfs/devices/disks/t10.ATA_____B",
                         "ATA", "X", "1", false));
        ASSERT_EQ(disks.size(), 1u);
        EXPECT_EQ(disks[0].dev_uid, c.uid);
        EXPECT_EQ(disks[0].devfs_path, "/vmfs/devices/disks/t10.ATA_____B");
    }
}

TEST(DeviceList, ABlockKeepsWhatItHas)
{
    const std::string cut = "t10.ATA_____A\n   Display Name: Local ATA Disk (t10.ATA_____A)\n"
                            "   Size: 10\n   Devfs Path: /vmfs/devices/disks/t10.ATA_____A\n";
    const auto at_end = scan_devices(cut);
    ASSERT_EQ(at_end.size(), 1u);
    EXPECT_EQ(at_end[0].size, 10);
    EXPECT_FALSE(at_end[0].is_ssd);

    // The next block starts: its lines are not this disk's.
    const auto before_next = scan_devices(cut + "\n" + ssd_block());
    ASSERT_EQ(before_next.size(), 2u);
    EXPECT_EQ(before_next[0].size, 10);
    EXPECT_EQ(before_next[0].model, "");
    EXPECT_FALSE(before_next[0].is_ssd);
    EXPECT_EQ(before_next[1].dev_uid, kSsdId);

    // Lines missing their colon or value are no values; a model of blanks is empty.
    const auto broken = scan_devices(
        "d\n   Display Name: Local ATA Disk (d)\n   Size 12\n   Size: x\n   Model:    \n"
        "   Queue Full Sample Size: 9\n   Is SSD: true\n");
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].size, 0);
    EXPECT_EQ(broken[0].model, "");
    EXPECT_TRUE(broken[0].is_ssd);
}

TEST(DeviceList, EveryBlockWithTheFieldsThatTellADeviceApart)
{
    DeviceListScanner scanner;
    for (const std::string& line : lines_of(
             ssd_block() + "\n" + other_blocks() + "\n" +
             device_block("mpx.vmhba33:C0:T0:L0", "Local USB Direct-Access (mpx.vmhba33:C0:T0:L0)",
                          30436, "/vmfs/devices/disks/mpx.vmhba33:C0:T0:L0", "ZQ",
                          "TwinCard Type 01  ", "1.00", false, "Direct-Access", true, true)))
        scanner.feed(line);
    const auto devices = scanner.finish();
    ASSERT_EQ(devices.size(), 5u);
    EXPECT_EQ(devices[0].uid, kSsdId);
    EXPECT_FALSE(is_usb_listing(devices[0]));
    EXPECT_EQ(devices[0].model, "Samsung SSD 860");  // the whole value
    EXPECT_EQ(devices[2].display_name, "Local USB Direct-Access (mpx.vmhba32:C0:T0:L0)");
    EXPECT_TRUE(is_usb_listing(devices[2]));
    EXPECT_EQ(devices[2].boot_device, "false");
    const StorageDeviceListing& card = devices[4];
    EXPECT_TRUE(is_usb_listing(card));
    EXPECT_EQ(card.size, 30436);
    EXPECT_EQ(card.devfs_path, "/vmfs/devices/disks/mpx.vmhba33:C0:T0:L0");
    EXPECT_EQ(card.vendor, "ZQ");
    EXPECT_EQ(card.model, "TwinCard Type 01");  // its padding left out
    EXPECT_EQ(card.boot_device, "true");
    // "Has Settable Display Name" is no display name.
    EXPECT_EQ(keyed_text("   Has Settable Display Name: true\n", "Display Name:"), std::nullopt);
    EXPECT_EQ(keyed_text("   Model:\n", "Model:"), "");
}

// A listing re-laid: every title line indented by `title`, every key line
// by `key` (ESXi's own: 0 and 3).
std::string indented(const std::string& text, size_t title, size_t key)
{
    std::string out;
    for (const std::string& line : lines_of(text)) {
        const std::string_view bare = skip_blanks(line);
        const size_t depth = bare.size() <= 1 ? 0 : line[0] == ' ' ? key : title;
        out += std::string(depth, ' ') + std::string(bare);
    }
    return out;
}

// The listing without its lines that start (after blanks) with `key`.
std::string without_key(const std::string& text, const std::string& key)
{
    std::string out;
    for (const std::string& line : lines_of(text))
        if (!skip_blanks(line).starts_with(key))
            out += line;
    return out;
}

// The block's lines turned upside down below the title: every key moves.
std::string keys_reversed(const std::string& block)
{
    std::vector<std::string> lines = lines_of(block);
    std::reverse(lines.begin() + 1, lines.end());
    std::string out;
    for (const std::string& line : lines)
        out += line;
    return out;
}

TEST(PathList, ListingsOfEveryLayout)
{
    const std::string usb =
        path_block("usb.vmhba32", "usb.0:0", "mpx.vmhba32:C0:T0:L0", "vmhba32", 0, "active");
    const std::string ssd = sata_path(kSsdId, 0, "dead");
    const std::string hdd = sata_path(kHddId, 1, "active");
    const std::string esxi = usb + "\n" + ssd + "\n" + hdd;
    const std::string usb_uid = "usb.vmhba32-usb.0:0-mpx.vmhba32:C0:T0:L0";
    const std::string ssd_uid = "sata.vmhba0-sata.0:0-" + kSsdId;
    const std::string hdd_uid = "sata.vmhba0-sata.0:1-" + kHddId;
    const std::vector<StoragePath> all = {{usb_uid, "vmhba32", "active"},
                                          {ssd_uid, "vmhba0", "dead"},
                                          {hdd_uid, "vmhba0", "active"}};
    struct Case {
        const char* what;
        std::string text;
        std::vector<StoragePath> expected;
    };
    const Case cases[] = {
        {"ESXi's layout", esxi, all},
        {"titles indented, keys further", indented(esxi, 3, 6), all},
        {"titles indented as far as the keys", indented(esxi, 3, 3), all},
        {"nothing indented", indented(esxi, 0, 0), all},
        {"keys reordered", keys_reversed(usb) + "\n" + keys_reversed(ssd) + "\n" + keys_reversed(hdd),
         all},
        {"no blank lines between blocks", usb + ssd + hdd, all},
        {"a block without its State line",
         usb + "\n" + without_key(ssd, "State:") + "\n" + hdd,
         {all[0], {ssd_uid, "vmhba0", ""}, all[2]}},
        {"a block without its Adapter line",
         indented(usb + "\n" + without_key(ssd, "Adapter:") + "\n" + hdd, 3, 3),
         {all[0], {ssd_uid, "", "dead"}, all[2]}},
        {"key lines before the first title", "   State: dead\n   Adapter: vmhba9\n" + esxi, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<StoragePath> paths = scan_paths(c.text);
        ASSERT_EQ(paths.size(), c.expected.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(paths[i].uid, c.expected[i].uid) << i;
            EXPECT_EQ(paths[i].adapter, c.expected[i].adapter) << i;
            EXPECT_EQ(paths[i].state, c.expected[i].state) << i;
        }
    }
}

TEST(DeviceList, TitlesIndentedOrNot)
{
    const std::string esxi = other_blocks() + "\n" + ssd_block() + "\n" + hdd_block();
    for (const auto& [title, key] : {std::pair<size_t, size_t>{3, 6}, {3, 3}, {0, 0}}) {
        SCOPED_TRACE(std::to_string(title) + " and " + std::to_string(key));
        const auto disks = scan_devices(indented(esxi, title, key));
        ASSERT_EQ(disks.size(), 2u);
        EXPECT_EQ(disks[0].dev_uid, kSsdId);
        EXPECT_EQ(disks[0].model, "Samsung SSD 860");
        EXPECT_TRUE(disks[0].is_ssd);
        EXPECT_EQ(disks[1].revision, "SN05");
    }
    const auto reordered = scan_devices(keys_reversed(ssd_block()));
    ASSERT_EQ(reordered.size(), 1u);
    EXPECT_EQ(reordered[0].devfs_path, kSsdPath);
    EXPECT_EQ(reordered[0].revision, "RVT0");
    EXPECT_TRUE(reordered[0].is_ssd);
}

TEST(PathList, TheDisksOwnPathThroughTheController)
{
    const std::string sas_uid = "sas.500605b000c3d4e0-sas.4433221100000000-" + kHddId + "2";
    const auto paths = scan_paths(
        path_block("usb.vmhba32", "usb.0:0", "mpx.vmhba32:C0:T0:L0", "vmhba32", 0, "active") + "\n" +
        sata_path(kSsdId + "2", 3, "active") + "\n" + sata_path(kSsdId, 0, "dead") + "\n" +
        path_block("sata.vmhba7", "sata.0:1", kHddId, "vmhba7", 1, "active") + "\n" +
        sas_uid + "\n   Adapter: vmhba12\n   State: active\n");
    ASSERT_EQ(paths.size(), 5u);
    const std::vector<std::string> controller = {"sata.vmhba0"};
    const StoragePath* ssd = find_sata_path(paths, kSsdId, controller);
    ASSERT_NE(ssd, nullptr);
    EXPECT_EQ(ssd->state, "dead");  // not the path of the disk whose UID merely starts the same
    // A disk on another SATA adapter is not the controller's, unless no adapter is known.
    EXPECT_EQ(find_sata_path(paths, kHddId, controller), nullptr);
    EXPECT_EQ(find_sata_path(paths, kHddId, {})->adapter, "vmhba7");
    // A SATA drive behind a SAS HBA is that HBA's, even when its adapter is named.
    EXPECT_EQ(find_sata_path(paths, kHddId + "2", {}), nullptr);
    EXPECT_NE(find_sata_path(paths, kHddId + "2", {"sas.500605b000c3d4e0"}), nullptr);
    EXPECT_EQ(find_sata_path(paths, "mpx.vmhba32:C0:T0:L0", controller), nullptr);
    EXPECT_EQ(find_sata_path(paths, "", controller), nullptr);
    EXPECT_EQ(path_adapter_identifier("sata.vmhba0-sata.0:1-t10.X"), "sata.vmhba0");
    EXPECT_EQ(path_adapter_identifier("sata.vmhba0"), "sata.vmhba0");
}

TEST(AdapterList, TheAdaptersAtAPciAddress)
{
    std::vector<StorageAdapterLine> adapters;
    for (const std::string& line : lines_of(
             "HBA Name  Driver    Link State  UID          Capabilities         Description\n"
             "--------  --------  ----------  -----------  -------------------  -----------\n" +
             kSataAdapterLines +
             "vmhba1    vmw_ahci    link-n/a    sata.vmhba1                    (0000:00:17.0) "
             "Intel second port group\n"
             "vmhba12   lsi_msgpt2  link-n/a    sas.500605b000c3d4e0           (0000:5f:00.0) "
             "Broadcom SAS2308\n"
             "vmhba3    qlnativefc  link-up     fc.20000024ff3dd2a0:21000024ff3dd2a0  Second Level "
             "Lun ID  (0000:3b:00.0) QLogic\n"
             "vmhba9    vmw_ahci    link-n/a    sata.vmhba9    0000:00:18.0 no parentheses\n"
             "vmhba8    vmw_ahci    link-n/a    sata.vmhba8    (0000:00:1g.0) not hexadecimal\n"))
        if (const auto adapter = parse_storage_adapter_line(line))
            adapters.push_back(*adapter);
    ASSERT_EQ(adapters.size(), 4u);
    EXPECT_EQ(adapters[0].name, "vmhba0");
    EXPECT_EQ(adapters[0].pci_text, "0000:00:17.0");
    EXPECT_EQ(adapters[2].bus, 0x5Fu);
    EXPECT_EQ(adapters[3].uid, "fc.20000024ff3dd2a0:21000024ff3dd2a0");
    EXPECT_EQ(adapter_uids_at(adapters, 0, 0, 0x17, 0),
              (std::vector<std::string>{"sata.vmhba0", "sata.vmhba1"}));
    EXPECT_EQ(adapter_uids_at(adapters, 0, 0x5F, 0, 0), std::vector<std::string>{"sas.500605b000c3d4e0"});
    EXPECT_TRUE(adapter_uids_at(adapters, 1, 0, 0x17, 0).empty());
}

}  // namespace
