// The PCI slot and function rows derived from the start-up snapshot: which
// records give device rows, which slots give empty-slot rows and with what
// key, and the values both tables derive rather than copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/tvxHost/host_fixture.h"
#include "tvxSe/data_access/pci_functions.h"
#include "tvxSe/data_access/pci_slots.h"
#include "tvxSe/tvxSePciFunctTable.h"
#include "tvxSe/tvxSePciSlotTable.h"

namespace {

// Slot 0 stands for a function that is in no slot and goes with slot type 1, which the tests
// expect to read as plain PCI. Class 02h makes it a network function, and status 10h sets the bit
// that says the function has a capability list; tests that need another kind of function overwrite
// these fields.
PciDeviceInfo function_at(uint32_t bus, uint32_t device, uint32_t function, uint32_t slot = 0)
{
    PciDeviceInfo record{};
    record.bus = bus;
    record.device = device;
    record.function = function;
    record.slot = slot;
    record.slot_type = slot ? 0xBA : 1;
    record.vendor_id = 0x8086;
    record.device_id = 0x1572;
    record.class_code = 0x02;
    record.status = 0x10;
    strcpy(record.product_name, "Ethernet 10G 4P");
    return record;
}

// The defaults describe a slot without an address: bus FFh and device-function FFh unpack to
// 255.31.7. The usage values that matter here are 2 for unknown, 3 for available and 4 for in use.
SYSTEM_SLOT slot_record(const char* designation, uint16_t id, uint8_t usage, uint8_t type = 0xBB,
                        uint8_t width = 0x0D, uint8_t bus = 0xFF, uint8_t dev_func = 0xFF)
{
    SYSTEM_SLOT slot{};
    strcpy(slot.designation, designation);
    slot.id = id;
    slot.currentUsage = usage;
    slot.type = type;
    slot.busDataWidth = width;
    slot.busNum = bus;
    slot.devFuncNum = dev_func;
    return slot;
}

std::string key_of(const PciSlotRow& row)
{
    return std::to_string(row.bus) + "." + std::to_string(row.device) + "." +
           std::to_string(row.function) + "." + std::to_string(row.slot);
}

// Keeps the order of the rows, so comparing the result checks their order as well as which rows
// exist.
std::vector<std::string> keys_of(const std::vector<PciSlotRow>& rows)
{
    std::vector<std::string> keys;
    for (const PciSlotRow& row : rows)
        keys.push_back(key_of(row));
    return keys;
}

// Functions 0 to 3 of one device share a slot and give a single row under function 0. Device rows
// come first and the rows of empty slots follow, in the order of the slot records.
TEST(PciSlotRows, AMultiFunctionAdapterIsOneDeviceRowAndEmptySlotsFollow)
{
    const std::vector<PciDeviceInfo> devices = {function_at(0x3b, 0, 0, 2), function_at(0x3b, 0, 1, 2),
                                                function_at(0x3b, 0, 2, 2), function_at(0x3b, 0, 3, 2)};
    // Usage 3 and 2 give empty rows. Usage 4 gives none, even for slot 4 where no device was
    // found. Slot 5 is available but is left out for its designation, which names neither a PCI
    // nor a mezzanine slot.
    const std::vector<SYSTEM_SLOT> slots = {
        slot_record("PCI-E Slot 2", 2, 4, 0xBA, 0x0B, 0x3b, 0x00),
        slot_record("PCI-E Slot 3", 3, 3),                        // available
        slot_record("Mezzanine Slot 1", 9, 2, 0xA6, 0x08),        // unknown use
        slot_record("PCI-E Slot 4", 4, 4),                        // in use, no device found
        slot_record("OCP Slot 5", 5, 3),                          // neither PCI nor mezzanine
    };
    const auto rows = pci_slot_rows(devices, slots);
    // Both empty rows have 255.31.7 from the FFh bytes of their records, so the slot number is the
    // only part of the key that tells them apart.
    EXPECT_EQ(keys_of(rows), (std::vector<std::string>{"59.0.0.2", "255.31.7.3", "255.31.7.9"}));

    const PciSlotRow& adapter = rows[0];
    // The board id is vendor then device as hex digits, 8086h and 1572h. The comparison takes
    // eight characters by length and so needs no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(adapter.boardId), 8), "80861572");
    EXPECT_STREQ(adapter.description, "Ethernet 10G 4P");
    // The width code is the slot record's data bus width less 2, here 0Bh - 2 = 9.
    EXPECT_EQ(adapter.width, 0x0B - 2);
    EXPECT_EQ(adapter.busType, kSlotBusTypePciExpress);
    EXPECT_EQ(adapter.occupancy, kSlotOccupied);

    const PciSlotRow& empty = rows[1];
    // An empty slot has no vendor or device, and its eight id bytes are FFh instead of digits.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(empty.boardId), 8), std::string(8, '\xFF'));
    EXPECT_STREQ(empty.description, "(Empty)");
    EXPECT_EQ(empty.width, 11);  // data bus width 0Dh
    EXPECT_EQ(empty.occupancy, kSlotEmpty);
    EXPECT_EQ(rows[2].busType, kSlotBusTypePciExpress);  // slot type A6h
}

// None of these records is function 0. The plain network function at 4.0.1 gets no row, while the
// one with subclass 06h and the two with vendor 1E9Bh and device 7A10h do. Without slot records
// there are no empty rows to follow them.
TEST(PciSlotRows, WhichFunctionsHaveRowsOfTheirOwn)
{
    PciDeviceInfo sata = function_at(0, 0x17, 1);
    sata.subclass_code = 0x06;
    PciDeviceInfo raid = function_at(2, 0, 1);
    raid.vendor_id = 0x1E9B;
    raid.device_id = 0x7A10;
    raid.subsystem_id = 0x00E4;
    PciDeviceInfo other_raid = raid;
    other_raid.bus = 3;
    other_raid.subsystem_id = 0x00E5;
    const std::vector<PciDeviceInfo> devices = {function_at(4, 0, 1), sata, raid, other_raid};

    const auto rows = pci_slot_rows(devices, {});
    // From the last record to the first.
    EXPECT_EQ(keys_of(rows), (std::vector<std::string>{"3.0.1.0", "2.0.1.0", "0.23.1.0"}));
    EXPECT_STREQ(rows[1].description, maker_software_raid_name(raid));
    EXPECT_STREQ(rows[0].description, maker_software_raid_name(other_raid));
    // The two records differ only in bus and subsystem id, so the subsystem id chooses the name.
    EXPECT_STRNE(maker_software_raid_name(raid), maker_software_raid_name(other_raid));
    EXPECT_EQ(rows[2].width, kSlotWidthUndescribed);  // no system-slot records
    EXPECT_EQ(rows[2].busType, kSlotBusTypePci);       // no slot: slot type "other"
}

TEST(PciSlotRows, AnEmptySlotWhoseKeyADeviceHasGivesNoSecondRow)
{
    const std::vector<PciDeviceInfo> devices = {function_at(0x5e, 0, 0, 4)};
    const std::vector<SYSTEM_SLOT> slots = {slot_record("PCI-E Slot 4", 4, 3, 0xBA, 0x0B, 0x5e, 0x00)};
    const auto rows = pci_slot_rows(devices, slots);
    ASSERT_EQ(keys_of(rows), (std::vector<std::string>{"94.0.0.4"}));
    EXPECT_EQ(rows[0].occupancy, kSlotOccupied);
}

// A4h and A5h lie on either side of the change from PCI to PCI Express, so these two cases fix the
// boundary.
TEST(PciSlotRows, BusTypeAndWidthFromTheSlotRecord)
{
    struct Case {
        uint32_t slot_type;
        int64_t bus_type;
    } cases[] = {{0x0E, kSlotBusTypePci}, {0xA4, kSlotBusTypePci}, {0xA5, kSlotBusTypePciExpress},
                 {0xA6, kSlotBusTypePciExpress}, {0xBB, kSlotBusTypePciExpress}};
    for (const Case& c : cases)
        EXPECT_EQ(slot_bus_type(c.slot_type), c.bus_type) << c.slot_type;

    // The three records share id 7. The search passes over the OCP slot by its designation and
    // stops at the mezzanine slot, so the width is 08h - 2 = 6 and not the 11 that the last record
    // would give.
    const std::vector<SYSTEM_SLOT> slots = {slot_record("OCP Slot 7", 7, 4, 0xBB, 0x0A),
                                            slot_record("Mezzanine 7", 7, 4, 0xBB, 0x08),
                                            slot_record("PCI-E Slot 7", 7, 4, 0xBB, 0x0D)};
    EXPECT_EQ(slot_width_code(slots, 7), 0x08 - 2);  // the first PCI or mezzanine slot
    EXPECT_EQ(slot_width_code(slots, 8), kSlotWidthUndescribed);
}

TEST(PciSlotTable, TheRowServesEveryColumnButTheFunction)
{
    PciSlotRow row = pci_slot_rows({}, std::vector<SYSTEM_SLOT>{slot_record("PCI-E Slot 3", 3, 3)})[0];
    tvxSePciSlotEntry* entry = tvxSePciSlotTable_createEntry(nullptr, 255, 31, 7, 3);
    ASSERT_NE(entry, nullptr);
    fill_pci_slot_entry(entry, row);
    const TableDefinition& table = tvxSePciSlotTable_definition;
    EXPECT_EQ(table.index_count, 4u);  // the rows' own key: a GET of a row finds it
    EXPECT_EQ(serve(table, entry, 1).integer, 255);
    EXPECT_EQ(serve(table, entry, 2).integer, 31);
    // Column 3 is the slot number. The function is part of the index but has no column, so the
    // column numbers do not follow the order of the index parts.
    EXPECT_EQ(serve(table, entry, 3).integer, 3);
    EXPECT_EQ(serve(table, entry, 4).octets, std::string(8, '\xFF'));
    EXPECT_EQ(serve(table, entry, 5).octets, "(Empty)");
    EXPECT_EQ(serve(table, entry, 6).integer, 11);
    EXPECT_EQ(serve(table, entry, 7).type, SNMP_NOSUCHOBJECT);
    const long expected[] = {2, 6, 2, 0, -1, 0};  // columns 8 to 13
    for (unsigned column = 8; column <= 13; ++column)
        EXPECT_EQ(serve(table, entry, column).integer, expected[column - 8]) << column;
    EXPECT_EQ(serve(table, entry, 14).type, SNMP_NOSUCHOBJECT);
    free(entry);
}

// The subclass decides the name only where a class has special cases: 0Ch/03h is a USB controller,
// while 0Ch/05h falls back to the name of class 0Ch. In the same way 01h/09h falls back to
// "Storage Controller". Class 07h has no name of its own here and gives "Other".
TEST(PciFunctions, ClassNames)
{
    struct Case {
        uint32_t class_code, subclass_code;
        const char* name;
    } cases[] = {
        {0x0C, 0x03, "USB Controller"},     {0x0C, 0x05, "Serial Bus Controller"},
        {0x07, 0x00, "Other"},              {0x01, 0x07, "SAS Controller"},
        {0x01, 0x08, "SSD Controller"},     {0x01, 0x09, "Storage Controller"},
        {0x01, 0x06, "SATA Contrller"},     {0x02, 0x80, "Network Controller"},
        {0x08, 0x00, "Base System Peripheral"}, {0x11, 0x01, "Signal Processing Controller"},
        {0x06, 0x04, "Bridge Device"},      {0x03, 0x00, "VGA/8514 Compatible Controller"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(pci_class_name(c.class_code, c.subclass_code), c.name)
            << c.class_code << "/" << c.subclass_code;
}

// One entry is filled from two records in turn, so the later checks also show that a fill replaces
// what the one before left in the columns.
TEST(PciFunctionTable, ColumnsFromTheRecord)
{
    PciDeviceInfo sas = function_at(0x3b, 0, 0);
    sas.class_code = 0x01;
    sas.subclass_code = 0x07;
    sas.prog_if = 0x00;
    sas.vendor_id = 0x1000;
    sas.device_id = 0x0097;
    sas.revision_id = 2;
    sas.irq = 34;
    sas.status = 0;
    PciDeviceInfo maker_nic = function_at(4, 0, 1);
    maker_nic.subsystem_vendor_id = 0x0F7D;
    maker_nic.subsystem_id = 0x0201;

    auto* entry = tvxSePciFunctTable_createEntry(nullptr, 0x3b, 0, 0);
    ASSERT_NE(entry, nullptr);
    fill_pci_function_entry(entry, sas);
    const TableDefinition& table = tvxSePciFunctTable_definition;
    // The bytes run from programming interface through subclass to class, the reverse of how a
    // class code is usually written. The explicit length is needed because the first byte is zero
    // and would end the string.
    EXPECT_EQ(serve(table, entry, 4).octets, std::string("\x00\x07\x01", 3));
    EXPECT_EQ(serve(table, entry, 5).octets, "SAS Controller");
    EXPECT_EQ(serve(table, entry, 6).integer, 0x0097);
    EXPECT_EQ(serve(table, entry, 7).integer, 0x1000);
    EXPECT_EQ(serve(table, entry, 8).integer, 2);
    EXPECT_EQ(serve(table, entry, 9).integer, 34);
    // Status was set to 0, which clears the 10h bit that function_at sets; the second record keeps
    // that bit and reads as present.
    EXPECT_EQ(serve(table, entry, 10).integer, kCapabilityListAbsent);
    EXPECT_EQ(serve(table, entry, 11).type, SNMP_NOSUCHOBJECT);

    fill_pci_function_entry(entry, maker_nic);
    EXPECT_EQ(serve(table, entry, 6).integer, 0x0201);  // the maker's model, by subsystem
    EXPECT_EQ(serve(table, entry, 7).integer, 0x0F7D);
    EXPECT_EQ(serve(table, entry, 10).integer, kCapabilityListPresent);
    // The subsystem ids are unchanged, yet column 6 goes back to the device id 1572h, because the
    // class is no longer 02h.
    maker_nic.class_code = 0x01;
    fill_pci_function_entry(entry, maker_nic);
    EXPECT_EQ(serve(table, entry, 6).integer, 0x1572);  // only network functions
    free(entry);
}

}  // namespace
