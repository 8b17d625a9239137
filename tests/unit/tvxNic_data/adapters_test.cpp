// The adapter list, per-adapter numbering and classification rules, and
// the NIC PCI table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/host_lines.h"
#include "tvxNic/data_access/nic_adapters.h"
#include "tvxNic/data_access/nic_pci_table.h"
#include "tvxNic/data_access/tvxnic.h"

// Hand-written listing rows and PCI entries go through the parsing and numbering functions, and
// the results are compared with fixed values. A HostListing couples the lines with a flag saying
// whether the list could be read, so an unread list can be tested like an empty one. For the MTU,
// the heading first tells which field to use, then the adapter's row supplies it. The PCI tests
// build entries with nic_function and either derive values in place or install them as the table
// that lookups search; that table is shared state and is freed at the end.
TEST(AdapterList, CountsTheAdapterLinesNotTheHeadings)
{
    const std::string heading = "Name    PCI Device    Driver\n", dashes = "------  ----\n",
                      adapter = "vmnic0  0000:18:00.0  i40en\n";
    // The two heading lines never count, and neither do blank ones: the last row has six lines and
    // two adapters. With no line or only one the count is 0, not negative.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{}, 0},
        {{heading}, 0},
        {{heading, dashes}, 0},  // a host without adapters
        {{heading, dashes, adapter}, 1},
        {{heading, dashes, adapter, "\n", adapter, "   \n"}, 2},
    };
    for (const auto& [lines, count] : cases)
        EXPECT_EQ(count_adapter_lines(HostListing{true, lines}), count) << lines.size();
}

TEST(AdapterList, LineGivesNameAddressDriverAndNumbers)
{
    NicDevice device{};
    // The first three words are name, address and driver. The address is hexadecimal, with the
    // part before the first colon left out of the bus: 3c is bus 60. The digits at the end of the
    // name give the number 12.
    parse_nic_list_line("vmnic12  0000:3c:00.1  nmlx4_en  Up  Up  25000  Full  98:03:9b:6e:2a:40  9000  X\n",
                        &device);
    EXPECT_STREQ(device.devName, "vmnic12");
    EXPECT_STREQ(device.bdfStr, "0000:3c:00.1");
    EXPECT_STREQ(device.driver, "nmlx4_en");
    EXPECT_EQ(device.devNum, 12);
    EXPECT_EQ(device.bus, 0x3c);
    EXPECT_EQ(device.device, 0);
    EXPECT_EQ(device.function, 1);
    EXPECT_EQ(device.native, 1);  // no vmkdriver node on this host
}

TEST(AdapterList, OverlongAndOddWordsAreCutToTheirFields)
{
    NicDevice device{};
    // Both words are longer than their fields. Each is cut to the field size less one, which
    // leaves room for the terminating null.
    const std::string name(300, 'n');
    parse_nic_list_line(name + " " + std::string(40, '1') + " ../../etc\n", &device);
    EXPECT_EQ(strlen(device.devName), sizeof(device.devName) - 1);
    EXPECT_EQ(strlen(device.bdfStr), sizeof(device.bdfStr) - 1);
    EXPECT_STREQ(device.driver, "../../etc");
    // A name without digits gives number 0.
    EXPECT_EQ(device.devNum, 0);
    EXPECT_EQ(device.native, 1);

    NicDevice sneaky{};
    parse_nic_list_line("../vmnic0 0000:18:00.0 i40en\n", &sneaky);
    EXPECT_EQ(sneaky.native, 1);  // never looked up outside the node directory
}

TEST(AdapterList, MtuIsTheFieldOfTheAdaptersLineTheHeadingNames)
{
    // An odd start value shows that a row of another adapter leaves the result untouched.
    int mtu = -7;
    const char line[] = "vmnic2  0000:18:00.2  i40en  Up  Up  10000  Full  3c:fd:fe:a1:b2:02  9000  Intel X710\n";
    EXPECT_FALSE(parse_mtu_line(line, "vmnic1", 9, &mtu));
    EXPECT_EQ(mtu, -7);
    // Fields count from 1: the name is 1, the MAC address 8 and the MTU 9.
    EXPECT_TRUE(parse_mtu_line(line, "vmnic2", 9, &mtu));
    EXPECT_EQ(mtu, 9000);
    EXPECT_FALSE(parse_mtu_line("Name  PCI Device  Driver\n", "Name", 9, &mtu));  // no "vmnic"
    // The adapter matches but its row ends after three words. That is still a hit, and the MTU
    // becomes 0, replacing the 9000 of the call before.
    EXPECT_TRUE(parse_mtu_line("vmnic3 0000:18:00.3 i40en\n", "vmnic3", 9, &mtu));
    EXPECT_EQ(mtu, 0);

    // Counting the heading's words would not give the field, because titles such as "PCI Device"
    // are two words over a single value: in the older heading MTU is the 11th word but the 8th
    // field. Without an MTU title the answer falls back to 9.
    const std::pair<const char*, int> headings[] = {
        {"Name    PCI Device    Driver  Admin Status  Link Status  Speed  Duplex  MAC Address        MTU   Description\n", 9},
        // Before ESXi 6.5: no "Admin Status" column.
        {"Name    PCI Device    Driver  Link Status  Speed  Duplex  MAC Address         MTU  Description\n", 8},
        {"Name PCI Device Driver Link\n", 9},  // no MTU column
        {"vmnic0  0000:18:00.0  i40en  Up\n", 9},  // no heading at all
    };
    for (const auto& [heading, field] : headings)
        EXPECT_EQ(mtu_field_of(HostListing{true, {heading}}), field) << heading;
    EXPECT_EQ(mtu_field_of(HostListing{}), 9);
}

TEST(AdapterList, AnOlderReleasesListGivesEveryAdapterItsMtu)
{
    // The MTU is the 8th field here. With 9 the rows would yield the word Intel instead of a
    // number.
    const HostListing list{true, {
        "Name    PCI Device    Driver  Link Status  Speed  Duplex  MAC Address        MTU   Description\n",
        "------  ------------  ------  -----------  -----  ------  -----------------  ----  -----------\n",
        "vmnic0  0000:18:00.0  i40en   Up           10000  Full    3c:fd:fe:a1:b2:00  9000  Intel X710\n",
        "vmnic1  0000:18:00.1  i40en   Down             0  Half    3c:fd:fe:a1:b2:01  1500  Intel X710\n",
    }};
    EXPECT_EQ(get_mtu(list, "vmnic0"), 9000);
    EXPECT_EQ(get_mtu(list, "vmnic1"), 1500);
}

TEST(AdapterList, OneReadOfTheListServesEveryAdaptersMtu)
{
    HostListing list;
    list.ran = true;
    list.lines = {
        "Name    PCI Device    Driver  Admin Status  Link Status  Speed  Duplex  MAC Address  MTU\n",
        "------  ------------  ------  ------------  -----------  -----  ------  -----------  ---\n",
        "vmnic0  0000:18:00.0  i40en   Up  Up    10000  Full  3c:fd:fe:a1:b2:00  1500  Intel\n",
        "vmnic1  0000:18:00.1  i40en   Up  Down  0      Half  3c:fd:fe:a1:b2:01  9000  Intel\n",
        "vmnic1  0000:18:00.1  i40en   Up  Down  0      Half  3c:fd:fe:a1:b2:01  1400  Intel\n",
    };
    EXPECT_EQ(get_mtu(list, "vmnic0"), 1500);
    EXPECT_EQ(get_mtu(list, "vmnic1"), 9000);  // the first line of the adapter decides
    // 0 stands for both an adapter that is not listed and a list that was not read; the caller
    // cannot tell which.
    EXPECT_EQ(get_mtu(list, "vmnic9"), 0);
    EXPECT_EQ(get_mtu(HostListing{}, "vmnic0"), 0);  // the list could not be read
}

TEST(BusInfo, OneOrTwoColonsElseFailure)
{
    struct Case {
        const char* text;
        int rc, bus, device, function;
    };
    // One colon separates bus and device; with two, the number before the first is skipped, so
    // 0001:AF:02.3 gives bus AFh. All parts are hexadecimal in either case.
    const Case cases[] = {
        {"18:00.1", 0, 0x18, 0, 1},
        {"0000:3c:1f.7", 0, 0x3c, 0x1f, 7},
        {"0001:AF:02.3", 0, 0xaf, 2, 3},
        {"", -1, -1, -1, -1},
        {"vmnic0", -1, -1, -1, -1},
        {"1:2:3:4.5", -1, -1, -1, -1},
        {"18:zz.1", -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        // The start values differ from the -1 expected on failure, so the checks prove that a
        // failed call sets all three. "18:zz.1" does not keep the bus it could have read.
        int bus = 9, device = 9, function = 9;
        EXPECT_EQ(getBusDevFunc(c.text, &bus, &device, &function), c.rc) << c.text;
        EXPECT_EQ(bus, c.bus) << c.text;
        EXPECT_EQ(device, c.device) << c.text;
        EXPECT_EQ(function, c.function) << c.text;
    }
}

TEST(SpeedCode, ByDuplexAndSpeed)
{
    struct Case {
        uint32_t speed;
        int duplex, code;
    };
    // Speeds fall into ranges by their lower bound. With duplex 3, 10 to 99 gives 4, 100 to 999
    // gives 6, 1000 to 9999 gives 8, and 10000 or more gives 9; below 10 it is 1. With duplex 2,
    // 10 gives 3 and 100 gives 5, while 1000 has no code of its own and gives 1.
    const Case cases[] = {
        {0, 3, 1},     {1000, 3, 8}, {100, 2, 5},   {25000, 3, 9}, {10000, 3, 9},
        {1000, 2, 1},  {10, 2, 3},   {10, 3, 4},    {99, 3, 4},    {100, 3, 6},
        {999, 3, 6},   {5, 3, 1},    {9999, 3, 8},  {0, 2, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nic_speed_code(c.speed, c.duplex), c.code) << c.speed << "/" << c.duplex;
}

TEST(MellanoxPort, PortsBehindOnePciFunctionCountInListOrder)
{
    IfPhys adapters[4]{};
    const auto place = [](IfPhys& a, uint16_t vendor, int bus, int device, int function, int port) {
        a.vendorId = vendor;
        a.bus = bus;
        // The PCI packing: device in the upper five bits, function in the lower three. Device 1fh
        // with function 7 would be 31 * 8 + 7 = 255.
        a.devfn = device * 8 | function;
        a.port = port;
    };
    place(adapters[0], kPciVendorMellanox, 0x3c, 0, 0, 1);
    place(adapters[1], kPciVendorIntel, 0x3c, 0, 0, 7);  // another vendor does not count
    place(adapters[2], kPciVendorMellanox, 0x3c, 0, 1, 5);  // another function does not count
    // The second argument is how many adapters have been numbered so far. With none there is
    // nothing to continue from, and ports start at 1.
    EXPECT_EQ(mellanox_port_after(adapters, 0, 0x3c, 0, 0), 1);
    // Of the three adapters only the first has the same vendor, bus, device and function. Its port
    // 1 makes the next one 2; ports 7 and 5 play no part.
    EXPECT_EQ(mellanox_port_after(adapters, 3, 0x3c, 0, 0), 2);
    // A port of -1 is no port to count from. Adding one to it would give 0, but numbering starts
    // at 1 again.
    adapters[0].port = -1;
    EXPECT_EQ(mellanox_port_after(adapters, 3, 0x3c, 0, 0), 1);
}

namespace {

// Value initialization zeroes what is not set here, including the slot and the function index.
// Class code 2 is PCI's network controller class.
NicPciEntry nic_function(uint32_t vendor, uint32_t bus, uint32_t device, uint32_t function,
                         uint32_t subsystem)
{
    NicPciEntry entry{};
    entry.pci.vendor_id = vendor;
    entry.pci.bus = bus;
    entry.pci.device = device;
    entry.pci.function = function;
    entry.pci.subsystem_id = subsystem;
    entry.pci.class_code = 2;
    return entry;
}

}  // namespace

TEST(NicPciTable, FunctionIndexesCountWithinOneBusAndDevice)
{
    NicPciEntry entries[] = {
        nic_function(0x8086, 0x18, 0, 0, 4), nic_function(0x8086, 0x18, 0, 1, 4),
        nic_function(0x8086, 0x18, 0, 2, 4), nic_function(0x8086, 0x18, 0, 3, 4),
        nic_function(0x14e4, 0x04, 0, 0, 0x201), nic_function(0x14e4, 0x04, 0, 1, 0x201),
        nic_function(0x15b3, 0x3c, 0, 0, 3),
    };
    derive_nic_pci_entries(entries, 7);
    // The index restarts when bus or device changes: four functions on bus 18h, two on 04h, one on
    // 3Ch.
    const int expected[] = {0, 1, 2, 3, 0, 1, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(entries[i].functionIndex, expected[i]) << i;
}

TEST(NicPciTable, IntelFunctionsWithoutSubsystemTakeFunctionZeros)
{
    NicPciEntry entries[] = {
        nic_function(0x8086, 0x18, 0, 0, 0x4), nic_function(0x8086, 0x18, 0, 1, 0),
        nic_function(0x14e4, 0x18, 0, 2, 0),   // not Intel: stays 0
        nic_function(0x8086, 0x19, 0, 1, 0x9),  // a run starting at function 1
        nic_function(0x8086, 0x19, 0, 2, 0),    // ... gives nothing
        nic_function(0x14e4, 0x1a, 0, 0, 0x7),  // first function not Intel
        nic_function(0x8086, 0x1a, 0, 1, 0),
    };
    derive_nic_pci_entries(entries, 7);
    // A zero is filled in only when function 0 of the same bus and device is also Intel. Entry 1
    // takes 4 from entry 0. Entry 4 follows a 9, but that belongs to function 1. Entry 6 has a
    // function 0 before it, but from another vendor, so the 7 is not passed on.
    const uint32_t expected[] = {0x4, 0x4, 0, 0x9, 0, 0x7, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(entries[i].pci.subsystem_id, expected[i]) << i;
}

TEST(NicPciTable, LookupsReturnTheFirstMatch)
{
    // Both entries have the same address and differ in the subsystem id, which shows which of them
    // a lookup returned.
    NicPciEntry entries[] = {nic_function(0x8086, 0x18, 2, 1, 1), nic_function(0x8086, 0x18, 2, 1, 2)};
    entries[0].pci.slot = 4;
    set_nic_pci_table(entries, 2);
    ASSERT_NE(nic_pci_entry(0x18, 2, 1), nullptr);
    EXPECT_EQ(nic_pci_entry(0x18, 2, 1)->pci.slot, 4u);
    EXPECT_EQ(nic_pci_entry(0x18, 2, 0), nullptr);
    // The longer form takes one more number in front. The entries were zeroed when built, so 0
    // matches and 1 finds nothing.
    EXPECT_EQ(nic_pci_entry(0, 0x18, 2, 1)->pci.subsystem_id, 1u);
    EXPECT_EQ(nic_pci_entry(1, 0x18, 2, 1), nullptr);
    // The table outlives a test unless it is freed. Afterwards a lookup gives null, so pointers
    // obtained earlier must not be kept across this call.
    free_nic_pci_table();
    EXPECT_EQ(nic_pci_entry(0x18, 2, 1), nullptr);
}
