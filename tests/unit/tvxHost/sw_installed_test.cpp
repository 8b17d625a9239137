// The installed-software list from the bulletin directory and the two
// tables built from it: markers, file selection, DateAndTime, and the
// vendor and name rules.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <string>

#include "tests/unit/tvxHost/host_fixture.h"
#include "tvxHost/hrSWInstalledTable.h"
#include "tvxHost/libtvxhost/sw_installed.h"
#include "tvxHost/libtvxhost/sw_installed_rows.h"
#include "tvxHost/tvxHoSwVer.h"

namespace {

struct Component {
    std::string name, version, vendor, release_date, summary = "summary", description = "d";
};

std::string bulletin_xml(const Component& c)
{
    return "<bulletin xmlns=\"http://www.vmware.com/Software/Update\">\n"
           "  <id>" + c.name + "</id>\n"
           "  <vendor>" + c.vendor + "</vendor>\n"
           "  <summary>" + c.summary + "</summary>\n"
           "  <description>" + c.description + "</description>\n"
           "  <releaseDate>" + c.release_date + "</releaseDate>\n"
           "  <componentNameSpec name=\"" + c.name + "\" uiString=\"" + c.name + " UI\"/>\n"
           "  <componentVersionSpec version=\"" + c.version + "\" uiString=\"v\"/>\n"
           "</bulletin>\n";
}

class InstalledSoftware : public ::testing::Test {
protected:
    void SetUp() override { init_sw_installed_table(); }
    void TearDown() override { free_sw_installed_table(); }

    void add_bulletin(const std::string& file, const Component& component)
    {
        host_.root().write_file(std::string(kBulletinDirectory) + file, bulletin_xml(component));
    }

    FixtureHost host_;
};

std::string date_bytes(const char* release_date)
{
    std::array<unsigned char, 8> bytes{};
    release_date_to_date_and_time(release_date, bytes.data());
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(ReleaseDate, BecomesDateAndTime)
{
    struct Case {
        const char* text;
        std::array<unsigned char, 8> bytes;
    };
    const Case cases[] = {
        {"2019-11-05T08:30:15.123456+00:00", {0x07, 0xE3, 0x0B, 0x05, 0x08, 0x1E, 0x0F, 0}},
        {"2021-11-26T00:00:00", {0x07, 0xE5, 11, 26, 0, 0, 0, 0}},
        {"2021-11-26", {0x07, 0xE5, 11, 26, 0, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"garbage", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"2020", {0x07, 0xE4, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(date_bytes(c.text), std::string(c.bytes.begin(), c.bytes.end())) << c.text;
}

TEST(ComponentLines, EachMarkerFillsItsFieldCutToItsWidth)
{
    SoftwareComponent component{};
    read_component_line("  <componentNameSpec name=\"esx-base\" uiString=\"ESXi\"/>\n", &component);
    read_component_line("<componentVersionSpec version='7.0.3-0.55'/>", &component);
    read_component_line("<vendor>" + std::string(300, 'v') + "</vendor>\n", &component);
    read_component_line("<summary>" + std::string(300, 's') + "</summary>\n", &component);
    read_component_line("<releaseDate>2021-11-26T00:00:00</releaseDate>", &component);
    read_component_line("<description>no closing tag\n", &component);
    EXPECT_STREQ(component.name, "esx-base");
    EXPECT_STREQ(component.version, "7.0.3-0.55");
    EXPECT_EQ(std::string(component.vendor), std::string(128, 'v'));
    EXPECT_EQ(std::string(component.summary), std::string(255, 's'));
    EXPECT_STREQ(component.releaseDate, "2021-11-26T00:00:00");
    EXPECT_STREQ(component.description, "");

    // A later line with the markers overwrites.
    read_component_line("<componentNameSpec name=\"second\"/>", &component);
    EXPECT_STREQ(component.name, "second");
}

TEST_F(InstalledSoftware, TheListSkipsHiddenUnstableAndUnreadableFiles)
{
    add_bulletin("b.xml", {"beta", "1", "VMware, Inc.", "2020-01-01"});
    add_bulletin("a.xml", {"alpha", "1", "VMware, Inc.", "2020-01-01"});
    add_bulletin(".hidden.xml", {"hidden", "1", "VMware, Inc.", ""});
    add_bulletin("esx-unstable.xml", {"unstable", "1", "VMware, Inc.", ""});
    add_bulletin("c.xml", {"locked", "1", "VMware, Inc.", ""});
    chmod((host_.root().path() + kBulletinDirectory + "c.xml").c_str(), 0);
    host_.root().write_file(std::string(kBulletinDirectory) + "d.txt", "no markers here\n");

    int count = 0;
    const SoftwareComponent* list = get_software_installed_table(&count);
    ASSERT_NE(list, nullptr);
    const bool root_reads_anything = geteuid() == 0;
    ASSERT_EQ(count, root_reads_anything ? 4 : 3);
    EXPECT_STREQ(list[0].name, "alpha");
    EXPECT_STREQ(list[1].name, "beta");
    EXPECT_STREQ(list[count - 1].name, "");  // d.txt: a record with empty texts
}

TEST_F(InstalledSoftware, AnEmptyOrMissingDirectoryGivesNoList)
{
    int count = -1;
    EXPECT_EQ(get_software_installed_table(&count), nullptr);
    EXPECT_EQ(count, 0);
    TestContainer rows;
    EXPECT_EQ(hrSWInst(rows.container), 0);
    EXPECT_EQ(tvxHoSwVerTbl(rows.container), 0);
    EXPECT_EQ(rows.size(), 0u);
}

TEST_F(InstalledSoftware, HrSWInstalledTypesByVendorAndName)
{
    add_bulletin("1.xml", {"zogdComponent", "11.6.0", "ZQE", "2019-11-05T08:30:15.1+00:00"});
    add_bulletin("2.xml", {"zqmpx driver", "2.4.1", "Zenquill Enterprise", ""});
    add_bulletin("3.xml", {"qdx-tools", "1", "ZQE", ""});
    add_bulletin("4.xml", {"maker-firmware", "1", "ZQE", ""});
    add_bulletin("5.xml", {"esx-base", "7.0.3", "VMware, Inc.", ""});
    add_bulletin("6.xml", {"zog-lookalike", "1", "ZQE Inc.", ""});  // not the maker

    TestContainer rows;
    ASSERT_EQ(hrSWInst(rows.container), 0);
    ASSERT_EQ(rows.size(), 6u);
    const auto at = [&](size_t i) { return rows.rows().at(i); };
    const TableDefinition& table = hrSWInstalledTable_definition;
    EXPECT_EQ(serve(table, at(0), 1).integer, 1);
    EXPECT_EQ(serve(table, at(0), 2).octets, "zogdComponent");
    EXPECT_EQ(serve(table, at(0), 3).octets, "0.0");
    EXPECT_EQ(serve(table, at(0), 5).octets, date_bytes("2019-11-05T08:30:15"));
    EXPECT_EQ(serve(table, at(1), 2).octets, "zqmpx");  // the first word
    EXPECT_EQ(serve(table, at(1), 5).octets, std::string(8, '\0'));
    const long types[] = {4, 3, 4, 4, 3, 3};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(serve(table, at(i), 4).integer, types[i]) << i;
}

TEST_F(InstalledSoftware, SwVerRulesFilterAndLoadedModules)
{
    add_bulletin("01.xml", {"zogdComponent", "11.6.0-1", "ZQE", "2021-01-02T03:04:05"});
    add_bulletin("02.xml", {"Cisco-enic", "1", "Cisco", ""});
    add_bulletin("03.xml", {"zqmpx", "2.4.1", "ZQE", ""});
    add_bulletin("04.xml", {"zog-config", "1", "Zenquill Enterprise", ""});
    add_bulletin("05.xml", {"vsan-plugin", "1", "VMware, Inc.", ""});
    add_bulletin("06.xml", {"libelxima-vib", "1", "Emulex", ""});
    add_bulletin("07.xml", {"vmw_ahci", "2.0.9", "VMware, Inc.", ""});
    add_bulletin("08.xml", {"esx-base", "7.0.3", "VMware, Inc.", ""});
    add_bulletin("09.xml", {"lenovo-tools", "1", "Lenovo", ""});
    host_.set_output("localcli", "Name                           Is Loaded  Is Enabled\n"
                                 "-----------------------------  ---------  ----------\n"
                                 "vmkernel                            true        true\n"
                                 "vmw_ahci                            true        true\n"
                                 "esx                                 true        true\n");

    TestContainer rows;
    ASSERT_EQ(tvxHoSwVerTbl(rows.container), 0);
    ASSERT_EQ(rows.size(), 7u);  // Cisco and lenovo left out
    const TableDefinition& table = tvxHoSwVer_definition;
    struct Expected {
        const char* name;
        long index, status, type;
        const char* location;
    };
    const Expected expected[] = {
        {"zogdComponent", 1, 2, 3, "/opt"},
        {"zqmpx", 2, 2, 2, "/usr/lib/vmware/vmkmod"},
        {"zog-config", 3, 2, 5, "/opt"},
        {"vsan-plugin", 4, 3, 5, "/usr/lib64/vmware"},
        {"libelxima-vib", 5, 3, 5, "/usr/lib64/vmware"},
        {"vmw_ahci", 6, 2, 2, "/usr/lib/vmware/vmkmod"},  // a loaded module
        {"esx-base", 7, 3, 2, "/usr/lib/vmware/vmkmod"},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const void* row = rows.rows().at(i);
        const Expected& e = expected[i];
        EXPECT_EQ(serve(table, row, 4).octets, e.name);
        EXPECT_EQ(serve(table, row, 1).integer, e.index) << e.name;
        EXPECT_EQ(serve(table, row, 2).integer, e.status) << e.name;
        EXPECT_EQ(serve(table, row, 3).integer, e.type) << e.name;
        EXPECT_EQ(serve(table, row, 7).octets, e.location) << e.name;
    }
    const void* zogd = rows.rows().at(0);
    EXPECT_EQ(serve(table, zogd, 5).octets, "summary");
    EXPECT_EQ(serve(table, zogd, 6).octets, date_bytes("2021-01-02T03:04:05"));
    EXPECT_EQ(serve(table, zogd, 8).octets, "11.6.0-1");
    EXPECT_EQ(serve(table, zogd, 9).octets, "11.6.0-1");
    EXPECT_EQ(serve(table, zogd, 10).type, SNMP_NOSUCHOBJECT);
}

TEST_F(InstalledSoftware, LoadsRefuseToRunInsideTheListLock)
{
    add_bulletin("1.xml", {"esx-base", "7.0.3", "VMware, Inc.", ""});
    ASSERT_EQ(lock_swtbl_mutex(), 0);
    TestContainer rows;
    EXPECT_EQ(hrSWInst(rows.container), -1);
    EXPECT_EQ(tvxHoSwVerTbl(rows.container), 0);
    EXPECT_EQ(rows.size(), 0u);
    unlock_swtbl_mutex();
    EXPECT_EQ(hrSWInst(rows.container), 0);
    EXPECT_EQ(rows.size(), 1u);
}

TEST_F(InstalledSoftware, OverlongLinesAreCut)
{
    host_.root().write_file(std::string(kBulletinDirectory) + "long.xml",
                            "<summary>" + std::string(5000, 'x') + "</summary>\n"
                            "<componentNameSpec name=\"after-long\"/>\n"
                            "<componentVersionSpec version=\"" + std::string(6000, '9'));
    int count = 0;
    const SoftwareComponent* list = get_software_installed_table(&count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0].summary, "");  // its closing tag lies beyond the line buffer
    EXPECT_STREQ(list[0].name, "after-long");
    EXPECT_EQ(std::string(list[0].version), std::string(127, '9'));
}
