// The library list's line rules, and the link-state lines of ESXi's adapter
// listing.
#include <gtest/gtest.h>

#include <string>

#include "tvxFca/data_access/fc_link_state.h"
#include "tvxFca/data_access/hba_api.h"

namespace {

struct ListCase {
    const char* line;
    HbaListLine kind;
    const char* name;
    const char* path;
};

TEST(HbaLibraryList, LineRules)
{
    const std::string long_name(70, 'n');
    const std::string long_path = "/" + std::string(255, 'p');
    const ListCase cases[] = {
        {"# qlogic\t/usr/lib/libql.so\n", HbaListLine::skipped, "", ""},
        {"\n", HbaListLine::skipped, "", ""},
        {"", HbaListLine::skipped, "", ""},
        {"qlogic\t/usr/lib/vmware/libqlfc.so\n", HbaListLine::library, "qlogic",
         "/usr/lib/vmware/libqlfc.so"},
        // The first tab splits, even after a blank; blanks and tabs before the path go.
        {"my lib\t \t/opt/lib.so", HbaListLine::library, "my lib", "/opt/lib.so"},
        {"emulex  /usr/lib/vmware/libelxfc.so", HbaListLine::library, "emulex",
         "/usr/lib/vmware/libelxfc.so"},
        {"nofields\n", HbaListLine::skipped, "", ""},
        {" /usr/lib/libx.so", HbaListLine::skipped, "", ""},  // no name
        {"name\t   \n", HbaListLine::skipped, "", ""},         // no path
        // The path ends at the first character a path may not hold.
        {"ql\t/usr/lib/libqlfc.so;rm -rf /\n", HbaListLine::library, "ql", "/usr/lib/libqlfc.so"},
        {"ql\t/usr/lib/lib_q-l.2.so\r\n", HbaListLine::library, "ql", "/usr/lib/lib_q-l.2.so"},
    };
    for (const ListCase& c : cases) {
        HbaListEntry entry;
        EXPECT_EQ(read_hba_list_line(c.line, &entry), c.kind) << c.line;
        if (c.kind == HbaListLine::library) {
            EXPECT_EQ(entry.name, c.name) << c.line;
            EXPECT_EQ(entry.path, c.path) << c.line;
            EXPECT_FALSE(entry.name_cut) << c.line;
        }
    }

    HbaListEntry entry;
    const std::string long_name_line = long_name + "\t/lib.so";
    EXPECT_EQ(read_hba_list_line(long_name_line, &entry), HbaListLine::library);
    EXPECT_EQ(entry.name, long_name.substr(0, 63));
    EXPECT_TRUE(entry.name_cut);
    // A cut path would name another file.
    EXPECT_EQ(read_hba_list_line("ql\t" + long_path, &entry), HbaListLine::path_too_long);
    EXPECT_EQ(read_hba_list_line("ql\t" + long_path.substr(0, 255), &entry), HbaListLine::library);
}

TEST(OsFcLink, ReadsTheFirstFourWordsOfARealLine)
{
    OsFcLink link;
    ASSERT_TRUE(read_os_fc_link_line(
        "vmhba3    qlnativefc  link-up     fc.20000024ff8a1b2c:21000024ff8a1b2c  Second Level Lun "
        "ID  (0000:86:00.0) QLogic Corp QLE2742\n",
        &link));
    EXPECT_EQ(link.adapter, "vmhba3");
    EXPECT_EQ(link.driver, "qlnativefc");
    EXPECT_EQ(link.link_state, "link-up");
    EXPECT_EQ(link.uid, "fc.20000024ff8a1b2c:21000024ff8a1b2c");
    EXPECT_EQ(link.wwn_key, "21000024ff8a1b2c");
    EXPECT_TRUE(os_fc_link_matches(link, "qlnativefc", "21000024ff8a1b2c"));
    EXPECT_FALSE(os_fc_link_matches(link, "lpfc", "21000024ff8a1b2c"));
    EXPECT_FALSE(os_fc_link_matches(link, "qlnativefc", "21000024ff8a1b2d"));

    EXPECT_FALSE(read_os_fc_link_line("vmhba3 qlnativefc link-up\n", &link));

    // A UID without a port WWN (another adapter kind whose line mentions
    // "fc") matches no port, not the first one.
    ASSERT_TRUE(read_os_fc_link_line(
        "vmhba32   vmkusb      link-n/a    usb.vmhba32   () USB fcoe\n", &link));
    EXPECT_EQ(link.wwn_key, "");
    EXPECT_FALSE(os_fc_link_matches(link, "", "21000024ff8a1b2c"));
    ASSERT_TRUE(read_os_fc_link_line("vmhba9 lpfc link-up fc.2000:\n", &link));
    EXPECT_FALSE(os_fc_link_matches(link, "lpfc", "10000090fa9423b6"));

    const std::string long_uid = "fc.x:" + std::string(200, 'a');
    ASSERT_TRUE(read_os_fc_link_line("vmhba9 lpfc link-up " + long_uid, &link));
    EXPECT_EQ(link.wwn_key.size(), kOsFcWwnKeyMax);
}

TEST(OsFcLink, CorrectsThePortState)
{
    struct Case {
        uint32_t state;
        const char* word;
        uint32_t corrected;
    };
    const Case cases[] = {
        {2, "link-up", 2}, {2, "link-down", 6}, {2, "link-n/a", 6}, {0, "link-up", 2},
        {0, "link-down", 6}, {9, "link-up", 2}, {6, "link-up", 6}, {3, "link-down", 3},
        {8, "link-down", 8}, {2, "up", 2},  // a word that is part of "link-up" counts as up
    };
    for (const Case& c : cases)
        EXPECT_EQ(os_fc_corrected_port_state(c.state, os_fc_link_is_up(c.word)), c.corrected)
            << c.state << " " << c.word;
}

}  // namespace
