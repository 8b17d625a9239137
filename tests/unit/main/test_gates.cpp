// The start-up gates against a host root: the companion-component bulletins,
// the driver's presence node, and the supported-server scan of the PCI list.
#include <gtest/gtest.h>

#include <string>

#include "main/gates.h"
#include "tests/unit/support/test_support.h"

namespace {

const char kBulletins[] = "/var/db/esximg/bulletins/";

TEST(ComponentGate, FirstComponentBulletinDecides)
{
    struct Case {
        std::vector<std::string> names;
        int ok;
    };
    const Case cases[] = {
        {{}, 1},
        {{"VMW_bootbank_foo.xml", "esx-base.xml"}, 1},
        {{"zogdComponent_700.3.5-1.xml", "zogdComponent_800.1.0-1.xml"}, 0},
        {{"zogdComponent_11.6.0-1.xml", "zogdComponent_700.3.5-1.xml"}, 1},
        {{".zogdComponent_700.3.5.xml", "zogdComponent_12.0.xml"}, 1},
    };
    for (const Case& c : cases) {
        TemporaryHostRoot root;
        root.make_directory(kBulletins);
        for (const std::string& name : c.names)
            root.write_file(kBulletins + name, "");
        EXPECT_EQ(component_version_ok(), c.ok) << (c.names.empty() ? "empty" : c.names[0]);
    }
    TemporaryHostRoot without_directory;
    EXPECT_EQ(component_version_ok(), 1);
}

TEST(DriverGate, PresenceNodeOfAnyKind)
{
    TemporaryHostRoot root;
    EXPECT_FALSE(driver_present());
    root.write_file("/vmfs/devices/zqmpx-d0ccb0", "");
    EXPECT_TRUE(driver_present());
}

std::string pci_block(const char* vendor, const char* device, const char* subvendor,
                      const char* subdevice, const char* between = "")
{
    return std::string("0000:3b:00.0\n   Address: 0000:3b:00.0\n   Vendor Name: Maker\n") +
           "   Vendor ID: " + vendor + "\n" + between + "   Device ID: " + device + "\n" +
           "   SubVendor ID: " + subvendor + "\n   SubDevice ID: " + subdevice + "\n" +
           "   Device Class: 0x0880\n\n";
}

TEST(SupportedServerGate, NeedsTheFourIdLinesInARow)
{
    struct Case {
        const char* name;
        std::string listing;
        int supported;
    };
    const std::string other = pci_block("0x8086", "0x1572", "0x8086", "0x0000");
    const Case cases[] = {
        {"supported", other + pci_block("0x1e9b", "0x7a01", "0x1e9b", "0x7a02"), 1},
        {"other_subdevice", other + pci_block("0x1e9b", "0x7a01", "0x1e9b", "0x7a03"), 0},
        {"other_device", pci_block("0x1e9b", "0x7a10", "0x1e9b", "0x7a02"), 0},
        {"extra_line_between",
         pci_block("0x1e9b", "0x7a01", "0x1e9b", "0x7a02", "   Vendor Name: Maker\n"), 0},
        {"second_function_matches",
         pci_block("0x1e9b", "0x7a10", "0x1e9b", "0x7a02") +
             pci_block("0x1e9b", "0x7a01", "0x1e9b", "0x7a02"),
         1},
        {"subvendor_line_is_no_vendor_line",
         "   SubVendor ID: 0x1e9b\n   Device ID: 0x7a01\n   SubVendor ID: 0x1e9b\n"
         "   SubDevice ID: 0x7a02\n",
         0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        TemporaryHostRoot root;
        root.write_file("/sbin/localcli", "#!/bin/sh\ncat \"$(dirname \"$0\")/pci-list.txt\"\n", 0755);
        root.write_file("/sbin/pci-list.txt", c.listing);
        EXPECT_EQ(system_is_supported(4), c.supported) << c.name;
        EXPECT_EQ(system_is_supported(3), 0) << c.name;
    }
}

}  // namespace
