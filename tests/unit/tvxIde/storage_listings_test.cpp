// The storage listings' line rules: the local ATA disks of the device list
// among other devices, their SATA paths, the adapter's PCI address, and
// lines that lack what a rule looks for.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/tvxIde/storage_fixtures.h"
#include "tvxIde/data_access/storage_listings.h"

namespace {

// Listing text is split into lines and fed to a scanner one at a time, as if read from a command;
// the tests then check the records that finish returns. getline drops the newline, so the helpers
// put it back before feeding. finish comes after the last line and also hands over a block that
// was still open. Two scanners read the device list: one keeps local ATA disks, the other keeps
// each block. Path and adapter rules are checked on the same kind of text, with ids from the
// shared fixtures.
std::vector<AtaDiskListing> scan_devices(const std::string& text)
{
    AtaDeviceListScanner scanner;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        scanner.feed(line + "\n");
    return scanner.finish();
}

// Same feeding as for devices. The paths are returned by value and outlive the scanner.
std::vector<StoragePath> scan_paths(const std::string& text)
{
    PathListScanner scanner;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        scanner.feed(line + "\n");
    return scanner.finish();
}

TEST(DeviceList, OnlyLocalAtaDisksAreRead)
{
    // The foreign blocks come first, so the result also shows that skipping them leaves nothing
    // behind in the first disk.
    const auto disks = scan_devices(other_blocks() + "\n" + ssd_block() + "\n" + hdd_block());
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].dev_uid, kSsdId);
    EXPECT_EQ(disks[0].size, 488386);
    EXPECT_EQ(disks[0].devfs_path, kSsdPath);
    EXPECT_EQ(disks[0].model, "Samsung");  // the first word
    EXPECT_EQ(disks[0].revision, "RVT0");  // its own line, though the model says "SSD"
    EXPECT_TRUE(disks[0].is_ssd);
    EXPECT_EQ(disks[1].dev_uid, kHddId);
    EXPECT_EQ(disks[1].model, "ST2000NM0055-1V4");
    EXPECT_FALSE(disks[1].is_ssd);
}

TEST(DeviceList, DisplayNameLinesWithoutAUsableUid)
{
    struct Case {
        const char* display;
        const char* uid;
    };
    // The UID starts after "(" and ends at a colon or the closing parenthesis, whichever comes
    // first. In the last two rows there is none to take.
    const Case cases[] = {
        {"Local ATA Disk (t10.ATA_____X:)", "t10.ATA_____X"},
        {"Local ATA Disk (t10.ATA_____X: extra)", "t10.ATA_____X"},
        {"Local ATA Disk t10.ATA_____X", ""},  // no "(": no UID, no crash
        {"Local ATA Disk (", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        const auto disks = scan_devices(
            device_block("t10.ATA_____X", c.display, 100, "/vmfs/devices/disks/t10.ATA_____X",
                         "ATA", "X", "1", false));
        // A display name without a UID still makes a disk: the UID is empty and the following
        // lines are read as usual.
        ASSERT_EQ(disks.size(), 1u);
        EXPECT_EQ(disks[0].dev_uid, c.uid);
        EXPECT_EQ(disks[0].devfs_path, "/vmfs/devices/disks/t10.ATA_____X");
    }
}

TEST(DeviceList, ABlockThatEndsBeforeItsSsdLineKeepsWhatWasRead)
{
    // Model, revision and "Is SSD" are missing. A disk that was reported only on its "Is SSD" line
    // would be lost here.
    const std::string cut = "t10.ATA_____A\n   Display Name: Local ATA Disk (t10.ATA_____A)\n"
                            "   Size: 10\n   Devfs Path: /vmfs/devices/disks/t10.ATA_____A\n";
    const auto at_end = scan_devices(cut);
    ASSERT_EQ(at_end.size(), 1u);
    EXPECT_EQ(at_end[0].size, 10);
    EXPECT_FALSE(at_end[0].is_ssd);

    // The next block starts: its lines are not this disk's.
    const auto before_next = scan_devices(cut + "\n" + ssd_block());
    // The unfinished disk must be closed when the next heading arrives. Otherwise the SSD's lines
    // would land in it: 488386 over the size of 10, and Samsung as its model.
    ASSERT_EQ(before_next.size(), 2u);
    EXPECT_EQ(before_next[0].size, 10);
    EXPECT_EQ(before_next[0].model, "");
    EXPECT_EQ(before_next[1].dev_uid, kSsdId);

    // Lines missing their colon or value are no values.
    const auto broken = scan_devices(
        "d\n   Display Name: Local ATA Disk (d)\n   Size 12\n   Size: x\n   Model:\n"
        "   Queue Full Sample Size: 9\n   Is SSD: true\n");
    // "Size 12" has no colon, "Size: x" has no number, and "Queue Full Sample Size: 9" only ends
    // like the key. None of them may set the size, which stays 0.
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].size, 0);
    EXPECT_EQ(broken[0].model, "");
    EXPECT_TRUE(broken[0].is_ssd);
}

TEST(DeviceList, EveryBlockWithTheFieldsThatTellADeviceApart)
{
    DeviceListScanner scanner;
    std::istringstream lines(
        ssd_block() + "\n" + other_blocks() + "\n" +
        device_block("mpx.vmhba33:C0:T0:L0", "Local USB Direct-Access (mpx.vmhba33:C0:T0:L0)",
                     30436, "/vmfs/devices/disks/mpx.vmhba33:C0:T0:L0", "ZQ",
                     "TwinCard Type 01  ", "1.00", false, "Direct-Access", true, true));
    for (std::string line; std::getline(lines, line);)
        scanner.feed(line + "\n");
    const auto devices = scanner.finish();
    // 1 SSD + 3 other devices + 1 card. This scanner drops nothing, so the indexes below are
    // simply the order of the text.
    ASSERT_EQ(devices.size(), 5u);
    EXPECT_EQ(devices[0].uid, kSsdId);
    EXPECT_FALSE(is_usb_listing(devices[0]));
    EXPECT_EQ(devices[0].model, "Samsung SSD 860");  // the whole value
    EXPECT_EQ(devices[2].display_name, "Local USB Direct-Access (mpx.vmhba32:C0:T0:L0)");
    EXPECT_TRUE(is_usb_listing(devices[2]));
    // The boot flag is kept as the listing's text, not as a bool.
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
    // A key without a value gives an empty string, and a missing key gives nullopt; callers can
    // tell the two apart.
    EXPECT_EQ(keyed_text("   Model:\n", "Model:"), "");
}

TEST(PathList, TheDisksOwnSataPath)
{
    // The path of the longer id stands before the real one and is active. A search by prefix would
    // stop there and report the wrong state.
    const auto paths = scan_paths(
        path_block("usb.vmhba32", "usb.0:0", "mpx.vmhba32:C0:T0:L0", "vmhba32", 0, "active") + "\n" +
        sata_path(kSsdId + "2", 3, "active") + "\n" + sata_path(kSsdId, 0, "dead") + "\n" +
        sata_path(kHddId, 1, "active"));
    ASSERT_EQ(paths.size(), 4u);
    const StoragePath* ssd = find_sata_path(paths, kSsdId);
    ASSERT_NE(ssd, nullptr);
    EXPECT_EQ(ssd->adapter, "vmhba0");
    EXPECT_EQ(ssd->state, "dead");  // not the path of the disk whose UID merely starts the same
    EXPECT_EQ(find_sata_path(paths, "mpx.vmhba32:C0:T0:L0"), nullptr);  // not on SATA
    EXPECT_EQ(find_sata_path(paths, ""), nullptr);
    // The heading alone identifies this path, since there is no "Device" line, and "Adapter
    // vmhba0" lacks its colon, so the adapter stays empty. The pointer is used within the same
    // expression, while the temporary list still exists.
    EXPECT_EQ(find_sata_path(scan_paths("sata.vmhba0-sata.0:0-" + kHddId + "\n   Adapter vmhba0\n"),
                             kHddId)->adapter, "");
}

TEST(AdapterList, ThePciAddressInParentheses)
{
    // The second adapter has an address, but not in parentheses. The result is then empty, just as
    // for an adapter that is not listed; no other word of the line is tried.
    const std::vector<std::string> lines = {
        "vmhba0    vmw_ahci    link-n/a    sata.vmhba0                    (0000:00:17.0) Intel "
        "C620 SATA Controller",
        "vmhba9  vmw_ahci  link-n/a  sata.vmhba9  0000:00:18.0 no parentheses"};
    EXPECT_EQ(adapter_pci_text(lines, "vmhba0"), "0000:00:17.0");
    EXPECT_EQ(adapter_pci_text(lines, "vmhba9"), "");
    EXPECT_EQ(adapter_pci_text(lines, "vmhba7"), "");
    // The line ends right after the name.
    EXPECT_EQ(adapter_pci_text({"vmhba0"}, "vmhba0"), "");
}

}  // namespace
