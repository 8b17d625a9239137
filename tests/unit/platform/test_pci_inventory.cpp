// The PCI inventory: the localcli listing, what is recorded, names, slots
// from SMBIOS and localcli, and the inventory's interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pci_inventory.h"
#include "platform/pci_listing.h"
#include "platform/pci_names.h"
#include "platform/smbios.h"
#include "tests/unit/platform/pci_listing_text.h"
#include "tests/unit/platform/smbios_image.h"
#include "tests/unit/support/test_support.h"

namespace {

const ListedFunction kHostBridge{.address = "0000:00:00.0", .device_name = "Sky Lake-E DMI3 Registers",
                                 .device_id = 0x2020, .device_class = 0x0600, .revision = 0x04};
const ListedFunction kRootPort{.address = "0000:00:1c.0", .slot = 0x1c, .device_name = "PCI Express Root Port #1",
                               .device_id = 0xa190, .device_class = 0x0604};
const ListedFunction kSata{.address = "0000:00:17.0", .slot = 0x17, .vmkernel_name = "vmhba0",
                           .device_name = "C620 Series Chipset Family SATA Controller [AHCI mode]",
                           .device_id = 0xa182, .device_class = 0x0106, .prog_if = 0x01, .revision = 0x09,
                           .irq = 17, .module_name = "vmw_ahci"};
ListedFunction x710(unsigned function, const char* vmnic)
{
    ListedFunction f{.bus = 0x18, .function = function, .vmkernel_name = vmnic,
                     .device_name = "Ethernet Controller X710 for 10GbE SFP+", .device_id = 0x1572,
                     .subvendor_id = 0x8086, .subdevice_id = 0x0004, .device_class = 0x0200, .revision = 0x02,
                     .irq = 30 + static_cast<int>(function), .module_name = "i40en", .physical_slot = 1,
                     .slot_description = "PCI-E Slot 1"};
    static const char* addresses[] = {"0000:18:00.0", "0000:18:00.1", "0000:18:00.2", "0000:18:00.3"};
    f.address = addresses[function & 3];
    return f;
}

std::vector<uint8_t> slot_fields(uint8_t type, uint16_t id, uint8_t bus, uint8_t dev_func)
{
    return fields({{1, type, 0x0D, 0x04, 0x04}, le16(id), {0x0C, 0x01}, le16(0), {bus, dev_func}});
}

class PciInventory : public ::testing::Test {
protected:
    void TearDown() override
    {
        pci_inventory_deinit();
        smbios_deinit();
    }

    // localcli answers with `listing`; with `second` too, the second run
    // differs from the first.
    void serve_listing(const std::string& listing, const std::string& second = "")
    {
        root.write_file("/etc/pci-list-1.txt", listing);
        root.write_file("/etc/pci-list-2.txt", second.empty() ? listing : second);
        const std::string etc = root.path() + "/etc";
        root.write_file("/sbin/localcli",
                        "#!/bin/sh\n"
                        "[ \"$*\" = 'hardware pci list' ] || exit 1\n"
                        "if [ -e " + etc + "/ran ]; then cat " + etc + "/pci-list-2.txt; "
                        "else touch " + etc + "/ran; cat " + etc + "/pci-list-1.txt; fi\n",
                        0755);
    }

    static void load_smbios(const SmBiosImage& image)
    {
        const std::vector<uint8_t> data = image.bytes();
        ASSERT_EQ(smbios_init_from_data(data.data(), data.size(), 0), 0);
    }

    static std::vector<PciDeviceInfo> records(int pci_class = 0)
    {
        std::vector<PciDeviceInfo> out(static_cast<size_t>(pci_device_count(pci_class)));
        if (!out.empty()) {
            EXPECT_EQ(getPciDeviceInfo(out.data(), static_cast<int>(out.size()), pci_class), 0);
        }
        return out;
    }

    TemporaryHostRoot root;
};

TEST_F(PciInventory, BridgesAreLeftOutAndTheRestKeepListingOrder)
{
    serve_listing(listing_block(kHostBridge) + listing_block(kSata) + listing_block(kRootPort) +
                  listing_block(x710(0, "vmnic0")) + listing_block(x710(1, "vmnic1")));
    pci_inventory_init();
    EXPECT_EQ(pci_device_count(0), 3);
    EXPECT_EQ(pci_device_count(kPciClassNetwork), 2);
    EXPECT_EQ(pci_device_count(kPciClassMassStorage), 1);
    EXPECT_EQ(pci_device_count(kPciClassBridge), 0);

    PciDeviceInfo network[2];
    ASSERT_EQ(getPciDeviceInfo(network, 2, kPciClassNetwork), 0);
    EXPECT_STREQ(network[0].vmkernel_name, "vmnic0");
    EXPECT_STREQ(network[1].vmkernel_name, "vmnic1");

    PciDeviceInfo first[5]{};
    ASSERT_EQ(getPciDeviceInfo(first, 5, 0), 0);
    EXPECT_STREQ(first[0].vmkernel_name, "vmhba0");
    EXPECT_STREQ(first[2].vmkernel_name, "vmnic1");
    EXPECT_STREQ(first[3].vmkernel_name, "") << "never more than the inventory holds";
}

TEST_F(PciInventory, RecordFieldsFromTheListing)
{
    root.write_file("/etc/vmware/pci.ids",
                    "8086  Intel Corporation\n"
                    "\ta182  C620 Series Chipset Family SATA Controller [AHCI mode]\n");
    serve_listing(listing_block(kSata));
    pci_inventory_init();
    const std::vector<PciDeviceInfo> all = records();
    ASSERT_EQ(all.size(), 1u);
    const PciDeviceInfo& r = all[0];
    EXPECT_EQ(r.segment, 0u);
    EXPECT_EQ(r.bus, 0u);
    EXPECT_EQ(r.device, 0x17u);
    EXPECT_EQ(r.function, 0u);
    EXPECT_EQ(r.class_code, 0x01u);
    EXPECT_EQ(r.subclass_code, 0x06u);
    EXPECT_EQ(r.prog_if, 0x01u);
    EXPECT_EQ(r.vendor_id, 0x8086u);
    EXPECT_EQ(r.device_id, 0xa182u);
    EXPECT_EQ(r.subsystem_vendor_id, 0x1e9bu);
    EXPECT_EQ(r.subsystem_id, 0x0001u);
    EXPECT_EQ(r.revision_id, 0x09u);
    EXPECT_STREQ(r.revision_text, "09");
    EXPECT_STREQ(r.vendor_name, "Intel Corporation");
    EXPECT_STREQ(r.product_name, "C620 Series Chipset Family SATA Controller [AHCI mode]");
    EXPECT_EQ(r.irq, 17);
    EXPECT_EQ(r.status, 0x10u);
    EXPECT_STREQ(r.vmkernel_name, "vmhba0");
    EXPECT_STREQ(r.address_text, "00000:00:17.0");
    EXPECT_STREQ(r.driver_name, "vmw_ahci");
    EXPECT_EQ(r.slot, 0u);
    EXPECT_EQ(r.slot_type, 1u);
}

TEST_F(PciInventory, ProductNamesFallBackToLocalcli)
{
    root.write_file("/etc/vmware/pci.ids",
                    "1e9b  Zog Systems\n"
                    "\t7a10  Software RAID named by the host\n");
    root.write_file(kAgentPciIdsPath,
                    "1e9b  Zog Systems\n"
                    "\t7a01  Mark5 Management Processor\n"
                    "\t\t1e9b 7a02  MPX Host Interface\n");
    ListedFunction mpx{.address = "0000:02:00.0", .bus = 2, .device_name = "localcli's MPX name",
                       .vendor_id = 0x1e9b, .device_id = 0x7a01, .subvendor_id = 0x1e9b, .subdevice_id = 0x7a02};
    ListedFunction raid{.address = "0000:02:00.2", .bus = 2, .function = 2, .device_name = "Zog Embedded RAID",
                        .vendor_id = 0x1e9b, .device_id = 0x7a10, .device_class = 0x0104};
    ListedFunction counters{.address = "0000:00:08.1", .slot = 8, .function = 1,
                            .device_name = "<class> Performance counters", .device_id = 0x2015,
                            .device_class = 0x1101};
    ListedFunction class_zero{.address = "0000:00:09.0", .slot = 9, .device_class = 0x00ff};
    serve_listing(listing_block(mpx) + listing_block(raid) + listing_block(counters) + listing_block(class_zero));
    pci_inventory_init();
    const std::vector<PciDeviceInfo> all = records();
    ASSERT_EQ(all.size(), 3u) << "class 0 functions are left out";
    EXPECT_STREQ(all[0].product_name, "Mark5 Management Processor (MPX Host Interface)");
    EXPECT_STREQ(all[0].vendor_name, "Zog Systems");
    EXPECT_STREQ(all[1].product_name, "Zog Embedded RAID") << "the software RAID keeps localcli's name";
    EXPECT_STREQ(all[1].vendor_name, "");
    EXPECT_STREQ(all[2].product_name, "Performance counters");
}

// SMBIOS places functions in slots by bus and device; localcli's physical
// slot and slot description fill in where it does not.
TEST_F(PciInventory, SlotsFromSmBiosThenLocalcli)
{
    SmBiosImage image;
    image.add(SYSTEM_SLOT::kType, 0x0901, slot_fields(0xB6, 1, 0x18, 0x00), {"PCI-E Slot 1"});
    image.add(SYSTEM_SLOT::kType, 0x0903, slot_fields(0xB6, 3, 0xFF, 0xFF), {"PCI-E Slot 3"});
    image.add(SYSTEM_SLOT::kType, 0x0907, slot_fields(0xAA, 7, 0x86, 0xFF), {"PCI-E Slot 7"});
    load_smbios(image);

    ListedFunction mellanox{.address = "0000:3c:00.0", .bus = 0x3c, .device_name = "ConnectX-4 Lx",
                            .vendor_id = 0x15b3, .device_id = 0x1015, .device_class = 0x0200,
                            .physical_slot = 255, .slot_description = "PCI-E Slot 3"};
    ListedFunction qlogic{.address = "0000:86:00.0", .bus = 0x86, .device_name = "ISP2722", .vendor_id = 0x1077,
                          .device_id = 0x2261, .device_class = 0x0c04, .physical_slot = 5,
                          .slot_description = "PCI-E Slot 5"};
    ListedFunction lower_case{.address = "0000:5e:00.0", .bus = 0x5e, .device_name = "RAID",
                              .device_class = 0x0104, .slot_description = "Mezzanine slot 2"};
    ListedFunction no_slot{.address = "0000:d8:00.0", .bus = 0xd8, .device_name = "NVMe", .device_class = 0x0108,
                           .slot_description = "Slot Description"};
    ListedFunction x710_2 = x710(2, "vmnic2");
    x710_2.physical_slot = 9;  // SMBIOS wins over localcli
    serve_listing(listing_block(x710_2) + listing_block(mellanox) + listing_block(qlogic) +
                  listing_block(lower_case) + listing_block(no_slot));
    EXPECT_EQ(pci_inventory_init(), 0);

    struct Expected {
        uint32_t slot, slot_type;
    } expected[] = {{1, 0xB6}, {3, 1}, {5, 1}, {2, 1}, {0, 1}};
    const std::vector<PciDeviceInfo> all = records();
    ASSERT_EQ(all.size(), std::size(expected));
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].slot, expected[i].slot) << all[i].address_text;
        EXPECT_EQ(all[i].slot_type, expected[i].slot_type) << all[i].address_text;
    }

    uint32_t slot = 99;
    EXPECT_EQ(smbios_slot_for_device(0x18, 0, 3, &slot), 0);
    EXPECT_EQ(slot, 1u) << "the function is not compared";
    EXPECT_EQ(smbios_slot_for_device(0xFF, 31, 7, &slot), 0);
    EXPECT_EQ(slot, 0u) << "a slot without a bus number is not in the map";
    EXPECT_EQ(smbios_slot_for_device(0x86, 31, 7, &slot), 0);
    EXPECT_EQ(slot, 0u) << "nor one without a device/function byte";

    EXPECT_EQ(pci_slot_for_device(0x86, 0, 0, &slot), 0);
    EXPECT_EQ(slot, 5u);
    EXPECT_EQ(pci_slot_for_device(0x86, 0, 1, &slot), -1);
}

TEST_F(PciInventory, WithoutSmBiosSlotsTheInventoryIsStillBuilt)
{
    serve_listing(listing_block(x710(0, "vmnic0")));
    SmBiosImage no_usable_slot;
    no_usable_slot.add(SYSTEM_SLOT::kType, 0x0903, slot_fields(0xB6, 3, 0xFF, 0xFF), {"PCI-E Slot 3"});
    std::vector<uint8_t> old_layout = slot_fields(0xB6, 4, 0, 0);
    old_layout.resize(9);  // length 13: bus and device/function read as 0, a usable address
    SmBiosImage old_slots;
    old_slots.add(SYSTEM_SLOT::kType, 0x0904, old_layout, {"PCI Slot 4"});
    struct Case {
        const char* what;
        const SmBiosImage* image;
        int rc;
    } cases[] = {{"no SMBIOS", nullptr, -1}, {"no usable slot", &no_usable_slot, -1}, {"old slots", &old_slots, 0}};
    for (const Case& c : cases) {
        if (c.image)
            load_smbios(*c.image);
        EXPECT_EQ(pci_inventory_init(), c.rc) << c.what;
        const std::vector<PciDeviceInfo> all = records();
        ASSERT_EQ(all.size(), 1u) << c.what;
        EXPECT_EQ(all[0].slot, 1u) << c.what;
        EXPECT_EQ(all[0].slot_type, 1u) << c.what;
        pci_inventory_deinit();
        smbios_deinit();
    }
}

TEST_F(PciInventory, Lifecycle)
{
    PciDeviceInfo one{};
    uint32_t slot = 0;
    EXPECT_EQ(getPciDeviceInfo(&one, 1, 0), -1) << "not initialised";
    EXPECT_EQ(pci_slot_for_device(0x18, 0, 0, &slot), -1);

    serve_listing(listing_block(x710(0, "vmnic0")));
    pci_inventory_init();
    EXPECT_EQ(pci_inventory_init(), -1) << "already initialised";
    EXPECT_EQ(getPciDeviceInfo(nullptr, 1, 0), -1);
    EXPECT_EQ(getPciDeviceInfo(&one, 0, 0), -1);
    EXPECT_EQ(getPciDeviceInfo(&one, 1, -1), 0);
    EXPECT_STREQ(one.vmkernel_name, "vmnic0");

    pci_inventory_deinit();
    EXPECT_EQ(pci_device_count(0), 0);
    EXPECT_EQ(getPciDeviceInfo(&one, 1, 0), -1);
}

TEST_F(PciInventory, OddListingsGiveAnEmptyOrPartialInventory)
{
    ListedFunction long_name = x710(0, "vmnic0");
    // The rest of the line past the 1023-byte buffer reads like a new block.
    const std::string name = std::string(1023 - strlen("   Device Name: "), 'N') + "   Address: 0000:99:00.0";
    long_name.device_name = name.c_str();
    struct Case {
        const char* what;
        std::string first, second;
        int rc;
        std::vector<std::string> vmkernel_names;
    } cases[] = {
        {"empty", "", "", -1, {}},
        {"not a listing", "Error: Unknown command or namespace hardware\n\x01\x02\n", "", -1, {}},
        {"bridges only", listing_block(kHostBridge) + listing_block(kRootPort), "", -1, {}},
        {"a cut block", "   Address: 0000:18:00.0\n   Bus: 0x18\n   Device Class: 0x0200\n", "", 0, {""}},
        {"more devices on the second run", listing_block(x710(0, "vmnic0")),
         listing_block(x710(0, "vmnic0")) + listing_block(x710(1, "vmnic1")), 0, {"vmnic0"}},
        {"a line longer than the buffer", listing_block(long_name), "", 0, {"vmnic0"}},
    };
    const std::string ran = root.path() + "/etc/ran";
    for (const Case& c : cases) {
        serve_listing(c.first, c.second);
        std::remove(ran.c_str());
        EXPECT_EQ(getPCIDevicesFrom_HDWARE_PCI_LIST(), c.rc) << c.what;
        std::remove(ran.c_str());
        pci_inventory_init();
        std::vector<std::string> names;
        for (const PciDeviceInfo& r : records())
            names.emplace_back(r.vmkernel_name);
        EXPECT_EQ(names, c.vmkernel_names) << c.what;
        pci_inventory_deinit();
    }
}

TEST_F(PciInventory, MissingLocalcliGivesAnEmptyInventory)
{
    EXPECT_EQ(getPCIDevicesFrom_HDWARE_PCI_LIST(), -1);
    pci_inventory_init();
    EXPECT_EQ(pci_device_count(0), 0);
}

// The parser on its own: fields by key, whatever else the block holds.
TEST(PciListing, FieldsAreTakenByKey)
{
    const std::string text =
        "   Address: 0000:3b:00.0\n"
        "   Extended Device ID: 0x9999\n"
        "   Device ID: 0x0097\n"
        "   Physical Slot: 4294967295\n"
        "   Slot: 0x3f\n"
        "   Function: 0xf\n"
        "   Device Layer Bus Address: s00000000.b0000003b.d00000000.f00000000\n"
        "   Device Name: SAS3008: Fusion-MPT\n"
        "   Slot Description: PCI-E Slot 2\r\n";
    size_t at = 0;
    auto next = [&](std::string_view* line) {
        if (at >= text.size())
            return false;
        const size_t end = text.find('\n', at);
        *line = std::string_view(text).substr(at, end - at + 1);
        at = end + 1;
        return true;
    };
    std::vector<PciListingDevice> devices;
    pci_listing_parse(next, [&](const PciListingDevice& d) {
        devices.push_back(d);
        return true;
    });
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_STREQ(devices[0].address, "0000:3b:00.0");
    EXPECT_EQ(devices[0].device_id, 0x0097u);
    EXPECT_EQ(devices[0].physical_slot, -1);
    EXPECT_EQ(devices[0].slot, 0x1fu);
    EXPECT_EQ(devices[0].function, 0x7u);
    EXPECT_STREQ(devices[0].device_name, "SAS3008: Fusion-MPT");
    EXPECT_STREQ(devices[0].slot_description, "PCI-E Slot 2");
}

}  // namespace
