// tvxHoFileSysTable from ESXi's df: rows, numbering, units, the served
// columns, and df output that is short, empty or overlong.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/unit/tvxHost/host_fixture.h"
#include "tvxHost/libtvxhost/filesys.h"
#include "tvxHost/tvxHoFileSysTable.h"

namespace {

constexpr char kHeader[] = "Filesystem          Bytes         Used    Available Use% Mounted on\n";

const FileSysEntry& row(const TestContainer& rows, size_t i)
{
    return *static_cast<const FileSysEntry*>(rows.rows().at(i));
}

Served column(const FileSysEntry& entry, unsigned number)
{
    return serve(tvxHoFileSysTable_definition, &entry, number);
}

}  // namespace

TEST(FileSysLoad, OneRowPerDataLineNumberedFromZero)
{
    FixtureHost host;
    host.set_output("df", std::string(kHeader) +
                              "VMFS-6      1998443249664 529498882048 1468944367616  26% "
                              "/vmfs/volumes/datastore1\n"
                              "vfat           1073741824    536870912     536870912  50% "
                              "/vmfs/volumes/BOOTBANK1\n");
    TestContainer rows;
    ASSERT_EQ(netsnmp_arch_filesys_table_container_load(rows.container), 0);
    ASSERT_EQ(rows.size(), 2u);

    const FileSysEntry& vmfs = row(rows, 0);
    EXPECT_EQ(column(vmfs, 1).integer, 0);
    EXPECT_EQ(column(vmfs, 2).octets, "VMFS-6 on /vmfs/volumes/datastore1");
    EXPECT_EQ(column(vmfs, 3).integer, 1998443249664 / 1048576);
    EXPECT_EQ(column(vmfs, 4).integer, 529498882048 / 1048576);
    EXPECT_EQ(column(vmfs, 5).integer, 26);

    const FileSysEntry& bootbank = row(rows, 1);
    EXPECT_EQ(column(bootbank, 1).integer, 1);
    EXPECT_EQ(column(bootbank, 3).integer, 1024);
    EXPECT_EQ(column(bootbank, 4).integer, 512);
    EXPECT_EQ(column(bootbank, 5).integer, 50);
    for (const FileSysEntry* entry : {&vmfs, &bootbank}) {
        EXPECT_EQ(column(*entry, 6).integer, -1);
        EXPECT_EQ(column(*entry, 7).integer, -1);
        EXPECT_EQ(column(*entry, 8).integer, 2);
        EXPECT_EQ(column(*entry, 9).octets, column(*entry, 2).octets);
        EXPECT_EQ(column(*entry, 10).type, SNMP_NOSUCHOBJECT);
    }
}

TEST(FileSysLoad, OutputsThatGiveNoOrFewerRows)
{
    struct Case {
        const char* what;
        std::string output;
        size_t rows;
    };
    const Case cases[] = {
        {"nothing at all", "", 0},
        {"only the header", kHeader, 0},
        {"a line of five fields", std::string(kHeader) + "VMFS-6 100 50 50 50%\n", 0},
        {"a blank line", std::string(kHeader) + "\n" + "vfat 1 1 0 100% /a\n", 1},
    };
    for (const Case& c : cases) {
        FixtureHost host;
        host.set_output("df", c.output);
        TestContainer rows;
        EXPECT_EQ(netsnmp_arch_filesys_table_container_load(rows.container), 0) << c.what;
        EXPECT_EQ(rows.size(), c.rows) << c.what;
        if (c.rows) {
            EXPECT_EQ(row(rows, 0).index, 0) << c.what;
        }
    }
}

TEST(FileSysLoad, AnotherLayoutIsRefusedWithOneLogLine)
{
    FixtureHost host;
    VirtualSyslog syslog(host.root());
    const char* layouts[] = {
        "Filesystem      Size  Used Avail Use% Mounted on\nVMFS-6  1.8T  493G  1.3T  26% /vmfs\n",
        "Filesystem     1K-blocks    Used Available Use% Mounted on\n/dev/sda1 1000 500 500 50% /\n",
    };
    for (const char* output : layouts) {
        host.set_output("df", output);
        TestContainer rows;
        EXPECT_EQ(netsnmp_arch_filesys_table_container_load(rows.container), -1) << output;
        EXPECT_EQ(rows.size(), 0u) << output;
    }
    const std::vector<std::string> logged = syslog.messages();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("\"df\" printed a layout the agent does not read"), std::string::npos);
    EXPECT_TRUE(is_byte_count_heading(kHeader));
}

TEST(FileSysLoad, SmallFileSystemsServeZeroSizeAndPercent)
{
    FixtureHost host;
    host.set_output("df", std::string(kHeader) + "tmpfs 1048575 524288 524287 50% /tmp\n");
    TestContainer rows;
    ASSERT_EQ(netsnmp_arch_filesys_table_container_load(rows.container), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(column(row(rows, 0), 3).integer, 0);
    EXPECT_EQ(column(row(rows, 0), 5).integer, 0);
}

TEST(FileSysLoad, OverlongFieldsAndLinesAreCut)
{
    const std::string long_name(1500, 'f');
    const std::string long_mount = "/" + std::string(1500, 'm');
    FixtureHost host;
    host.set_output("df", std::string(kHeader) + long_name + " " + std::string(40, '1') + " " +
                              std::string(40, '2') + " 0 12345% " + long_mount + "\n" +
                              "vfat 1048576 0 1048576 0% " + std::string(4000, 'x') + "\n" +
                              "vfat 2097152 1048576 1048576 50% /last\n");
    TestContainer rows;
    ASSERT_EQ(netsnmp_arch_filesys_table_container_load(rows.container), 0);
    ASSERT_EQ(rows.size(), 3u);

    const FileSysEntry& first = row(rows, 0);
    EXPECT_EQ(std::string(first.file_system), long_name.substr(0, 1023));
    EXPECT_EQ(std::string(first.mount_point), long_mount.substr(0, 1023));
    EXPECT_EQ(first.size_mb, INT64_MAX / 1048576);  // 31 of its digits, saturated
    EXPECT_EQ(first.percent_used, 123);                          // "1234" less its last
    EXPECT_EQ(column(first, 2).octets.size(), 254u);

    // The 3071 characters of the overlong line are its row; its rest is not
    // a line of its own.
    EXPECT_EQ(std::string(row(rows, 1).mount_point).size(), 1023u);
    EXPECT_EQ(std::string(row(rows, 2).mount_point), "/last");
    EXPECT_EQ(row(rows, 2).index, 2);
}
