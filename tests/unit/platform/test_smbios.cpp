// The SMBIOS reader: finding the table, the bounded walk, the string rule,
// decoding by type and the firmware table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/smbios.h"
#include "tests/unit/platform/smbios_image.h"
#include "tests/unit/support/test_support.h"

namespace {

// Decoded records of one type, freed after the test.
template <typename Record>
struct Records {
    Record* records = nullptr;
    int count = 0;
    int rc = -1;
    Records() { rc = getSmBiosRecordsByType(Record::kType, &records, &count); }
    ~Records() { free(records); }
    const Record& operator[](int i) const { return records[i]; }
};

class SmBios : public ::testing::Test {
protected:
    void TearDown() override { smbios_deinit(); }

    static int load(const SmBiosImage& image, int without_firmware_table = 0)
    {
        const std::vector<uint8_t> data = image.bytes();
        return smbios_init_from_data(data.data(), data.size(), without_firmware_table);
    }
};

std::vector<uint8_t> slot_fields(uint8_t designation, uint8_t type, uint16_t id, uint8_t bus, uint8_t dev_func)
{
    return fields({{designation, type, 0x0D, 0x04, 0x04}, le16(id), {0x0C, 0x01}, le16(0), {bus, dev_func}});
}

std::vector<uint8_t> system_fields(const std::vector<uint8_t>& uuid)
{
    return fields({{1, 2, 3, 4}, uuid, {0x06}});
}

const std::vector<uint8_t> kUuid = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// ---- finding the table ---------------------------------------------------

TEST_F(SmBios, ReadsTheHostDeviceUnderTheHostRoot)
{
    TemporaryHostRoot root;
    EXPECT_EQ(smbios_init(0), -1) << "no device";
    SmBiosImage image;
    image.add(0, 0x0000, fields({{1, 2}, le16(0xE800), {3, 0x3F}, std::vector<uint8_t>(8, 0)}),
              {"Zog Systems", "M5.12", "03/14/2024"});
    const std::vector<uint8_t> data = image.bytes();
    root.write_file(kSmBiosDevicePath, std::string(data.begin(), data.end()));
    ASSERT_EQ(smbios_init(0), 0);
    EXPECT_EQ(smbios_init(0), 0) << "a second load is a no-op";
    Records<BIOS_INFORMATION> bios;
    ASSERT_EQ(bios.rc, 0);
    EXPECT_STREQ(bios[0].vendor, "Zog Systems");
}

TEST_F(SmBios, EntryPointIsFoundOnFourByteBoundariesOnly)
{
    SmBiosImage image;
    image.add(SYSTEM_SLOT::kType, 0x0900, slot_fields(1, 0xB6, 1, 0x18, 0x00), {"PCI-E Slot 1"});
    struct Case {
        size_t padding;
        int rc;
    } cases[] = {{0, 0}, {16, 0}, {2, -1}, {5, -1}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> data = image.bytes(c.padding);
        EXPECT_EQ(smbios_init_from_data(data.data(), data.size(), 0), c.rc) << "padding " << c.padding;
        Records<SYSTEM_SLOT> slots;
        EXPECT_EQ(slots.count, c.rc == 0 ? 1 : 0);
        smbios_deinit();
    }
}

TEST_F(SmBios, MissingOrShortDataLoadsNothing)
{
    const std::vector<uint8_t> full = SmBiosImage().bytes();
    const std::vector<uint8_t> cases[] = {
        {},                                             // empty device
        std::vector<uint8_t>(4096, 0x5A),               // no anchor
        std::vector<uint8_t>(full.begin(), full.begin() + 20),  // entry point cut short
    };
    for (const auto& data : cases) {
        EXPECT_EQ(smbios_init_from_data(data.data(), data.size(), 0), -1) << data.size() << " bytes";
        void* records = reinterpret_cast<void*>(1);
        int count = 7;
        EXPECT_EQ(getSmBiosRecordsByType(0, &records, &count), -1);
        EXPECT_EQ(records, nullptr);
        EXPECT_EQ(count, 0);
    }
}

// ---- the walk --------------------------------------------------------------

TEST_F(SmBios, WalkStopsAtTheTableLengthAndAtStructuresRunningPastTheData)
{
    SmBiosImage image;
    image.add(SYSTEM_SLOT::kType, 0x0901, slot_fields(1, 0xB6, 1, 0x18, 0x00), {"PCI-E Slot 1"});
    image.add(SYSTEM_SLOT::kType, 0x0902, slot_fields(1, 0xB6, 2, 0x3B, 0x00), {"PCI-E Slot 2"});
    const size_t first_length = 17 + strlen("PCI-E Slot 1") + 2;
    {
        const std::vector<uint8_t> data = image.bytes(0, static_cast<int>(first_length));
        ASSERT_EQ(smbios_init_from_data(data.data(), data.size(), 0), 0);
        Records<SYSTEM_SLOT> slots;
        EXPECT_EQ(slots.count, 1) << "the table length ends the walk";
        smbios_deinit();
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> tail;
    } cases[] = {
        {"formatted area past the data", {SYSTEM_SLOT::kType, 17, 0x03, 0x09, 1, 0xB6}},
        {"string set without its double NUL", fields({{SYSTEM_SLOT::kType, 17, 0x03, 0x09},
                                                      slot_fields(1, 0xB6, 3, 0x5E, 0), {'P', 'C', 'I', 0}})},
        {"header shorter than itself", {SYSTEM_SLOT::kType, 2, 0x03, 0x09, 0, 0}},
    };
    for (const Case& c : cases) {
        SmBiosImage damaged = image;
        damaged.add_raw(c.tail);
        const std::vector<uint8_t> data = damaged.bytes(0, 0xFFFF);
        ASSERT_EQ(smbios_init_from_data(data.data(), data.size(), 0), 0) << c.what;
        Records<SYSTEM_SLOT> slots;
        EXPECT_EQ(slots.count, 2) << c.what;
        smbios_deinit();
    }
}

TEST_F(SmBios, OnlyTheKnownTypesAreDecoded)
{
    SmBiosImage image;
    image.add(4, 0x0400, std::vector<uint8_t>(20, 0), {"CPU0"});
    image.add(127, 0x7F00, {});
    ASSERT_EQ(load(image), 0);
    void* records = nullptr;
    int count = 0;
    EXPECT_EQ(getSmBiosRecordsByType(4, &records, &count), -1) << "processor structures exist but are refused";
    EXPECT_EQ(getSmBiosRecordsByType(SYSTEM_SLOT::kType, &records, &count), -1) << "none of that type";
    SYSTEM_SLOT* slots = nullptr;
    EXPECT_EQ(getSmBiosRecordsByType(BIOS_INFORMATION::kType, &slots, &count), -1) << "type and record disagree";
}

// ---- strings ---------------------------------------------------------------

TEST_F(SmBios, StringRule)
{
    SmBiosImage image;
    // designation index, then the slot type byte
    const std::vector<uint8_t> body = slot_fields(0, 0xB6, 0, 0, 0);
    struct Case {
        uint8_t index;
        std::vector<std::string> strings;
        const char* expected;
    } cases[] = {
        {1, {"PCI-E Slot 1"}, "PCI-E Slot 1"},
        {0, {"PCI-E Slot 1"}, "Undefined"},
        {3, {"one", "two"}, "Undefined"},
        {2, {"one"}, "Undefined"},
        {1, {}, "Undefined"},
        {2, {"one", "bell\x07" "and\x7F" "tab\t"}, "bell.and.tab."},
        {1, {"caf\xC3\xA9"}, "caf.."},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = body;
        f[0] = c.index;
        image.add(SYSTEM_SLOT::kType, 0x0900, f, c.strings);
    }
    ASSERT_EQ(load(image), 0);
    for (int pass = 0; pass < 2; ++pass) {  // the cleaned text stays in the table
        Records<SYSTEM_SLOT> slots;
        ASSERT_EQ(slots.count, static_cast<int>(std::size(cases)));
        for (int i = 0; i < slots.count; ++i)
            EXPECT_STREQ(slots[i].designation, cases[i].expected) << "case " << i;
    }
}

TEST_F(SmBios, TextIsCutToItsField)
{
    SmBiosImage image;
    image.add(SERVER_SYSTEM_ID::kType, 0xC300, {1}, {std::string(100, 'S')});
    ASSERT_EQ(load(image), 0);
    Records<SERVER_SYSTEM_ID> ids;
    ASSERT_EQ(ids.count, 1);
    EXPECT_EQ(std::string(ids[0].serverSystemIdStr), std::string(31, 'S'));
}

// ---- decoding ----------------------------------------------------------------

TEST_F(SmBios, BiosInformation)
{
    SmBiosImage image;
    const std::vector<uint8_t> characteristics = {0x80, 0x98, 0x8B, 0x3F, 0x01, 0x00, 0x11, 0x00};
    image.add(0, 0x0001, fields({{1, 2}, le16(0xE800), {3, 0x3F}, characteristics, {0x03, 0x0D, 2, 8, 1, 2}}),
              {"Zog Systems", "M5.12", "03/14/2024"});
    image.add(0, 0x0002, fields({{1, 2}, le16(0), {3, 0xFF}, characteristics, {0x03, 0x0D}}), {"Zog", "v", "d"});
    ASSERT_EQ(load(image), 0);
    Records<BIOS_INFORMATION> bios;
    ASSERT_EQ(bios.count, 2);
    EXPECT_EQ(bios[0].header.type, 0);
    EXPECT_EQ(bios[0].header.length, 24);
    EXPECT_EQ(bios[0].header.handle, 0x0001);
    EXPECT_STREQ(bios[0].version, "M5.12");
    EXPECT_STREQ(bios[0].releaseDate, "03/14/2024");
    EXPECT_EQ(bios[0].address, 0xE800u);
    EXPECT_EQ(bios[0].romSize, (0x3F + 1) * 64);
    EXPECT_EQ(0, memcmp(bios[0].characteristics, characteristics.data(), 8));
    EXPECT_EQ(bios[0].extCharacteristics1, 0x03);
    EXPECT_EQ(bios[0].extCharacteristics2, 0x0D);
    EXPECT_EQ(bios[1].address, 0u);
    EXPECT_EQ(bios[1].romSize, 0) << "a size byte of 0xFF reads as -1";
    EXPECT_EQ(bios[1].extCharacteristics1, 0) << "length 20 carries no extension bytes";
}

TEST_F(SmBios, SystemInformationBySmBiosVersion)
{
    SmBiosImage image;
    const std::vector<std::string> strings = {"Zog Systems", "Mark5 DL380", "Rev B", "ZQ12345678", "SKU-99", "Mark5"};
    image.add(1, 0x0100, fields({system_fields(kUuid), {5, 6}}), strings);  // length 27 (2.4+)
    image.add(1, 0x0101, system_fields(kUuid), strings);                    // length 25 (2.1)
    image.add(1, 0x0102, {1, 2, 3, 4}, strings);                             // length 8 (2.0)
    ASSERT_EQ(load(image), 0);
    Records<SYSTEM_INFORMATION> systems;
    ASSERT_EQ(systems.count, 3);

    EXPECT_STREQ(systems[0].manufacturer, "Zog Systems");
    EXPECT_STREQ(systems[0].productName, "Mark5 DL380");
    EXPECT_STREQ(systems[0].version, "Rev B");
    EXPECT_STREQ(systems[0].serialNumber, "ZQ12345678");
    EXPECT_STREQ(systems[0].uuid, "12345678-9abc-def0-0102-030405060708");
    EXPECT_EQ(systems[0].wakeupType, 6);
    EXPECT_STREQ(systems[0].sku, "SKU-99");
    EXPECT_STREQ(systems[0].family, "Mark5");

    EXPECT_STREQ(systems[1].sku, ".");
    EXPECT_STREQ(systems[1].family, "");
    EXPECT_STREQ(systems[1].uuid, "12345678-9abc-def0-0102-030405060708");

    EXPECT_STREQ(systems[2].serialNumber, "ZQ12345678");
    EXPECT_STREQ(systems[2].uuid, "") << "no UUID before length 25";
    EXPECT_STREQ(systems[2].sku, "");
}

// Firmware that wrote the first three fields in network order shows it by
// 0x11 0xD0 in bytes 14 and 15; 0xD0 0x11 is the usual little-endian form.
TEST_F(SmBios, UuidByteOrderRule)
{
    struct Case {
        uint8_t byte14, byte15;
        const char* expected;
    } cases[] = {
        {0x11, 0xD0, "78563412-bc9a-11d0-0102-030405060708"},
        {0xD0, 0x11, "12345678-9abc-11d0-0102-030405060708"},
        {0x00, 0x00, "12345678-9abc-0000-0102-030405060708"},
        {0xD1, 0xD1, "12345678-9abc-d1d1-0102-030405060708"},
    };
    SmBiosImage image;
    for (const Case& c : cases) {
        std::vector<uint8_t> uuid = kUuid;
        uuid[6] = c.byte14;
        uuid[7] = c.byte15;
        image.add(1, 0x0100, fields({system_fields(uuid), {5, 6}}), {"m"});
    }
    ASSERT_EQ(load(image), 0);
    Records<SYSTEM_INFORMATION> systems;
    ASSERT_EQ(systems.count, static_cast<int>(std::size(cases)));
    for (int i = 0; i < systems.count; ++i)
        EXPECT_STREQ(systems[i].uuid, cases[i].expected) << "case " << i;
}

TEST_F(SmBios, SystemSlotsBeforeAndAfterBusNumbers)
{
    SmBiosImage image;
    image.add(SYSTEM_SLOT::kType, 0x0901, slot_fields(1, 0xB6, 3, 0x3C, 0x08), {"PCI-E Slot 3"});
    std::vector<uint8_t> old_layout = slot_fields(1, 0xAA, 4, 0x5E, 0x00);
    old_layout.resize(9);  // length 13, before SMBIOS 2.6
    image.add(SYSTEM_SLOT::kType, 0x0902, old_layout, {"PCI Slot 4"});
    ASSERT_EQ(load(image), 0);
    Records<SYSTEM_SLOT> slots;
    ASSERT_EQ(slots.count, 2);
    EXPECT_STREQ(slots[0].designation, "PCI-E Slot 3");
    EXPECT_EQ(slots[0].type, 0xB6);
    EXPECT_EQ(slots[0].busDataWidth, 0x0D);
    EXPECT_EQ(slots[0].currentUsage, 0x04);
    EXPECT_EQ(slots[0].length, 0x04);
    EXPECT_EQ(slots[0].id, 3);
    EXPECT_EQ(slots[0].characteristics1, 0x0C);
    EXPECT_EQ(slots[0].characteristics2, 0x01);
    EXPECT_EQ(slots[0].busNum, 0x3C);
    EXPECT_EQ(slots[0].devFuncNum, 0x08);
    EXPECT_EQ(slots[1].header.length, 13);
    EXPECT_EQ(slots[1].id, 4);
    EXPECT_EQ(slots[1].busNum, 0);
    EXPECT_EQ(slots[1].devFuncNum, 0);
}

TEST_F(SmBios, OemAndOnboardTypes)
{
    SmBiosImage image;
    image.add(41, 0x2900, fields({{1, 0x85, 2}, le16(0), {0x04, 0x08}}), {"Embedded LOM 1"});
    image.add(SERVER_SYSTEM_ID::kType, 0xC300, {1}, {"Mark5-0042"});
    image.add(SERVER_SYSTEM_ID::kType, 0xC301, {1, 0}, {"too long a structure"});
    image.add(DEVICE_CORRELATION::kType, 0xCB00,
              fields({le16(0x0901), le16(0xFFFE), le16(0x15B3), le16(0x1015), le16(0x1E9B), le16(0x0241),
                      {0x02, 0x00}, le16(0xFFFF), le16(0x0003), {7, 1, 2, 3, 4, 5}, {1, 2, 3, 4}, le16(0x0901)}),
              {"PciRoot(0x1)/Pci(0x2,0x0)", "NIC.Slot.3.1", "ZQ Ethernet 10/25Gb", "PCI-E Slot 3"});
    image.add(FIRMWARE_INVENTORY::kType, 0xF000, fields({le16(0xCB00), {0x04, 0x03, 0x02, 0x01}, {1}}),
              {"14.32.1010"});
    ASSERT_EQ(load(image), 0);

    Records<ONBOARD_DEVICES_EXTENDED_INFO> onboard;
    ASSERT_EQ(onboard.count, 1);
    EXPECT_STREQ(onboard[0].referenceDesignation, "Embedded LOM 1");
    EXPECT_EQ(onboard[0].deviceType, 0x05) << "without the enabled bit";
    EXPECT_EQ(onboard[0].deviceTypeInstance, 2);
    EXPECT_EQ(onboard[0].busNum, 0x04);
    EXPECT_EQ(onboard[0].devFuncNum, 0x08);

    Records<SERVER_SYSTEM_ID> ids;
    ASSERT_EQ(ids.count, 2);
    EXPECT_STREQ(ids[0].serverSystemIdStr, "Mark5-0042");
    EXPECT_STREQ(ids[1].serverSystemIdStr, "") << "decoded only at length 5";

    Records<DEVICE_CORRELATION> correlations;
    ASSERT_EQ(correlations.count, 1);
    const DEVICE_CORRELATION& c = correlations[0];
    EXPECT_EQ(c.deviceHandle, 0x0901);
    EXPECT_EQ(c.smbusHandle, 0xFFFE);
    EXPECT_EQ(c.pciVendorId, 0x15B3);
    EXPECT_EQ(c.pciDeviceId, 0x1015);
    EXPECT_EQ(c.pciSubVendorId, 0x1E9B);
    EXPECT_EQ(c.pciSubDeviceId, 0x0241);
    EXPECT_EQ(c.pciClassCode, 0x02);
    EXPECT_EQ(c.parentHandle, 0xFFFF);
    EXPECT_EQ(c.flags, 0x0003);
    EXPECT_EQ(c.deviceType, 7);
    EXPECT_EQ(c.enclosure, 5);
    EXPECT_STREQ(c.uefiDevicePath, "PciRoot(0x1)/Pci(0x2,0x0)");
    EXPECT_STREQ(c.uefiDeviceStructuredName, "NIC.Slot.3.1");
    EXPECT_STREQ(c.uefiDeviceName, "ZQ Ethernet 10/25Gb");
    EXPECT_STREQ(c.uefiDeviceLocation, "PCI-E Slot 3");
    EXPECT_EQ(c.associatedType9Handle, 0x0901);

    Records<FIRMWARE_INVENTORY> firmware;
    ASSERT_EQ(firmware.count, 1);
    EXPECT_EQ(firmware[0].deviceHandle, 0xCB00);
    EXPECT_EQ(firmware[0].fwPackageVersion, 0x01020304u);
    EXPECT_STREQ(firmware[0].fwPackageVersionStr, "14.32.1010");
}

// ---- firmware table ------------------------------------------------------

std::vector<uint8_t> correlation_fields(uint16_t device_handle)
{
    std::vector<uint8_t> f(30, 0);
    f[0] = static_cast<uint8_t>(device_handle);
    f[1] = static_cast<uint8_t>(device_handle >> 8);
    f[24] = 1;  // uefiDevicePath
    f[25] = 2;
    f[26] = 3;  // uefiDeviceName
    f[27] = 4;  // uefiDeviceLocation
    return f;
}

void add_firmware(SmBiosImage& image, uint16_t handle, uint16_t correlation, const char* version)
{
    image.add(FIRMWARE_INVENTORY::kType, handle, fields({le16(correlation), {0, 0, 0, 0}, {1}}), {version});
}

void add_correlation(SmBiosImage& image, uint16_t handle, uint16_t device_handle, const char* name)
{
    image.add(DEVICE_CORRELATION::kType, handle, correlation_fields(device_handle),
              {"path", "structured", name, std::string("at ") + name});
}

// The firmware inventory names a correlation, which names the slot (or
// onboard device) that carries the PCI address.
SmBiosImage firmware_layout()
{
    SmBiosImage image;
    image.add(SYSTEM_SLOT::kType, 0x0903, slot_fields(1, 0xB6, 3, 0x3C, 0x00), {"PCI-E Slot 3"});
    image.add(41, 0x2901, fields({{1, 0x85, 1}, le16(0), {0x04, 0x01}}), {"Embedded LOM"});
    add_correlation(image, 0xCB01, 0x0903, "slot adapter");
    add_correlation(image, 0xCB02, 0x2901, "onboard adapter");
    add_firmware(image, 0xF001, 0xCB01, "14.32.1010");
    add_firmware(image, 0xF002, 0xCB02, "2.1.5");
    add_firmware(image, 0xF003, 0xCBFF, "orphan");
    return image;
}

TEST_F(SmBios, FirmwareTableFollowsCorrelationsToSlotsAndOnboardDevices)
{
    ASSERT_EQ(load(firmware_layout()), 0);
    int count = 0;
    const FirmwareTableEntry* table = smbios_firmware_table(&count);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(table[0].fwPackageVersionStr, "14.32.1010");
    EXPECT_STREQ(table[0].deviceName, "slot adapter");
    EXPECT_STREQ(table[0].deviceUefiPath, "at slot adapter");
    EXPECT_EQ(table[0].pciBus, 0x3C);
    EXPECT_EQ(table[0].pciDevice, 0);
    EXPECT_EQ(table[1].pciBus, 0x04);
    EXPECT_EQ(table[1].pciDevice, 0);
    EXPECT_EQ(table[1].pciFunction, 1);
    EXPECT_STREQ(table[2].deviceName, "") << "no correlation record";

    char buffer[128] = "unchanged";
    firmware_version_for_device(0x04, 0, buffer);
    EXPECT_STREQ(buffer, "2.1.5") << "any function of the device";
    firmware_version_for_device(0x3C, 0, buffer);
    EXPECT_STREQ(buffer, "14.32.1010");
    strcpy(buffer, "unchanged");
    firmware_version_for_device(0x5E, 0, buffer);
    EXPECT_STREQ(buffer, "unchanged");
}

TEST_F(SmBios, SlotRecordsTakePrecedenceOverOnboardDevices)
{
    SmBiosImage image;
    image.add(SYSTEM_SLOT::kType, 0x0A00, slot_fields(1, 0xB6, 1, 0x18, 0x10), {"PCI-E Slot 1"});
    image.add(41, 0x0A00, fields({{1, 0x85, 1}, le16(0), {0x99, 0x00}}), {"same handle"});
    add_correlation(image, 0xCB01, 0x0A00, "adapter");
    add_firmware(image, 0xF001, 0xCB01, "1.0");
    ASSERT_EQ(load(image), 0);
    int count = 0;
    const FirmwareTableEntry* table = smbios_firmware_table(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(table[0].pciBus, 0x18);
    EXPECT_EQ(table[0].pciDevice, 2);
}

TEST_F(SmBios, FirmwareTableNeedsEveryLink)
{
    struct Case {
        const char* what;
        SmBiosImage image;
        int without_firmware_table;
    };
    SmBiosImage no_correlations;
    no_correlations.add(SYSTEM_SLOT::kType, 0x0903, slot_fields(1, 0xB6, 3, 0x3C, 0), {"PCI-E Slot 3"});
    add_firmware(no_correlations, 0xF001, 0xCB01, "1.0");
    SmBiosImage no_locations;
    add_correlation(no_locations, 0xCB01, 0x0903, "adapter");
    add_firmware(no_locations, 0xF001, 0xCB01, "1.0");
    Case cases[] = {
        {"asked for without", firmware_layout(), 1},
        {"no correlation records", no_correlations, 0},
        {"no slot or onboard records", no_locations, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(load(c.image, c.without_firmware_table), 0) << c.what;
        int count = -1;
        smbios_firmware_table(&count);
        EXPECT_EQ(count, 0) << c.what;
        smbios_deinit();
    }
}

}  // namespace
