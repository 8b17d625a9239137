// The line rules of the five iSCSI listings on ESXi's layouts, and on the
// short, odd and hostile lines a host may print.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/text_field.h"
#include "tests/unit/tvxiScsi_data/iscsi_fixture.h"
#include "tvxiScsi/data_access/iscsi_adapters.h"
#include "tvxiScsi/data_access/iscsi_portals.h"
#include "tvxiScsi/data_access/iscsi_sessions.h"

namespace {

TEST(IscsiAdapterList, LinesAreReadByWordsAndTheDescriptionColumn)
{
    const ListingLines lines = listing_lines_of(adapter_list_text(
        {{"vmhba64"}, {"vmhba33", "unbound", "Broadcom iSCSI Adapter"}, {"vmhba35", "online", ""}}));
    const size_t column = iscsi_description_column(lines[0]);
    ASSERT_NE(column, std::string::npos);

    IscsiAdapterLine adapter;
    ASSERT_TRUE(parse_iscsi_adapter_line(lines[2], column, &adapter));
    EXPECT_EQ(adapter.name, "vmhba64");
    EXPECT_EQ(adapter.driver, "iscsi_vmk");
    EXPECT_EQ(adapter.uid, "iscsi.vmhba64");
    EXPECT_EQ(adapter.description, "iSCSI Software Adapter");
    EXPECT_EQ(iscsi_link_online(adapter.link), 1);

    ASSERT_TRUE(parse_iscsi_adapter_line(lines[3], column, &adapter));
    EXPECT_EQ(adapter.description, "Broadcom iSCSI Adapter");
    EXPECT_EQ(iscsi_link_online(adapter.link), 0);

    // A line that ends before the description column has no description;
    // neither has any line when the heading names no such column.
    ASSERT_TRUE(parse_iscsi_adapter_line(lines[4], column, &adapter));
    EXPECT_EQ(adapter.description, "");
    ASSERT_TRUE(parse_iscsi_adapter_line("vmhba64", column, &adapter));
    EXPECT_EQ(adapter.description, "");
    ASSERT_TRUE(parse_iscsi_adapter_line(lines[2], iscsi_description_column("Adapter  Driver"),
                                         &adapter));
    EXPECT_EQ(adapter.description, "");
    EXPECT_FALSE(parse_iscsi_adapter_line("   ", column, &adapter));
}

TEST(IscsiAdapterList, CountLeavesOutTheHeadingAndRule)
{
    EXPECT_EQ(iscsi_count_from_line_count(3), 1);
    EXPECT_EQ(iscsi_count_from_line_count(2), 0);  // heading and rule alone
    EXPECT_EQ(iscsi_count_from_line_count(0), 0);  // no output at all
    EXPECT_EQ(iscsi_count_from_line_count(-5), 0);
}

TEST(IscsiAdapterDetails, VendorAndDriverVersionOfTheAdaptersOwnBlock)
{
    IscsiHbaRecord hba{};
    copy_text_field(hba.name, "vmhba6");
    // Another adapter's block whose name merely starts with this one's.
    FixtureAdapter other{"vmhba64"};
    other.vendor = "Other Vendor";
    parse_iscsi_adapter_details(listing_lines_of(adapter_details_text(other)), &hba);
    EXPECT_STREQ(hba.vendor, "");
    EXPECT_STREQ(hba.driverVersion, "");

    FixtureAdapter own{"vmhba6"};
    own.vendor = "QLogic Corp.";  // a value with blanks is kept whole
    parse_iscsi_adapter_details(listing_lines_of(adapter_details_text(own)), &hba);
    EXPECT_STREQ(hba.vendor, "QLogic Corp.");
    EXPECT_STREQ(hba.driverVersion, "7.0.3-1vmw");
}

TEST(IscsiAdapterDetails, LinesWithoutTheirKeyOrColonChangeNothing)
{
    IscsiHbaRecord hba{};
    copy_text_field(hba.name, "vmhba64");
    copy_text_field(hba.vendor, "kept");
    const char* cases[] = {
        "vmhba64\n   Name: x\n   Alias:\n   Vendor VMware\n",         // no colon
        "vmhba64\n   Name: x\n   Alias:\n   Model: iSCSI Software\n",  // another key
        "vmhba64\n   Name: x\n",                                        // output ends early
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        parse_iscsi_adapter_details(listing_lines_of(text), &hba);
        EXPECT_STREQ(hba.vendor, "kept");
    }
    parse_iscsi_adapter_details(listing_lines_of("vmhba64\n   Name: x\n   Alias:\n   Vendor:\n"),
                                &hba);
    EXPECT_STREQ(hba.vendor, "");  // an empty value is read as empty
}

TEST(IscsiPortalList, FiveFieldsMakeAPortal)
{
    const ListingLines lines = listing_lines_of(portal_list_text(
        {{"vmhba64", kTargetA, "172.16.8.50"}, {"vmhba64", kTargetB, "2001:db8:8::60", 3260, 1000}}));
    IscsiPortalRecord portal{};
    ASSERT_TRUE(parse_iscsi_portal_line(lines[2], &portal));
    EXPECT_STREQ(portal.hbaName, "vmhba64");
    EXPECT_STREQ(portal.target, kTargetA);
    EXPECT_STREQ(portal.address, "172.16.8.50");
    EXPECT_EQ(portal.addressType, kIscsiAddressIpv4);
    EXPECT_EQ(portal.port, 3260);
    EXPECT_EQ(portal.tpgt, 1);
    ASSERT_TRUE(parse_iscsi_portal_line(lines[3], &portal));
    EXPECT_EQ(portal.addressType, kIscsiAddressIpv6);
    EXPECT_EQ(portal.tpgt, 1000);

    for (const char* line : {"", "vmhba64  iqn.x  10.0.0.1  3260", "vmhba64  iqn.x  10.0.0.1  port  1"})
        EXPECT_FALSE(parse_iscsi_portal_line(line, &portal)) << line;
}

// ---- session and connection blocks -------------------------------------------

// The listing with `change` applied to each block's lines: the title, the
// key lines and the blank line after them.
struct BlockLines {
    std::string title;
    std::vector<std::string> keys;
};
using BlockChange = std::function<std::string(BlockLines)>;

std::string changed_blocks(const std::string& text, const BlockChange& change)
{
    std::string out;
    BlockLines block;
    for (const std::string& line : listing_lines_of(text)) {
        if (line.empty()) {
            out += change(block);
            block = {};
        } else if (block.title.empty()) {
            block.title = line;
        } else {
            block.keys.push_back(line);
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines, const std::string& end = "\n")
{
    std::string text;
    for (const std::string& line : lines)
        text += line + end;
    return text;
}

std::string unindented(const std::string& line)
{
    return line.substr(line.find_first_not_of(" \t"));
}

std::vector<std::string> all_unindented(std::vector<std::string> lines)
{
    for (std::string& line : lines)
        line = unindented(line);
    return lines;
}

// How listings of these blocks come: as ESXi prints them, and as copies
// of them often look.
const std::pair<const char*, BlockChange> kLayouts[] = {
    {"as ESXi prints it", [](BlockLines b) { return b.title + "\n" + joined(b.keys) + "\n"; }},
    {"indentation lost",
     [](BlockLines b) { return b.title + "\n" + joined(all_unindented(b.keys)) + "\n"; }},
    {"indentation and blank lines lost",
     [](BlockLines b) { return b.title + "\n" + joined(all_unindented(b.keys)); }},
    {"titles lost", [](BlockLines b) { return joined(b.keys) + "\n"; }},
    {"only the key lines left", [](BlockLines b) { return joined(all_unindented(b.keys)); }},
    {"keys in another order",
     [](BlockLines b) {
         std::reverse(b.keys.begin(), b.keys.end());
         return b.title + "\n" + joined(b.keys) + "\n";
     }},
    {"tabs and Windows line ends",
     [](BlockLines b) {
         for (std::string& line : b.keys)
             line = "\t" + unindented(line);
         return b.title + "\r\n" + joined(b.keys, "\r\n") + "\r\n";
     }},
};

TEST(IscsiSessionList, BlocksAreReadByKeyInEveryLayout)
{
    const std::string listing = session_block({"vmhba64", kTargetA, kIsid1, 17}) +
                                session_block({"vmhba65", kTargetB, "00023d000002", 3});
    for (const auto& [layout, change] : kLayouts) {
        SCOPED_TRACE(layout);
        IscsiSessionRecord sessions[3]{};
        std::vector<IscsiSkippedBlock> skipped;
        ASSERT_EQ(parse_iscsi_session_blocks(listing_lines_of(changed_blocks(listing, change)),
                                             sessions, 3, &skipped),
                  2);
        EXPECT_TRUE(skipped.empty());
        const IscsiSessionRecord& s = sessions[0];
        EXPECT_STREQ(s.hbaName, "vmhba64");
        EXPECT_STREQ(s.target, kTargetA);
        EXPECT_STREQ(s.isid, kIsid1);
        EXPECT_EQ(s.dataPduInOrder, kIscsiTrue);
        EXPECT_EQ(s.dataSequenceInOrder, kIscsiFalse);
        EXPECT_EQ(s.errorRecoveryLevel, 1);
        EXPECT_EQ(s.immediateData, kIscsiTrue);
        EXPECT_EQ(s.initialR2T, kIscsiFalse);
        EXPECT_EQ(s.maxBurstLength, 524288);
        EXPECT_EQ(s.maxOutstandingR2T, 4);
        EXPECT_EQ(s.tsih, 17);
        EXPECT_STREQ(sessions[1].hbaName, "vmhba65");
        EXPECT_STREQ(sessions[1].isid, "00023d000002");
        EXPECT_EQ(sessions[1].tsih, 3);
    }
    IscsiSessionRecord one[1]{};
    EXPECT_EQ(parse_iscsi_session_blocks(listing_lines_of(listing), one, 1), 1);  // room for one
}

TEST(IscsiSessionList, ABlockWithoutAValueItServesIsLeftOut)
{
    struct Case {
        const char* what;
        std::string from, to;  // a line of the first block, and what it becomes
        const char* missing_key;
        std::string names;     // what the report names the block by
    };
    const std::string target = kTargetA;
    const std::string names = "vmhba64," + target + "," + kIsid1;
    const Case cases[] = {
        {"no ISID", "   ISID: 00023d000001\n", "", "ISID:", "vmhba64," + target + ","},
        {"an empty target", "   Target: " + target + "\n", "   Target:\n", "Target:",
         std::string("vmhba64,,") + kIsid1},
        {"no adapter", "   Adapter: vmhba64\n", "", "Adapter:", "," + target + "," + kIsid1},
        {"no TSIH", "   TSIH: 17\n", "", "TSIH:", names},
        {"a TSIH that is no number", "   TSIH: 17\n", "   TSIH: n/a\n", "TSIH:", names},
        {"no truth value", "   InitialR2T: false\n", "", "InitialR2T:", names},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string first = session_block({"vmhba64", kTargetA, kIsid1, 17});
        const size_t at = first.find(c.from);
        ASSERT_NE(at, std::string::npos);
        first.replace(at, c.from.size(), c.to);
        IscsiSessionRecord sessions[2]{};
        std::vector<IscsiSkippedBlock> skipped;
        ASSERT_EQ(parse_iscsi_session_blocks(
                      listing_lines_of(first + session_block({"vmhba64", kTargetB, kIsid1, 9})),
                      sessions, 2, &skipped),
                  1);
        EXPECT_STREQ(sessions[0].target, kTargetB);  // the next block is read whole
        EXPECT_EQ(sessions[0].tsih, 9);
        EXPECT_STREQ(sessions[1].target, "");
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0].missing_key, c.missing_key);
        EXPECT_EQ(skipped[0].names, c.names);
    }
}

TEST(IscsiSessionList, ValueWordsAreClassifiedAsTheTablesServeThem)
{
    EXPECT_EQ(iscsi_truth_value("true"), kIscsiTrue);
    EXPECT_EQ(iscsi_truth_value("false"), kIscsiFalse);
    EXPECT_EQ(iscsi_truth_value(""), kIscsiFalse);
    EXPECT_EQ(iscsi_digest("NONE"), kIscsiDigestNone);
    EXPECT_EQ(iscsi_digest("CRC32C"), kIscsiDigestCrc32c);
    EXPECT_EQ(iscsi_connection_state("logged_in"), kIscsiLoggedIn);
    EXPECT_EQ(iscsi_connection_state("in_login"), kIscsiNotLoggedIn);
    EXPECT_EQ(iscsi_address_type("10.0.0.1"), kIscsiAddressIpv4);
    EXPECT_EQ(iscsi_address_type("fe80::1"), kIscsiAddressIpv6);
    EXPECT_EQ(iscsi_integer("99999999999"), 2147483647);
    EXPECT_EQ(iscsi_integer("n/a", 5), 5);
}

TEST(IscsiConnectionList, BlocksAreReadByKeyInEveryLayout)
{
    FixtureConnection fixture{"vmhba64", kTargetB, kIsid1, 3, "2001:db8:8::60", "172.16.8.12"};
    fixture.state = "in_logout";
    const std::string listing =
        connection_block(fixture) +
        connection_block({"vmhba64", kTargetA, kIsid1, 0, "172.16.8.50", "172.16.8.12"});
    for (const auto& [layout, change] : kLayouts) {
        SCOPED_TRACE(layout);
        IscsiConnectionRecord connections[2]{};
        std::vector<IscsiSkippedBlock> skipped;
        ASSERT_EQ(parse_iscsi_connection_blocks(listing_lines_of(changed_blocks(listing, change)),
                                                connections, 2, &skipped),
                  2);
        EXPECT_TRUE(skipped.empty());
        const IscsiConnectionRecord& c = connections[0];
        EXPECT_STREQ(c.hbaName, "vmhba64");
        EXPECT_STREQ(c.target, kTargetB);
        EXPECT_STREQ(c.isid, kIsid1);
        EXPECT_EQ(c.cid, 3);
        EXPECT_EQ(c.dataDigest, kIscsiDigestNone);
        EXPECT_EQ(c.headerDigest, kIscsiDigestCrc32c);
        EXPECT_EQ(c.ifMarker, kIscsiTrue);
        EXPECT_EQ(c.maxRecvDataSegmentLength, 262144);
        EXPECT_EQ(c.maxTransmitDataSegmentLength, 65536);
        EXPECT_EQ(c.ofMarker, kIscsiFalse);
        // RemoteAddress, not ConnectionAddress (the same text here) or
        // LocalAddress, whatever their order.
        EXPECT_STREQ(c.remoteAddress, "2001:db8:8::60");
        EXPECT_EQ(c.remoteAddressType, kIscsiAddressIpv6);
        EXPECT_STREQ(c.localAddress, "172.16.8.12");
        EXPECT_EQ(c.localAddressType, kIscsiAddressIpv4);
        EXPECT_EQ(c.state, kIscsiNotLoggedIn);
        EXPECT_EQ(connections[1].state, kIscsiLoggedIn);
        EXPECT_EQ(connections[1].cid, 0);
    }
}

TEST(IscsiConnectionList, ABlockWithoutAValueItServesIsLeftOut)
{
    const FixtureConnection fixture{"vmhba64", kTargetB, kIsid1, 3, "2001:db8:8::60",
                                    "172.16.8.12"};
    struct Case {
        std::string from, to;
        const char* missing_key;
    };
    const Case cases[] = {
        {"   State: logged_in\n", "", "State:"},
        {"   CID: 3\n", "   CID:\n", "CID:"},
        {"   RemoteAddress: 2001:db8:8::60\n", "", "RemoteAddress:"},
        {"   HeaderDigest: CRC32C\n", "", "HeaderDigest:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing_key);
        std::string text = connection_block(fixture);
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.from.size(), c.to);
        IscsiConnectionRecord connection{};
        std::vector<IscsiSkippedBlock> skipped;
        EXPECT_EQ(parse_iscsi_connection_blocks(listing_lines_of(text), &connection, 1, &skipped),
                  0);
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0].missing_key, c.missing_key);
        EXPECT_EQ(skipped[0].names, std::string("vmhba64,") + kTargetB + "," + kIsid1 +
                                        (c.missing_key == std::string("CID:") ? "," : ",3"));
    }
}

}  // namespace
