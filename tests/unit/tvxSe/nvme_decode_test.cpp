// What the agent reads from the NVMe structures, against structures laid
// out at the standard's offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/unit/tvxSe/nvme_fixture.h"
#include "tvxSe/data_access/nvme_decode.h"

namespace {

template <size_t N>
void copy_into(uint8_t (&to)[N], const std::vector<uint8_t>& from)
{
    ASSERT_EQ(from.size(), N);
    std::copy(from.begin(), from.end(), to);
}

TEST(NvmeDecode, IdentityFieldsAreTheirTextWithoutItsPadding)
{
    FixtureController c;
    c.serial = " PHLJ9104012K4P0DGN";  // 19 of 20 characters, space padded
    c.model = "INTEL SSDPE2KX040T8 U.2 NVMe";
    c.firmware = "1.0 rev";
    uint8_t data[kNvmeIdentifySize];
    copy_into(data, identify_controller_bytes(c));
    NvmeControllerIdentity identity{};
    decode_identify_controller(data, &identity);
    EXPECT_STREQ(identity.serialNumber, "PHLJ9104012K4P0DGN");
    EXPECT_STREQ(identity.model, "INTEL SSDPE2KX040T8 U.2 NVMe");
    EXPECT_STREQ(identity.firmwareRevision, "1.0 rev ");  // up to a zero byte

    // A byte that is not printable ASCII ends the text.
    c.model = std::string("SAMSUNG\x01MZWLJ3T8", 16);
    copy_into(data, identify_controller_bytes(c));
    decode_identify_controller(data, &identity);
    EXPECT_STREQ(identity.model, "SAMSUNG");

    c.serial = std::string(20, 'S');
    c.model = std::string(40, 'M');
    c.firmware = std::string(8, 'F');
    copy_into(data, identify_controller_bytes(c));
    decode_identify_controller(data, &identity);
    EXPECT_EQ(std::string(identity.serialNumber), std::string(20, 'S'));
    EXPECT_EQ(std::string(identity.model), std::string(40, 'M'));
    EXPECT_EQ(std::string(identity.firmwareRevision), std::string(8, 'F'));
}

TEST(NvmeDecode, NamespaceSizeIsInBlocksOfTheFormatInUse)
{
    struct Case {
        uint64_t blocks;
        std::vector<uint8_t> data_sizes;
        unsigned format;
        uint64_t mib;
    } cases[] = {
        {7814037168, {9, 12}, 0, 3815447},           // 512-byte blocks
        {937684566, {9, 12}, 1, 3662830},            // 4096-byte blocks, not 512
        {2048, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 21}, 17, 4096},  // FLBAS bits 6:5
        {1000, {9, 12}, 2, 0},                       // a format the namespace does not list
        {1000, {0}, 0, 0},                           // a data size below 512 bytes
        {UINT64_MAX, {32}, 0, UINT64_MAX},           // saturates
    };
    for (const Case& c : cases) {
        FixtureController controller;
        controller.blocks = c.blocks;
        controller.data_sizes = c.data_sizes;
        controller.format = c.format;
        uint8_t data[kNvmeIdentifySize];
        copy_into(data, identify_namespace_bytes(controller));
        EXPECT_EQ(namespace_capacity_mib(data), c.mib) << c.blocks << " format " << c.format;
    }
}

TEST(NvmeDecode, HealthLog)
{
    FixtureController c;
    c.temperature_c = 41;
    c.percent_used = 97;
    c.power_on_hours = 0xFEDCBA98;
    c.critical_warning = 0x04;
    uint8_t data[kNvmeSmartLogSize];
    copy_into(data, smart_log_bytes(c));
    NvmeHealth health{};
    decode_smart_log(data, &health);
    EXPECT_EQ(health.temperature, 41);
    EXPECT_EQ(health.percentUsed, 97);
    EXPECT_EQ(health.powerOnHours, 0xFEDCBA98);
    EXPECT_TRUE(health.criticalWarning);

    c.critical_warning = 0;
    c.temperature_c = -273;  // a composite temperature of 0 K
    copy_into(data, smart_log_bytes(c));
    decode_smart_log(data, &health);
    EXPECT_FALSE(health.criticalWarning);
    EXPECT_EQ(health.temperature, -273);
}

TEST(NvmeDecode, ThresholdAndWearStatus)
{
    EXPECT_EQ(temperature_threshold_celsius(343), 70);
    EXPECT_EQ(temperature_threshold_celsius(0x00A5'0000 | 348), 75);  // selection bits are not the threshold
    const std::pair<int64_t, int64_t> wear[] = {{0, 2},  {94, 2}, {95, 4},  {97, 4},
                                                {98, 5}, {99, 5}, {100, 6}, {255, 6}};
    for (const auto& [percent, status] : wear)
        EXPECT_EQ(nvme_wear_status(percent), status) << percent;
}

}  // namespace
