// Where an NVMe controller is: the adapter list's line of exactly that
// adapter (else the PCI function named after it), the bay in its PCI
// function's slot description, and the firmware's location text for its
// slot.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/tvxSe/nvme_fixture.h"
#include "tvxSe/data_access/nvme_location.h"

namespace {

// A line counts only when its first word is the whole adapter name: the vmhba10 line contains
// "vmhba1", and vmhba0's line carries it in its UID, yet neither is vmhba1's line. The address
// must also be in closed brackets with its separators and stay in PCI's range, so bus 100h and
// device 20h are refused. Domain 0001, capital hex digits and a missing newline at the end are
// accepted.
TEST(NvmeAdapterLine, TheLineOfExactlyThatAdapterWithAWholeAddress)
{
    struct Case {
        const char* line;
        const char* adapter;
        bool found;
        // Compared only when found is true, so the refused lines leave it empty.
        NvmePciAddress address;
    } cases[] = {
        {"vmhba1   nvme_pcie  link-n/a  pcie.vmhba1   (0000:3b:00.0) Acme NVMe\n", "vmhba1", true, {0x3b, 0, 0}},
        {"vmhba10  nvme_pcie  link-n/a  pcie.vmhba10  (0000:d9:1f.7) Acme NVMe\n", "vmhba1", false, {}},
        {"vmhba0   vmw_ahci   link-n/a  sata.vmhba1   (0000:00:17.0) SATA\n", "vmhba1", false, {}},
        {"vmhba10  nvme_pcie  link-n/a  pcie.vmhba10  (0001:D9:1F.7) Acme NVMe", "vmhba10", true, {0xd9, 0x1f, 7}},
        {"vmhba1   nvme_pcie  link-n/a  pcie.vmhba1   0000:3b:00.0 no bracket\n", "vmhba1", false, {}},
        {"vmhba1   nvme_pcie  link-n/a  pcie.vmhba1   (0000 3b 00 0)\n", "vmhba1", false, {}},
        {"vmhba1   nvme_pcie  link-n/a  pcie.vmhba1   (0000:3b:00.0\n", "vmhba1", false, {}},
        {"vmhba1   nvme_pcie  link-n/a  pcie.vmhba1   (0000:100:00.0)\n", "vmhba1", false, {}},
        {"vmhba1   nvme_pcie  link-n/a  pcie.vmhba1   (0000:3b:20.0)\n", "vmhba1", false, {}},
        {"vmhba1   nvme_pcie  link-n/a  pcie.vmhba1   (", "vmhba1", false, {}},
        {"", "vmhba1", false, {}},
    };
    for (const Case& c : cases) {
        NvmePciAddress address{};
        EXPECT_EQ(adapter_line_pci_address(c.line, c.adapter, &address), c.found) << c.line;
        if (c.found) {
            EXPECT_TRUE(address.bus == c.address.bus && address.device == c.address.device &&
                        address.function == c.address.function)
                << c.line;
        }
    }
}

// The number after "bdf" comes first and the one after the first colon is used otherwise: "bdf 3
// and 7:1.0" gives 3, while "Box 2:12.0" gives 12. With neither marker, or with no number behind
// it, there is no bay.
TEST(NvmeSlotDescription, RawBayAfterBdfOrTheFirstColon)
{
    struct Case {
        const char* description;
        bool found;
        int64_t raw_bay;
    } cases[] = {
        {"NVMe Drive Bay bdf 5:0.0", true, 5},  {"Box 2:12.0", true, 12},
        {"bdf 3 and 7:1.0", true, 3},           {"PCI-E Slot 6", false, 0},
        {"Drive bdf", false, 0},                {"Drive: x", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // Starts at a value that no case expects, so a call that reports a bay without writing it
        // fails the comparison.
        int64_t raw_bay = -1;
        EXPECT_EQ(raw_bay_from_slot_description(c.description, &raw_bay), c.found) << c.description;
        if (c.found) {
            EXPECT_EQ(raw_bay, c.raw_bay) << c.description;
        }
    }
}

// Device and function stay 0 from the value initialisation, so the bus alone places the record.
// strcpy does not check the length, so both texts have to fit the record's arrays. The empty
// default name means that the function names no adapter.
PciDeviceInfo function_with_description(uint32_t bus, const char* description,
                                        const char* vmkernel_name = "")
{
    PciDeviceInfo record{};
    record.bus = bus;
    strcpy(record.slot_description, description);
    strcpy(record.vmkernel_name, vmkernel_name);
    return record;
}

// Two sources are tried in order. vmhba1 is in both, at bus 5eh in the adapter list and at 11h in
// the PCI list, and the adapter list wins; the bay then comes from the function at 5eh, not from
// the one that carries the adapter's name.
TEST(NvmePciInfo, AddressFromTheAdaptersOwnLineElseItsPciFunctionAndBayFromThatFunction)
{
    NvmeHost nvme;
    FixtureController ten = fixture_controller("vmhba10", "0000:d9:00.0");
    FixtureController one = fixture_controller("vmhba1", "0000:5e:00.0");
    nvme.controllers = {ten, one};  // vmhba10's line comes first and holds "vmhba1"
    nvme.write();
    // vmhba7 is not in the adapter list; the PCI list names its function.
    // vmhba1's function in the PCI list is not where the adapter list puts it.
    const std::vector<PciDeviceInfo> devices = {
        function_with_description(0x5e, "NVMe Drive Bay bdf 5:0.0"),
        function_with_description(0xd9, "PCI-E Slot 6"),
        function_with_description(0xaf, "NVMe Drive Bay bdf 8:0.0", "vmhba7"),
        function_with_description(0x11, "NVMe Drive Bay bdf 2:0.0", "vmhba1")};
    struct Case {
        const char* adapter;
        NvmeAddressSource source;
        uint32_t bus;
        // One less than the raw bay of the description: "bdf 5" gives 4 and "bdf 8" gives 7. It is
        // 0 when the description has no bay or when nothing places the adapter.
        int bay;
    } cases[] = {
        {"vmhba1", NvmeAddressSource::kAdapterList, 0x5e, 4},
        {"vmhba10", NvmeAddressSource::kAdapterList, 0xd9, 0},  // its description has no bay
        {"vmhba7", NvmeAddressSource::kPciInventory, 0xaf, 7},
        {"vmhba2", NvmeAddressSource::kNone, 0, 0},
    };
    for (const Case& c : cases) {
        NvmePciAddress address{};
        // An expected bay of 0 must have been written by the call, also when it answers kNone.
        int bay = -1;
        EXPECT_EQ(get_nvme_pci_info(c.adapter, devices, &address, &bay), c.source) << c.adapter;
        EXPECT_EQ(address.bus, c.bus) << c.adapter;
        EXPECT_EQ(bay, c.bay) << c.adapter;
    }
}

// The adapter number is spread over bus, device and function, counting down from bus 255: function
// is the number modulo 8, device the next five bits, and each further 256 adapters take one bus
// less. So 10 gives 255.1.2 (10 = 1 * 8 + 2) and 256 gives 254.0.0. Numbers wrap at 32768, which
// keeps the bus at 128 or above: 32775 gives the index of 7.
TEST(NvmePciInfo, AControllerNoListingPlacesHasAnIndexOfItsOwnFromItsAdapterNumber)
{
    struct Case {
        const char* adapter;
        // Takes the place of the adapter number when the name has no digits: "vmhba" with 3 gives
        // 255.0.3.
        uint32_t fallback;
        NvmePciAddress index;
    } cases[] = {
        {"vmhba10", 1, {255, 1, 2}}, {"vmhba0", 1, {255, 0, 0}},   {"vmhba255", 1, {255, 31, 7}},
        {"vmhba256", 1, {254, 0, 0}}, {"vmhba", 3, {255, 0, 3}},   {"vmhba32775", 1, {255, 0, 7}},
    };
    for (const Case& c : cases) {
        const NvmePciAddress index = unplaced_controller_index(c.adapter, c.fallback);
        EXPECT_TRUE(index.bus == c.index.bus && index.device == c.index.device &&
                    index.function == c.index.function)
            << c.adapter << ": " << index.bus << "." << index.device << "." << index.function;
    }
}

// The name holds a command separator and a command substitution, each with a touch of the same
// marker file. If the shell read the name as more than one word of plain text, one of them would
// run and the file would appear. As one word it is an adapter that no list knows, hence kNone.
TEST(NvmePciInfo, TheAdapterNameReachesTheShellAsOneWord)
{
    NvmeHost nvme;
    nvme.write();
    const std::string marker = nvme.host.root().path() + "/tmp/quoted";
    const std::string name = "vmhba1; touch " + marker + "; echo $(touch " + marker + ")";
    NvmePciAddress address{};
    int bay = 0;
    EXPECT_EQ(get_nvme_pci_info(name.c_str(), {}, &address, &bay), NvmeAddressSource::kNone);
    struct stat st{};
    EXPECT_NE(stat(marker.c_str(), &st), 0);
}

// The lookup takes two steps: bus and device-function number find the slot record, and that slot's
// handle finds the device record with the location text. If either step finds nothing, the text is
// made from the bay number, as in "Bay 3e".
TEST(NvmeLocation, TheFirmwaresLocationForTheSlotElseTheBayElseNothing)
{
    SYSTEM_SLOT slots[2] = {};
    slots[0].header.handle = 0x0906;
    slots[0].busNum = 0xd8;
    // devFuncNum has the device in its upper five bits and the function in its lower three, so
    // 0x00 is 0.0 and the 0x08 of the next slot is 1.0.
    slots[0].devFuncNum = 0x00;
    slots[1].header.handle = 0x090a;
    slots[1].busNum = 0xd9;
    slots[1].devFuncNum = 0x08;  // device 1
    DEVICE_CORRELATION devices[2] = {};
    // This record comes first and its handle belongs to neither slot, so taking the device record
    // by position instead of by handle would give "Elsewhere".
    devices[0].deviceHandle = 0x0999;
    strcpy(devices[0].uefiDeviceLocation, "Elsewhere");
    devices[1].deviceHandle = 0x0906;
    strcpy(devices[1].uefiDeviceLocation, "PCI-E Slot 6");

    char location[256];
    const NvmePciAddress in_slot_6{0xd8, 0, 0};
    nvme_disk_location(&in_slot_6, 2, slots, devices, location, sizeof(location));
    EXPECT_STREQ(location, "PCI-E Slot 6");
    const NvmePciAddress in_slot_10{0xd9, 1, 0};  // a slot without a device record
    nvme_disk_location(&in_slot_10, 3, slots, devices, location, sizeof(location));
    EXPECT_STREQ(location, "Bay 3e");
    // Function 1 makes the device-function number 0x01, which differs from the slot's 0x00
    // although bus and device agree. No slot matches and the bay is used.
    const NvmePciAddress other_function{0xd8, 0, 1};
    nvme_disk_location(&other_function, 4, slots, devices, location, sizeof(location));
    EXPECT_STREQ(location, "Bay 4e");
    // The buffer still holds "Bay 4e" from the call before, so the empty text has to be written. A
    // null address is allowed here.
    nvme_disk_location(nullptr, 0, slots, devices, location, sizeof(location));
    EXPECT_STREQ(location, "") << "no address: no place";
}

}  // namespace
