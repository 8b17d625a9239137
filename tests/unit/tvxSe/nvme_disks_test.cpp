// The NVMe disk scan against the libvmkmgmt stand-in: the driver's adapter
// list, each online controller's answers, the conditions drawn from them,
// what failures leave, and the place of a controller no listing gives.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/smbios.h"
#include "tests/unit/platform/smbios_image.h"
#include "tests/unit/tvxSe/nvme_fixture.h"
#include "tvxSe/data_access/nvme_disks.h"
#include "tvxSe/data_access/nvme_driver.h"

namespace {

class NvmeScan : public ::testing::Test {
protected:
    void SetUp() override { pcie_disk_data_init(); }
    void TearDown() override
    {
        pcie_disk_data_deinit();
        smbios_deinit();
    }

    const NvmeDiskRecord& scan_one(const FixtureController& controller)
    {
        nvme.controllers = {controller};
        nvme.write();
        EXPECT_EQ(get_nvme_disks(), 1);
        return nvme_disk_records()[0];
    }

    NvmeHost nvme;
};

TEST_F(NvmeScan, EveryOnlineControllerIsReadAndAnOfflineOneKeepsOnlyItsName)
{
    // The firmware places the first controller's slot.
    const auto image =
        SmBiosImage()
            .add(9, 0x0906, fields({{1, 0xB9, 0x0A, 4, 4}, le16(6), {0x0C, 0x01}, le16(0), {0xd8, 0x00}}),
                 {"PCI-E Slot 6"})
            .add(203, 0xCB06,
                 fields({le16(0x0906), le16(0xFFFE), le16(0x8086), le16(0x0A54), le16(0x8086),
                         le16(0x4802), {1, 8}, le16(0xFFFF), le16(0), {4, 1, 6, 0, 1, 1}, {1, 2, 3, 4},
                         le16(0x0906)}),
                 {"PciRoot(0x4)", "NVMe.Slot.6.1", "NVMe SSD", "PCI-E Slot 6"})
            .bytes();
    ASSERT_EQ(smbios_init_from_data(image.data(), image.size(), 1), 0);
    pcie_disk_data_init();

    FixtureController first = fixture_controller("vmhba5", "0000:d8:00.0");
    first.serial = "PHLJ9104012K4P0DGN";
    first.model = "INTEL SSDPE2KX040T8";
    first.firmware = "VDV10184";
    first.blocks = 937684566;
    first.data_sizes = {9, 12};
    first.format = 1;
    first.temperature_c = 41;
    first.threshold_c = 75;
    first.percent_used = 12;
    first.power_on_hours = 9120;
    FixtureController offline = fixture_controller("vmhba6", "0000:d9:00.0");
    offline.online = false;
    nvme.controllers = {first, offline};
    nvme.write();

    ASSERT_EQ(get_nvme_disks(), 2);
    const auto records = nvme_disk_records();
    const NvmeDiskRecord& disk = records[0];
    EXPECT_STREQ(disk.adapterName, "vmhba5");
    EXPECT_EQ(disk.bus, 0xd8u);
    EXPECT_STREQ(disk.serialNumber, "PHLJ9104012K4P0DGN");
    EXPECT_STREQ(disk.model, "INTEL SSDPE2KX040T8");
    EXPECT_STREQ(disk.firmwareRevision, "VDV10184");
    EXPECT_EQ(disk.capacityMb, 3662830u);
    EXPECT_EQ(disk.temperature, 41);
    EXPECT_EQ(disk.temperatureThreshold, 75);
    EXPECT_TRUE(disk.thresholdKnown);
    EXPECT_EQ(disk.percentUsed, 12);
    EXPECT_EQ(disk.wearStatus, 2);
    EXPECT_EQ(disk.powerOnHours, 9120);
    EXPECT_EQ(disk.condition, 2);
    EXPECT_STREQ(disk.location, "PCI-E Slot 6");

    EXPECT_STREQ(records[1].adapterName, "vmhba6");
    EXPECT_EQ(records[1].condition, kNvmeDiskOffline);
    EXPECT_EQ(records[1].bus, 0u);
    EXPECT_STREQ(records[1].serialNumber, "");
    EXPECT_EQ(pcie_disk_overall_condition(), 2);
}

TEST_F(NvmeScan, ADiskIsDegradedWhenHotWornOrWarning)
{
    struct Case {
        int temperature, threshold;
        uint8_t percent_used, warning;
        int64_t wear, condition;
    } cases[] = {
        {70, 70, 94, 0, 2, 2}, {71, 70, 0, 0, 2, 3}, {30, 70, 97, 0, 4, 2},
        {30, 70, 98, 0, 5, 2}, {30, 70, 100, 0, 6, 3}, {30, 70, 0, 0x01, 2, 3},
    };
    for (const Case& c : cases) {
        FixtureController controller = fixture_controller("vmhba5");
        controller.temperature_c = c.temperature;
        controller.threshold_c = c.threshold;
        controller.percent_used = c.percent_used;
        controller.critical_warning = c.warning;
        const NvmeDiskRecord& disk = scan_one(controller);
        EXPECT_EQ(disk.wearStatus, c.wear) << c.percent_used;
        EXPECT_EQ(disk.condition, c.condition) << c.temperature << " " << int(c.warning);
        EXPECT_EQ(pcie_disk_overall_condition(), c.condition);
    }
}

TEST_F(NvmeScan, AThresholdThatCannotBeReadDegradesNoDisk)
{
    FixtureController unknown = fixture_controller("vmhba5", "0000:d8:00.0");
    unknown.temperature_c = 50;
    unknown.failing = {"temperature_threshold"};
    FixtureController known = fixture_controller("vmhba6", "0000:d9:00.0");
    known.temperature_c = 50;
    nvme.controllers = {unknown, known};
    nvme.write();
    ASSERT_EQ(get_nvme_disks(), 2);
    const auto records = nvme_disk_records();
    EXPECT_FALSE(records[0].thresholdKnown);
    EXPECT_EQ(records[0].temperatureThreshold, 0);
    EXPECT_EQ(records[0].temperature, 50);
    EXPECT_EQ(records[0].condition, 2);
    EXPECT_TRUE(records[1].thresholdKnown);
    EXPECT_EQ(records[1].condition, 2);
    EXPECT_EQ(pcie_disk_overall_condition(), 2);
}

TEST_F(NvmeScan, AFailedCommandLeavesItsPartNotReadAndAnUnreadableHealthDegrades)
{
    struct Case {
        const char* failing;
        bool opened, identity, capacity, health, threshold;
        int64_t condition;
    } cases[] = {
        {"identify_controller", true, false, false, true, true, 2},  // no namespace without it
        {"identify_namespace.1", true, true, false, true, true, 2},
        {"smart_log", true, true, true, false, true, 3},
        {"temperature_threshold", true, true, true, true, false, 2},
        {"open", false, false, false, false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        FixtureController controller = fixture_controller("vmhba5", "0000:d8:00.0");
        controller.failing = {c.failing};
        const NvmeDiskRecord& disk = scan_one(controller);
        EXPECT_EQ(disk.opened, c.opened);
        EXPECT_EQ(disk.identityRead, c.identity);
        EXPECT_EQ(disk.identityRead, std::string(disk.serialNumber) == "SN0001");
        EXPECT_EQ(disk.capacityRead, c.capacity);
        EXPECT_EQ(disk.healthRead, c.health);
        EXPECT_EQ(disk.thresholdKnown, c.threshold);
        EXPECT_EQ(disk.condition, c.condition);
        EXPECT_EQ(pcie_disk_overall_condition(), c.condition);
        // Wherever it answers, the disk keeps its place.
        EXPECT_STREQ(disk.adapterName, "vmhba5");
        EXPECT_EQ(disk.bus, 0xd8u);
        EXPECT_STREQ(disk.location, "Bay 0e");
    }
}

TEST_F(NvmeScan, ControllersNoListingPlacesHaveRowsOfTheirOwnAndALogLineOnce)
{
    VirtualSyslog syslog(nvme.host.root());
    FixtureController five = fixture_controller("vmhba5", "0000:d8:00.0");
    FixtureController ten = fixture_controller("vmhba10", "0000:d9:00.0");
    five.listed = ten.listed = false;
    nvme.controllers = {five, ten};
    nvme.write();
    for (int scan = 0; scan < 2; ++scan) {
        ASSERT_EQ(get_nvme_disks(), 2);
        const auto records = nvme_disk_records();
        EXPECT_EQ((std::vector<uint32_t>{records[0].bus, records[0].device, records[0].function}),
                  (std::vector<uint32_t>{255, 0, 5}));
        EXPECT_EQ((std::vector<uint32_t>{records[1].bus, records[1].device, records[1].function}),
                  (std::vector<uint32_t>{255, 1, 2}));
        EXPECT_STREQ(records[1].location, "");
        EXPECT_STREQ(records[1].serialNumber, "SN0001");
    }
    nvme.controllers[1].listed = true;
    nvme.write();
    ASSERT_EQ(get_nvme_disks(), 2);
    EXPECT_EQ(nvme_disk_records()[1].bus, 0xd9u);

    std::vector<std::string> lines;
    for (const std::string& message : syslog.messages())
        if (message.find("pcie_disk") != std::string::npos)
            lines.push_back(message.substr(message.find("pcie_disk")));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "pcie_disk: no PCI address for vmhba5 in the storage adapter list or the "
                         "PCI list; its row is indexed 255.0.5 and its location is not known\n",
                         "pcie_disk: no PCI address for vmhba10 in the storage adapter list or the "
                         "PCI list; its row is indexed 255.1.2 and its location is not known\n",
                         "pcie_disk: vmhba10 is in the storage adapter list again\n"}));
}

TEST_F(NvmeScan, AnUnreadableAdapterListChangesNothing)
{
    FixtureController hot = fixture_controller("vmhba5");
    hot.temperature_c = 90;
    scan_one(hot);
    EXPECT_EQ(pcie_disk_overall_condition(), 3);

    nvme.adapter_list_fails = true;
    nvme.controllers.clear();
    nvme.write();
    EXPECT_EQ(get_nvme_disks(), -1);
    ASSERT_EQ(nvme_disk_records().size(), 1u);
    EXPECT_EQ(nvme_disk_records()[0].temperature, 90);
    EXPECT_EQ(pcie_disk_overall_condition(), 3);

    nvme.remove_driver();
    EXPECT_EQ(get_nvme_disks(), -1);
}

TEST_F(NvmeScan, NoMoreThan64Adapters)
{
    for (int i = 0; i < 70; ++i) {
        FixtureController controller = fixture_controller("vmhba" + std::to_string(i + 100));
        controller.online = false;
        nvme.controllers.push_back(controller);
    }
    nvme.write();
    NvmeAdapterList list;
    ASSERT_EQ(Nvme_GetAdapterList(&list), 0);
    EXPECT_EQ(list.count, 70u);
    EXPECT_EQ(adapter_count(list), 64);
    ASSERT_EQ(get_nvme_disks(), 64);
    EXPECT_STREQ(nvme_disk_records()[63].adapterName, "vmhba163");
}

// The stand-in completes commands as a controller would; the agent passes
// the status on.
TEST(NvmeDriver, CommandsTheControllerDoesNotKnowFailWithItsStatus)
{
    NvmeHost nvme;
    nvme.controllers = {fixture_controller("vmhba5")};
    nvme.write();
    NvmeAdapterList list;
    ASSERT_EQ(Nvme_GetAdapterList(&list), 0);
    EXPECT_EQ(Nvme_Open(list, "vmhba"), nullptr);  // names compare whole
    NvmeHandle* handle = Nvme_Open(list, "vmhba5");
    ASSERT_NE(handle, nullptr);

    uint8_t data[4096];
    EXPECT_EQ(Nvme_Identify(handle, 1, data), 0);
    EXPECT_EQ(Nvme_Identify(handle, 2, data), 0x0B);  // invalid namespace
    NvmePassthruRecord unknown{};
    unknown.submission.opcode = 0x7F;
    EXPECT_EQ(Nvme_AdminPassthru(handle, &unknown), 0x01);  // invalid opcode
    NvmePassthruRecord other_log{};
    other_log.submission.opcode = 0x02;
    other_log.submission.cdw10 = 0x007F0001;  // the error information log
    other_log.dataLength = sizeof(data);
    other_log.dataAddress = reinterpret_cast<uintptr_t>(data);
    EXPECT_EQ(Nvme_AdminPassthru(handle, &other_log), 0x109);  // invalid log page

    nvme.controllers[0].online = false;
    nvme.write();
    EXPECT_EQ(Nvme_Identify(handle, kNvmeIdentifyController, data), -ENODEV);
    Nvme_Close(handle);
}

}  // namespace
