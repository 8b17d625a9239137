// The line rules of the five iSCSI listings on ESXi's layouts, and on the
// short, odd and hostile lines a host may print.
#include <gtest/gtest.h>

#include <string>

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

TEST(IscsiSessionList, ValuesByPositionAfterTheAdapterLine)
{
    const ListingLines lines = listing_lines_of(session_block({"vmhba64", kTargetA, kIsid1, 17}) +
                                                session_block({"vmhba65", kTargetB, "00023d000002", 3}));
    IscsiSessionRecord sessions[3]{};
    ASSERT_EQ(parse_iscsi_session_blocks(lines, sessions, 3), 2);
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
    EXPECT_EQ(sessions[1].tsih, 3);

    EXPECT_EQ(parse_iscsi_session_blocks(lines, sessions, 1), 1);  // no more than there is room for
}

TEST(IscsiSessionList, AShortBlockNeverTakesTheNextBlocksLines)
{
    const std::string next = session_block({"vmhba64", kTargetB, kIsid1, 9});
    const char* shortened[] = {
        "vmhba64,t,i\n   Adapter: vmhba64\n   Target: iqn.short\n\n",  // blank line after it
        "vmhba64,t,i\n   Adapter: vmhba64\n   Target: iqn.short\n",    // the next title at once
        "   Adapter: vmhba64\n   Target: iqn.short\n",                 // no titles at all
    };
    for (const char* text : shortened) {
        SCOPED_TRACE(text);
        IscsiSessionRecord sessions[2]{};
        ASSERT_EQ(parse_iscsi_session_blocks(listing_lines_of(text + next), sessions, 2), 2);
        EXPECT_STREQ(sessions[0].target, "iqn.short");
        EXPECT_STREQ(sessions[0].isid, "");
        EXPECT_EQ(sessions[0].tsih, 0);
        EXPECT_STREQ(sessions[1].target, kTargetB);
        EXPECT_EQ(sessions[1].tsih, 9);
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

TEST(IscsiConnectionList, ValuesByPositionAfterTheAdapterLine)
{
    FixtureConnection fixture{"vmhba64", kTargetB, kIsid1, 3, "2001:db8:8::60", "172.16.8.12"};
    fixture.state = "in_logout";
    IscsiConnectionRecord c{};
    ASSERT_EQ(parse_iscsi_connection_blocks(listing_lines_of(connection_block(fixture)), &c, 1), 1);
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
    EXPECT_STREQ(c.remoteAddress, "2001:db8:8::60");
    EXPECT_EQ(c.remoteAddressType, kIscsiAddressIpv6);
    EXPECT_STREQ(c.localAddress, "172.16.8.12");
    EXPECT_EQ(c.localAddressType, kIscsiAddressIpv4);
    EXPECT_EQ(c.state, kIscsiNotLoggedIn);
}

}  // namespace
