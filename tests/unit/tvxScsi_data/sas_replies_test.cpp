// The drives' replies as the engine reads them: capacities with their odd
// block lengths, rotation classes, predicted failures, defect counts, the
// supported-pages list and the wear log's remaining-life rules.
#include <gtest/gtest.h>

#include <vector>

#include "common/byte_order.h"
#include "tvxScsi/data_access/sas_records.h"
#include "tvxScsi/data_access/sas_replies.h"

namespace {

TEST(DriveCapacity, BlocksPerMebibyteAndTheLengthsThatAreNoCapacity)
{
    struct Case {
        const char* what;
        uint64_t last_lba;
        uint32_t block_length;
        bool long_form;
        bool ok;
        uint32_t mib;
        uint32_t blocks;
    };
    const Case cases[] = {
        {"1 GiB of 512-byte blocks", 2097151, 512, false, true, 1024, 2097152},
        {"4 KiB blocks", 262143, 4096, false, true, 1024, 262144},
        {"the long form keeps no block count", 0x1FFFFFFFFull, 512, true, true, 4194304, 0},
        {"block length 0", 2097151, 0, false, false, 0, 0},
        {"a block longer than a MiB", 2097151, 2 * kMebibyte, false, false, 0, 0},
        {"a last LBA with no successor", UINT64_MAX, 512, true, false, 0, 0},
        {"beyond 32 bits of MiB", 0xFFFFFFFFFFFFull, 512, true, true, UINT32_MAX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveCapacity capacity{};
        EXPECT_EQ(drive_capacity(c.last_lba, c.block_length, c.long_form, &capacity), c.ok);
        EXPECT_EQ(capacity.capacity_mib, c.mib);
        EXPECT_EQ(capacity.blocks, c.blocks);
        EXPECT_EQ(capacity.block_size, c.ok ? c.block_length : 0u);
    }
}

TEST(DriveCapacity, ShortRepliesAreNotRead)
{
    uint64_t lba = 0;
    uint32_t length = 0;
    const std::vector<uint8_t> seven(7, 0xFF), eleven(11, 0xFF);
    EXPECT_FALSE(decode_read_capacity10(seven, &lba, &length));
    EXPECT_FALSE(decode_read_capacity16(eleven, &lba, &length));
    std::vector<uint8_t> ten = {0x00, 0x1F, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00};
    ASSERT_TRUE(decode_read_capacity10(ten, &lba, &length));
    EXPECT_EQ(lba, 2097151u);
    EXPECT_EQ(length, 512u);
}

std::vector<uint8_t> geometry_page(uint16_t rpm, uint8_t page_length = 22)
{
    std::vector<uint8_t> page(28, 0);
    page[4] = 0x04;
    page[5] = page_length;
    put_be16(page.data() + 24, rpm);
    return page;
}

TEST(RotationClass, NominalSpeedsAndShortPages)
{
    EXPECT_EQ(decode_rotation_class(geometry_page(7200)), kRotation7200);
    EXPECT_EQ(decode_rotation_class(geometry_page(10000)), kRotation10000);
    EXPECT_EQ(decode_rotation_class(geometry_page(15000)), kRotation15000);
    EXPECT_EQ(decode_rotation_class(geometry_page(5400)), kRotationOther);
    EXPECT_EQ(decode_rotation_class(geometry_page(10000, 21)), kRotationOther);
    std::vector<uint8_t> cut = geometry_page(10000);
    cut.resize(25);
    EXPECT_EQ(decode_rotation_class(cut), kRotationOther);
}

TEST(InformationalExceptions, PredictionFromTheLogPage)
{
    std::vector<uint8_t> page(12, 0);
    EXPECT_EQ(decode_predictive_failure(page), kNoFailurePredicted);
    page[8] = 0x5D;
    page[9] = 0x10;
    EXPECT_EQ(decode_predictive_failure(page), 4);
    page.resize(9);
    EXPECT_EQ(decode_predictive_failure(page), kPredictionNotAvailable);
    bool disabled = false;
    EXPECT_FALSE(decode_dexcpt(std::vector<uint8_t>(6, 0xFF), &disabled));
    std::vector<uint8_t> mode(12, 0);
    mode[6] = 0x08;
    ASSERT_TRUE(decode_dexcpt(mode, &disabled));
    EXPECT_TRUE(disabled);
}

TEST(GrownDefects, EntriesByListFormat)
{
    uint32_t count = 0;
    ASSERT_TRUE(decode_grown_defects(std::vector<uint8_t>{0, 0x0D, 0, 80}, &count));
    EXPECT_EQ(count, 10u);  // format 5: 8 bytes each
    ASSERT_TRUE(decode_grown_defects(std::vector<uint8_t>{0, 0x08, 0, 80}, &count));
    EXPECT_EQ(count, 20u);  // format 0: 4 bytes each
    ASSERT_TRUE(decode_grown_defects(std::vector<uint8_t>{0, 0x0B, 0, 80}, &count));
    EXPECT_EQ(count, 0u);
}

TEST(SupportedLogPages, TheListIsReadOnlyAsFarAsItCame)
{
    SupportedLogPages pages{};
    // The list says 200 pages but three bytes came; 36h lies beyond them.
    std::vector<uint8_t> data = {0x00, 0x00, 0x00, 200, 0x00, 0x11, 0x2F};
    ASSERT_TRUE(decode_supported_log_pages(data, &pages));
    EXPECT_TRUE(pages.solid_state);
    EXPECT_FALSE(pages.wear);
    // The list's own length ends it, whatever follows.
    data = {0x00, 0x00, 0x00, 1, 0x11, 0x36};
    ASSERT_TRUE(decode_supported_log_pages(data, &pages));
    EXPECT_FALSE(pages.wear);
}

TEST(WearLog, RemainingLifeAndWearStatus)
{
    struct Case {
        uint16_t usage;
        uint16_t wear;
        bool flag;
        int32_t remaining;
        uint8_t status;
        bool worn_out;
    };
    const Case cases[] = {
        {1000, 2500, false, 3000, kWearOk, false},
        {1000, 9700, false, 30, kWearUsed95Percent, false},
        {1000, 9900, false, 10, kWearUsed98Percent, false},
        {1000, 10000, true, 0, kWearWornOut, true},
        {1000, 10000, false, 0, kWearUsed98Percent, false},
        {500, 5000, false, 500, kWearLowRemainingLife, false},
        {0, 2500, false, -1, kWearOk, false},
        {0xFFFF, 2500, false, -1, kWearOther, false},
        {1000, 0x8000, true, -1, kWearOther, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.usage << " hours, wear " << c.wear);
        const WearReading reading = wear_from_values(c.usage, c.wear, c.flag);
        EXPECT_EQ(reading.remaining_hours, c.remaining);
        EXPECT_EQ(reading.wear_status, c.status);
        EXPECT_EQ(reading.worn_out, c.worn_out);
    }
    EXPECT_EQ(wear_from_values(0xFFFF, 1, false).wear_invalid, 1);
}

TEST(WearLog, PagesSignedBelowTheKnownFormatAreRejected)
{
    std::vector<uint8_t> page(128, 0);
    put_be16(page.data() + 18, 1000);
    put_be16(page.data() + 26, 2500);
    const uint8_t signatures[][4] = {{'Z', 'Q', '0', '3'}, {'Z', 'Q', '1', '0'}, {'Z', 'Q', '0', '2'},
                                     {'A', 'Z', 'Z', 'Z'}};
    const bool accepted[] = {true, true, false, false};
    for (size_t i = 0; i < 4; ++i) {
        std::copy(signatures[i], signatures[i] + 4, page.begin() + 64);
        WearReading reading{};
        EXPECT_EQ(decode_wear_page(page, &reading), accepted[i]) << i;
        EXPECT_EQ(reading.remaining_hours, accepted[i] ? 3000 : -1) << i;
    }
    WearReading reading{};
    EXPECT_FALSE(decode_wear_page(std::span(page).first(67), &reading));
}

TEST(AtaReplies, SolidStateAndTheWearLogDirectory)
{
    std::vector<uint8_t> identify(512, 0);
    put_le16(identify.data() + 2 * 217, 1);
    bool flag = false;
    ASSERT_TRUE(decode_identify_is_ssd(identify, &flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(decode_identify_is_ssd(std::span(identify).first(300), &flag));
    std::vector<uint8_t> directory(512, 0);
    put_le16(directory.data(), 1);
    ASSERT_TRUE(decode_log_directory_has_wear(directory, &flag));
    EXPECT_FALSE(flag);
    put_le16(directory.data() + 2 * 0xB6, 1);
    ASSERT_TRUE(decode_log_directory_has_wear(directory, &flag));
    EXPECT_TRUE(flag);
}

}  // namespace
