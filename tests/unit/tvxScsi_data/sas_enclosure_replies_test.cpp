// The SMP and SES decoders and the enclosure naming rules over crafted
// replies: short and truncated replies, lengths that claim more than came,
// and phy numbers past the connector table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "tvxScsi/data_access/csmi.h"
#include "tvxScsi/data_access/sas_locations.h"
#include "tvxScsi/data_access/sas_ses.h"
#include "tvxScsi/data_access/sas_smp.h"

namespace {

// A DISCOVER response cut to `length` bytes. Fields are set only where the cut leaves room: byte
// 31 ends the attached address and byte 43 has the virtual phy bit.
std::vector<uint8_t> discover_response(size_t length)
{
    std::vector<uint8_t> r(length, 0);
    r[0] = 0x41;
    r[1] = 0x10;
    if (length > 31) {
        r[12] = 0x10;
        r[15] = 0x08;
        r[31] = 0x42;
    }
    if (length > 43)
        r[43] = 0x80;
    return r;
}

TEST(SmpReplies, ResponsesAreReadOnlyAsFarAsTheyCame)
{
    SmpDiscoverReply reply{};
    // The attached address fills bytes 24 to 31, so 32 bytes is the shortest response with a whole
    // address and 31 must fail.
    EXPECT_FALSE(decode_discover(discover_response(31), &reply));
    ASSERT_TRUE(decode_discover(discover_response(32), &reply));
    EXPECT_EQ(reply.attached_address[7], 0x42);
    EXPECT_FALSE(reply.virtual_phy);  // the older layout ends before the bit
    ASSERT_TRUE(decode_discover(discover_response(60), &reply));
    EXPECT_TRUE(reply.virtual_phy);
    EXPECT_EQ(reply.device_type, kCsmiEndDevice);

    std::vector<uint8_t> rejected = discover_response(60);
    rejected[2] = 0x10;  // phy does not exist
    EXPECT_FALSE(decode_discover(rejected, &reply));

    uint8_t phys = 0;
    // The phy count is the tenth byte, so ten bytes are just enough and the nine below are one
    // short.
    const uint8_t general[10] = {0x41, 0x00, 0, 0, 0, 0, 0, 0, 0, 13};
    EXPECT_TRUE(decode_report_general(general, &phys));
    EXPECT_EQ(phys, 13);
    EXPECT_FALSE(decode_report_general(std::span(general, 9), &phys));

    std::vector<uint8_t> info(40, 0);
    info[0] = 0x41;
    info[1] = 0x01;
    // Vendor, product and revision take 8, 16 and 4 columns from offset 12 and end at byte 39,
    // which makes 40 the minimum. The padding must be gone from the decoded texts.
    memcpy(info.data() + 12, "ZQ      D3700 Expander  0131", 28);
    SmpManufacturerInfo identity{};
    ASSERT_TRUE(decode_manufacturer_info(info, &identity));
    EXPECT_STREQ(identity.vendor, "ZQ");
    EXPECT_STREQ(identity.product, "D3700 Expander");
    EXPECT_STREQ(identity.revision, "0131");
    EXPECT_FALSE(decode_manufacturer_info(std::span(info).first(39), &identity));
}

// A page 0Ah of `bays` EIP descriptors, each with one attached phy.
std::vector<uint8_t> additional_status(int bays)
{
    std::vector<uint8_t> page(8, 0);
    page[0] = 0x0A;
    for (int bay = 1; bay <= bays; ++bay) {
        std::vector<uint8_t> d(36, 0);
        d[0] = 0x16;
        d[1] = 34;
        d[4] = 1;
        // The bay number is shifted by 10 from the position, so a decoder that counts descriptors
        // instead of reading this byte gives 3 rather than 13.
        d[7] = static_cast<uint8_t>(bay + 10);
        d[8] = 0x10;
        d[11] = 0x08;
        d[12] = 0x50;               // attached (the expander)
        // The two addresses differ in different bytes, so taking the expander's address for the
        // drive's would show as a 0 here.
        d[27] = static_cast<uint8_t>(bay);  // the drive's own address
        page.insert(page.end(), d.begin(), d.end());
    }
    put_be16(page.data() + 2, static_cast<uint16_t>(page.size() - 4));
    return page;
}

TEST(SesPages, AdditionalStatusWalksStayInsideThePageAndTheDescriptor)
{
    std::vector<SesSlotDevice> slots;
    ASSERT_TRUE(decode_slot_devices(additional_status(3), &slots));
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[2].bay, 13);
    EXPECT_EQ(slots[2].sas_address[7], 3);
    EXPECT_TRUE(slots[2].attached);

    struct Case {
        const char* what;
        std::vector<uint8_t> page;
        size_t slots;
    };
    std::vector<Case> cases;
    std::vector<uint8_t> cut = additional_status(3);
    // 90 bytes come while the length field still promises 116 in total. Two descriptors are whole
    // and the third has only 10 of its 36 bytes.
    cut.resize(8 + 36 * 2 + 10);  // the length still claims three
    cases.push_back({"cut in the third descriptor", cut, 2});
    std::vector<uint8_t> short_length = additional_status(3);
    // 40 bytes after the first four end the page at 44, right behind the first descriptor,
    // although two more follow in the buffer.
    put_be16(short_length.data() + 2, 4 + 36);  // the length says one
    cases.push_back({"page length below the bytes that came", short_length, 1});
    std::vector<uint8_t> long_descriptor = additional_status(2);
    // Byte 45 is the second descriptor's length. The first one before it must still be reported.
    long_descriptor[8 + 36 + 1] = 250;  // the second runs past the page
    cases.push_back({"descriptor longer than the page", long_descriptor, 1});
    std::vector<uint8_t> many_phys = additional_status(1);
    // The one phy that is really there is enough for the slot to be reported.
    many_phys[8 + 4] = 200;  // more phys than the descriptor holds
    cases.push_back({"phy count past the descriptor", many_phys, 1});
    // A bare header is a valid page without slots, so decoding succeeds with an empty result.
    cases.push_back({"header only", std::vector<uint8_t>{0x0A, 0, 0, 200}, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // `slots` is reused across the cases, so the counts also show that each call replaces the
        // earlier result. Appending would give 5 in the first case.
        EXPECT_TRUE(decode_slot_devices(c.page, &slots));
        EXPECT_EQ(slots.size(), c.slots);
    }
    // A different page code or fewer than four bytes is a failure, unlike the damaged pages above,
    // which yield what can be read.
    EXPECT_FALSE(decode_slot_devices(std::vector<uint8_t>{0x02, 0, 0, 0}, &slots));
    EXPECT_FALSE(decode_slot_devices(std::vector<uint8_t>{0x0A, 0}, &slots));
}

TEST(SesPages, SlotCodesFollowTheTypeHeadersWithinThePage)
{
    std::vector<uint8_t> config(52, 0);
    config[0] = 0x01;
    // Two type headers are claimed, but the first occupies bytes 48 to 51 and the page ends there.
    config[10] = 2;
    config[11] = 36;
    config[48] = 0x17;
    config[49] = 4;
    put_be16(config.data() + 2, 52 - 4);  // the second header would start past the page
    std::vector<SesTypeHeader> headers;
    ASSERT_TRUE(decode_ses_type_headers(config, &headers));
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].possible_elements, 4);

    // Room for the overall element and four slots. Each byte carries 40h on top of the code, so
    // the expected 0 to 4 also prove that the upper bits are masked off: 43h must give 3.
    std::vector<uint8_t> status(8 + 4 * 5, 0);
    status[0] = 0x02;
    for (size_t e = 0; e < 5; ++e)
        status[8 + 4 * e] = static_cast<uint8_t>(0x40 | e);
    put_be16(status.data() + 2, static_cast<uint16_t>(status.size() - 4));
    std::vector<uint8_t> codes;
    ASSERT_TRUE(decode_slot_element_codes(status, headers, &codes));
    // Index 0 is the overall element, so the code for the first slot is codes[1].
    EXPECT_EQ(codes, (std::vector<uint8_t>{0, 1, 2, 3, 4}));

    // Five elements remain after the 8-byte header, so the result stops at 5 and not at the 256
    // that the header implies.
    headers[0].possible_elements = 255;  // more elements than the page holds
    ASSERT_TRUE(decode_slot_element_codes(status, headers, &codes));
    EXPECT_EQ(codes.size(), 5u);
}

TEST(EnclosureNames, PortTextsAndConnectorNames)
{
    EXPECT_STREQ(sas_port_table_text(3, 2), "2I");
    EXPECT_STREQ(sas_port_table_text(3, 5), "1I");
    EXPECT_STREQ(sas_port_table_text(5, 5), "1E");
    // Placeholder text and a null pointer are separate answers, so a caller must check for null
    // before it uses the text.
    EXPECT_STREQ(sas_port_table_text(6, 4), "??");
    EXPECT_EQ(sas_port_table_text(11, 0), nullptr);

    CsmiConnectorInfoBuffer info{};
    // Index 31 is the last entry the lookup accepts. Its four columns have no terminator, so the
    // output needs five bytes, and the padding is trimmed.
    memcpy(info.connectors[31].name, "2E  ", 4);
    char name[5];
    ASSERT_TRUE(sas_connector_name(info, 31, name));
    EXPECT_STREQ(name, "2E");
    EXPECT_FALSE(sas_connector_name(info, 32, name));  // an expander phy past the table
    EXPECT_FALSE(sas_connector_name(info, 200, name));

    const char array[] = "ZQ D2700 SAS ENCL";
    // The span ends before the final L, so a match cannot depend on the whole word or on a
    // terminator. The first 8 bytes alone, "ZQ D2700", are not enough.
    EXPECT_TRUE(sas_is_storage_array(std::span(reinterpret_cast<const uint8_t*>(array), 16)));
    EXPECT_FALSE(sas_is_storage_array(std::span(reinterpret_cast<const uint8_t*>(array), 8)));
}

}  // namespace
