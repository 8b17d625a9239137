// PCI names: the ID file sources with their order, prefix and subsystem
// rules, the naming rules for inventory records, and the model tables.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "platform/pci_inventory.h"
#include "platform/pci_names.h"
#include "tests/unit/support/test_support.h"

namespace {

constexpr char kOem[] = "/usr/share/hwdata/oem.pciids.d/";
constexpr char kDefault[] = "/usr/share/hwdata/default.pciids.d/";
constexpr char kDriver[] = "/usr/share/hwdata/driver.pciids.d/";
constexpr char kVmware[] = "/etc/vmware/pci.ids";
constexpr int kNone = -1;

struct Lookup {
    int rc;
    std::string vendor;
    std::string product;
};

Lookup lookup(int vendor, int device, int subvendor = kNone, int subdevice = kNone)
{
    char vendor_name[kPciNameSize] = "garbage";
    char product_name[kPciNameSize] = "untouched";
    const int rc = pci_names_lookup(vendor, device, subvendor, subdevice, vendor_name, product_name);
    return {rc, vendor_name, product_name};
}

class PciNames : public ::testing::Test {
protected:
    void SetUp() override { pci_names_set_agent_ids_path(kAgentPciIdsPath); }
    void TearDown() override { pci_names_set_agent_ids_path(nullptr); }
    TemporaryHostRoot root;
};

TEST_F(PciNames, SourcesInOrder)
{
    root.write_file(std::string(kOem) + "50-oem.ids",
                    "8086  Intel Corporation (OEM)\n"
                    "\t1521  I350 Gigabit Network Connection (OEM)\n");
    root.write_file(std::string(kDefault) + "10-early.ids",
                    "8086  Intel Corporation (early)\n"
                    "\t1572  X710 (early file)\n");
    root.write_file(std::string(kDefault) + "90-late.ids",
                    "# a later file wins\n"
                    "8086  Intel Corporation (late)\n"
                    "\t1572  X710 (late file)\n"
                    "\t1521  I350 (default)\n");
    root.write_file(std::string(kDriver) + "i40en.ids",
                    "8086  Intel Corporation (driver)\n"
                    "\t1589  X710 10GBase-T\n");
    root.write_file(kVmware,
                    "8086  Intel Corporation\n"
                    "\ta182  C620 Series Chipset Family SATA Controller [AHCI mode]\n"
                    "\t1572  X710 (vmware)\n");
    root.make_directory(std::string(kDefault) + "a-directory");

    struct Case {
        int device;
        Lookup expected;
    } cases[] = {
        {0x1521, {0, "Intel Corporation (OEM)", "I350 Gigabit Network Connection (OEM)"}},
        {0x1572, {0, "Intel Corporation (late)", "X710 (late file)"}},
        {0x1589, {0, "Intel Corporation (driver)", "X710 10GBase-T"}},
        // The directories name the vendor but not the device: both names
        // come from VMware's file.
        {0xa182, {0, "Intel Corporation", "C620 Series Chipset Family SATA Controller [AHCI mode]"}},
        {0x0001, {-1, "Intel Corporation", "untouched"}},
    };
    for (const Case& c : cases) {
        const Lookup found = lookup(0x8086, c.device);
        EXPECT_EQ(found.rc, c.expected.rc) << std::hex << c.device;
        EXPECT_EQ(found.vendor, c.expected.vendor) << std::hex << c.device;
        EXPECT_EQ(found.product, c.expected.product) << std::hex << c.device;
    }
    EXPECT_EQ(lookup(0x10de, 0x1234).vendor, "") << "no file names the vendor";
}

TEST_F(PciNames, MakerPrefixOnlyFromDirectories)
{
    root.write_file(std::string(kDefault) + "zog.ids",
                    "1e9b  Zog Systems\n"
                    "\t7b01  Fibre Channel Host Bus Adapter\n"
                    "\t7b02  ZQ StorCore RAID Controller\n"
                    "1f2e  Zog Enterprise Systems\n"
                    "\t7b01  Fibre Channel Host Bus Adapter\n");
    root.write_file(kVmware,
                    "1e9b  Zog Systems\n"
                    "\t7b03  Fibre Channel Mezzanine Adapter\n");
    struct Case {
        int vendor, device;
        const char* product;
    } cases[] = {
        {0x1e9b, 0x7b01, "ZQ Fibre Channel Host Bus Adapter"},
        {0x1e9b, 0x7b02, "ZQ StorCore RAID Controller"},
        {0x1f2e, 0x7b01, "ZQE Fibre Channel Host Bus Adapter"},
        {0x1e9b, 0x7b03, "Fibre Channel Mezzanine Adapter"},
    };
    for (const Case& c : cases) {
        const Lookup found = lookup(c.vendor, c.device);
        EXPECT_EQ(found.rc, 0);
        EXPECT_EQ(found.product, c.product);
    }
}

TEST_F(PciNames, SubsystemLinesWithinTheVendorSection)
{
    root.write_file(kVmware,
                    "15b3  Mellanox Technologies\n"
                    "\t1015  MT27710 Family [ConnectX-4 Lx]\n"
                    "# comments do not end the section\n"
                    "\t\t15b3 0003  Stand-up ConnectX-4 Lx EN, 25GbE dual-port SFP28\n"
                    "\t1017  MT27800 Family [ConnectX-5]\n"
                    "\t\t1e9b 0243  Listed under another device\n"
                    "8086  Intel Corporation\n"
                    "\t1019  A device of the next vendor\n"
                    "\t\t15b3 0099  Past the end of the section\n");
    struct Case {
        int subvendor, subdevice;
        Lookup expected;
    } cases[] = {
        {0x15b3, 0x0003, {0, "Mellanox Technologies", "Stand-up ConnectX-4 Lx EN, 25GbE dual-port SFP28"}},
        {kNone, kNone, {0, "Mellanox Technologies", "MT27710 Family [ConnectX-4 Lx]"}},
        {0x15b3, 0x0007, {0, "Mellanox Technologies", "MT27710 Family [ConnectX-4 Lx]"}},
        {0x1e9b, 0x0243, {0, "Mellanox Technologies", "Listed under another device"}},
        {0x15b3, 0x0099, {0, "Mellanox Technologies", "MT27710 Family [ConnectX-4 Lx]"}},
    };
    for (const Case& c : cases) {
        const Lookup found = lookup(0x15b3, 0x1015, c.subvendor, c.subdevice);
        EXPECT_EQ(found.rc, c.expected.rc) << std::hex << c.subdevice;
        EXPECT_EQ(found.vendor, c.expected.vendor);
        EXPECT_EQ(found.product, c.expected.product) << std::hex << c.subdevice;
    }
    EXPECT_EQ(lookup(0x15b3, 0x1019).rc, -1) << "the next vendor's devices are not this vendor's";
}

TEST_F(PciNames, ManagementProcessorOnlyFromTheAgentsOwnFile)
{
    const std::string own =
        "1e9b  Zog Systems\n"
        "\t7a01  Mark5 Management Processor\n"
        "\t\t1e9b 7a02  MPX Host Interface\n"
        "\t\t1f2e 7a02  MPX Host Interface (Enterprise)\n";
    root.write_file(std::string(kDefault) + "zog.ids", "1e9b  Zog Systems\n\t\t1e9b 7a02  from the host\n");
    EXPECT_EQ(lookup(0x1e9b, 0x7a01, 0x1e9b, 0x7a02).rc, -1) << "no file of its own yet";

    root.write_file(kAgentPciIdsPath, own);
    Lookup found = lookup(0x1e9b, 0x7a01, 0x1e9b, 0x7a02);
    EXPECT_EQ(found.rc, 0);
    EXPECT_EQ(found.vendor, "Zog Systems");
    EXPECT_EQ(found.product, "Mark5 Management Processor (MPX Host Interface)");
    EXPECT_EQ(lookup(0x1e9b, 0x7a01, 0x1f2e, 0x7a02).product,
              "Mark5 Management Processor (MPX Host Interface (Enterprise))");

    root.write_file(kAgentPciIdsPath, "1e9b  Zog Systems\n\t7a01  Mark5 Management Processor\n");
    EXPECT_EQ(lookup(0x1e9b, 0x7a01, 0x1e9b, 0x7a02).rc, -1) << "the subsystem line is required";
}

PciDeviceInfo record(uint32_t class_code, uint32_t subclass, uint32_t vendor, uint32_t device,
                     uint32_t subvendor, uint32_t subdevice)
{
    PciDeviceInfo r{};
    r.class_code = class_code;
    r.subclass_code = subclass;
    r.vendor_id = vendor;
    r.device_id = device;
    r.subsystem_vendor_id = subvendor;
    r.subsystem_id = subdevice;
    return r;
}

TEST_F(PciNames, NamingRulesForInventoryRecords)
{
    root.write_file(kVmware,
                    "8086  Intel Corporation\n"
                    "\ta182  C620 SATA Controller\n"
                    "\t\t1e9b 0001  Subsystem name not used for SATA\n"
                    "\t1572  Ethernet Controller X710\n"
                    "\t\t8086 0004  Ethernet Converged Network Adapter X710-4\n"
                    "\t2021  CBDMA Registers\n"
                    "\t\t1e9b 0001  Subsystem name not used for chipset functions\n"
                    "14e4  Broadcom Inc. and subsidiaries\n"
                    "\t165f  NetXtreme BCM5720 Gigabit Ethernet PCIe\n"
                    "1000  Broadcom / LSI\n"
                    "\t0016  MegaRAID Tri-Mode SAS3508\n"
                    "\t0097  SAS3008 PCI-Express Fusion-MPT SAS-3\n"
                    "\t\t1000 30e0  SAS9300-8e\n");
    struct Case {
        const char* what;
        PciDeviceInfo record;
        const char* vendor;
        const char* product;
    } cases[] = {
        {"SATA ignores its subsystem", record(0x01, 0x06, 0x8086, 0xa182, 0x1e9b, 0x0001), "Intel Corporation",
         "C620 SATA Controller"},
        {"other classes ignore theirs", record(0x08, 0x80, 0x8086, 0x2021, 0x1e9b, 0x0001), "Intel Corporation",
         "CBDMA Registers"},
        {"network uses its subsystem", record(0x02, 0x00, 0x8086, 0x1572, 0x8086, 0x0004), "Intel Corporation",
         "Ethernet Converged Network Adapter X710-4"},
        {"SAS uses its subsystem", record(0x01, 0x07, 0x1000, 0x0097, 0x1000, 0x30e0), "Broadcom / LSI",
         "SAS9300-8e"},
        {"the maker's NIC takes its model name", record(0x02, 0x00, 0x14e4, 0x165f, 0x1e9b, 0x0201),
         "Broadcom Inc. and subsidiaries", "ZQ Ethernet 1Gb 2-port 120i Adapter"},
        {"the maker's RAID takes its model name", record(0x01, 0x04, 0x1000, 0x0016, 0x1e9b, 0x7c03),
         "Broadcom / LSI", "ZQ StorCore RC-508i 8i 12G SAS RAID Controller"},
        {"a maker subsystem without a table row", record(0x02, 0x00, 0x14e4, 0x165f, 0x1e9b, 0x0fff),
         "Broadcom Inc. and subsidiaries", "NetXtreme BCM5720 Gigabit Ethernet PCIe"},
        {"unnamed", record(0x02, 0x00, 0x10ec, 0x8168, 0x10ec, 0x0123), "", ""},
    };
    for (Case& c : cases) {
        pci_device_names(&c.record);
        EXPECT_STREQ(c.record.vendor_name, c.vendor) << c.what;
        EXPECT_STREQ(c.record.product_name, c.product) << c.what;
    }
}

TEST(ModelTables, StorageLookup)
{
    struct Case {
        uint64_t key;
        int model;
        const char* name;
        int converged;
    } cases[] = {
        {0x1e9b + 0x7b01ULL * 65536, 23, "ZQ SN0810Q 8Gb 1-port Fibre Channel Host Bus Adapter", 0},
        {0x1e9b + 0x7b41ULL * 65536, 38, "ZQ StoreFabric CN1100R 10Gb 2-port Converged Network Adapter", 1},
        {0x1e9b + 0x7b61ULL * 65536, 44, "ZQ FlexFabric 10Gb 2-port 534FLB Adapter", 1},
        {0x1077 + 0x02e7ULL * 65536, 18, "Generic FCHBA Model", -5},
    };
    for (const Case& c : cases) {
        char name[kStorageModelNameSize] = "";
        int converged = -5;
        EXPECT_EQ(storage_model_lookup(c.key, name, &converged), c.model) << std::hex << c.key;
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(converged, c.converged) << "left alone when no row matches";
    }
    EXPECT_EQ(storage_model_lookup(0x10df + 0x0201ULL * 65536, nullptr, nullptr), 14) << "outputs may be omitted";
}

// The model numbers are the FC controller table's enumeration: a typo here
// would report the wrong adapter model.
TEST(ModelTables, StorageRowsAreConsistent)
{
    std::set<int> models;
    std::set<uint64_t> keys;
    std::map<uint32_t, int> rows_per_subvendor;
    for (size_t i = 0; i < kStorageModelTableSize; ++i) {
        const StorageModelEntry& row = kStorageModelTable[i];
        EXPECT_TRUE(models.insert(row.model_number).second) << "model " << int(row.model_number) << " twice";
        EXPECT_TRUE(keys.insert(row.key).second) << "key " << std::hex << row.key << " twice";
        EXPECT_EQ(row.key >> 32, 0u);
        EXPECT_LT(strlen(row.model_name), kStorageModelNameSize);
        EXPECT_LT(strlen(row.chip_family), 32u);
        ++rows_per_subvendor[static_cast<uint32_t>(row.key & 0xFFFF)];
    }
    std::set<int> enumeration;
    for (int m = 6; m <= 94; ++m) {
        if (m != 17 && m != 18)
            enumeration.insert(m);
    }
    EXPECT_EQ(models, enumeration);
    EXPECT_EQ(rows_per_subvendor, (std::map<uint32_t, int>{{0x0F7D, 8}, {0x10DF, 7}, {0x1E9B, 51}, {0x1F2E, 21}}));
}

TEST(ModelTables, NicLookupMatchesAllFourIds)
{
    const NicModelEntry* row = nic_model_lookup(0x14e4, 0x165f, 0x1e9b, 0x0201);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->model_name, "ZQ Ethernet 1Gb 2-port 120i Adapter");
    EXPECT_STREQ(row->part_number, "ZN0201-B21");
    EXPECT_EQ(nic_model_lookup(0x14e4, 0x165f, 0x1e9b, 0x0209), nullptr);
    EXPECT_EQ(nic_model_lookup(0x14e4, 0x1657, 0x1e9b, 0x0201), nullptr);
    EXPECT_EQ(nic_model_lookup(0x14e4, 0x165f, 0x1f2e, 0x0201), nullptr);
    EXPECT_EQ(nic_model_lookup(0x8086, 0x165f, 0x1e9b, 0x0201), nullptr);
    for (size_t i = 0; i < kNicModelTableSize; ++i) {
        const NicModelEntry& r = kNicModelTable[i];
        EXPECT_EQ(strlen(r.part_number), 10u) << r.model_name;
        EXPECT_TRUE(strlen(r.brand) == 2 || strlen(r.brand) == 3) << r.model_name;
        EXPECT_TRUE(r.subsystem_vendor_id == kMakerVendorId || r.subsystem_vendor_id == kMakerEnterpriseVendorId)
            << r.model_name;
    }
}

}  // namespace
