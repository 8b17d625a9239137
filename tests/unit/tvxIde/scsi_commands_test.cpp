// The pass-through replies as the decoders read them: only the bytes handed
// in, a value the device marks unknown or invalid reads as unknown, and
// the sense layouts a SCSI/ATA translation returns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "tests/unit/tvxIde/fake_disk.h"
#include "tvxIde/data_access/scsi_commands.h"

namespace {

// Reply bytes are built in memory, by hand or with the builders of fake_disk.h, and go straight to
// the decoders; no device is opened. The statistics and SCT decoders take a fixed-size log page,
// so page_of copies a builder's vector into a zeroed one: bytes past the page are dropped and a
// short vector leaves zeros behind it. The SMART, identify, serial and LOG SENSE decoders take the
// bytes with their length, which lets a test cut a reply at a chosen byte. Many tests begin with a
// reply that decodes, then change one thing and expect the unknown value.
AtaLogPage page_of(const std::vector<uint8_t>& bytes)
{
    AtaLogPage page{};
    memcpy(page.bytes, bytes.data(), std::min(bytes.size(), sizeof(page.bytes)));
    return page;
}

// The layouts in which hosts return the registers of SMART RETURN STATUS.
struct Layout {
    const char* what;
    SenseLayout layout;
};
constexpr Layout kLayouts[] = {
    {"ESXi: fixed header, descriptor at byte 18", SenseLayout::esxi},
    {"descriptor sense, descriptor at byte 8", SenseLayout::descriptor},
    {"fixed sense, registers in its fields", SenseLayout::fixed},
};

TEST(SmartReturnStatus, EveryLayoutGivesTheSameVerdict)
{
    struct Case {
        const char* what;
        uint8_t key, lba_mid, lba_high, status;
        int expected;
    };
    const Case cases[] = {
        {"passed", 0x01, 0x4F, 0xC2, 0x50, kSmartPassed},
        {"threshold exceeded", 0x01, 0xF4, 0x2C, 0x50, kSmartThresholdExceeded},
        {"NO SENSE, passed", 0x00, 0x4F, 0xC2, 0x50, kSmartPassed},
        {"a sense key of 3", 0x03, 0x4F, 0xC2, 0x50, kSmartStatusUnknown},
        {"ABORTED COMMAND", 0x0B, 0x4F, 0xC2, 0x50, kSmartStatusUnknown},
        {"the command ended with ERR", 0x01, 0x4F, 0xC2, 0x51, kSmartStatusUnknown},
        {"registers of neither answer", 0x01, 0x00, 0x00, 0x50, kSmartStatusUnknown},
        {"the registers of the other answer crossed", 0x01, 0x4F, 0x2C, 0x50, kSmartStatusUnknown},
    };
    for (const Layout& layout : kLayouts)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(layout.what) + ": " + c.what);
            const std::vector<uint8_t> sense =
                ata_return_sense_in(layout.layout, c.key, c.lba_mid, c.lba_high, c.status);
            EXPECT_EQ(decode_smart_return_status(sense), c.expected);
        }
}

TEST(SmartReturnStatus, SenseThatDoesNotHoldTheRegisters)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> sense;
        int expected;
    };
    const std::vector<uint8_t> descriptor = ata_return_sense(0x01, 0x4F, 0xC2);
    const std::vector<uint8_t> esxi = ata_return_esxi_sense(0x01, 0xF4, 0x2C);
    // Descriptor sense whose 09h descriptor follows another descriptor.
    std::vector<uint8_t> second = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 26, 0x00, 0x0A,
                                   0,    0,    0,    0,    0, 0, 0, 0,  0,    0};
    second.insert(second.end(), descriptor.begin() + 8, descriptor.end());
    // ESXi's header saying 18 bytes: the descriptor the host wrote after it counts.
    std::vector<uint8_t> short_header = esxi;
    short_header[7] = 10;
    // A fixed header followed by something other than the descriptor.
    std::vector<uint8_t> other_descriptor = esxi;
    other_descriptor[18] = 0x0A;
    const std::vector<Case> cases = {
        {"no sense at all", {}, kSmartStatusUnknown},
        {"fixed sense without ATA information",
         {0x70, 0, 0x01, 0, 0x50, 0, 0, 10, 0, 0, 0x4F, 0xC2, 0x00, 0x00, 0, 0, 0, 0},
         kSmartStatusUnknown},
        {"the ATA descriptor second", second, kSmartPassed},
        {"descriptor cut at byte 18", {descriptor.begin(), descriptor.begin() + 18},
         kSmartStatusUnknown},
        {"ESXi's header alone: its empty fields are no registers",
         {esxi.begin(), esxi.begin() + 18}, kSmartStatusUnknown},
        {"ESXi's descriptor cut before LBA high", {esxi.begin(), esxi.begin() + 29},
         kSmartStatusUnknown},
        {"ESXi's header with the standard length", short_header, kSmartThresholdExceeded},
        {"another descriptor after a fixed header", other_descriptor, kSmartStatusUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode_smart_return_status(c.sense), c.expected);
    }
}

TEST(DeviceStatistics, ValuesNeedTheirPageAndTheirValidFlags)
{
    // Each pair is a byte offset in the page and the value stored there. Power-on hours sit at
    // offset 16 of page 01h.
    const AtaLogPage general = page_of(devstat_page(0x01, {{16, 18422}}));
    EXPECT_EQ(devstat_power_on_hours(general), 18422);
    EXPECT_EQ(devstat_percentage_used(general), -1);  // another page

    AtaLogPage not_valid = general;
    // A statistic takes 8 bytes with its flags in the last, here byte 23. Bit 7 says supported and
    // bit 6 says valid; 80h has the first without the second, so the hours still in the lower
    // bytes must not be used.
    not_valid.bytes[16 + 7] = 0x80;  // supported, not valid
    EXPECT_EQ(devstat_power_on_hours(not_valid), -1);

    // 255 is the largest value of the one-byte field and comes through as it is, not cut to 100.
    const AtaLogPage solid_state = page_of(devstat_page(0x07, {{8, 255}}));
    EXPECT_EQ(devstat_percentage_used(solid_state), 255);

    // Temperatures are signed bytes, and their unknown value is 0 where the counters above give
    // -1. FBh is 251 - 256 = -5, and a temperature below zero also reads as 0.
    const AtaLogPage temperatures = page_of(devstat_page(0x05, {{8, 0x80}, {88, 70}}));
    EXPECT_EQ(get_devstat_temp(temperatures), 0);  // 80h: invalid
    EXPECT_EQ(get_devstat_max_temp(temperatures), 70);
    EXPECT_EQ(get_devstat_temp(page_of(devstat_page(0x05, {{8, 0xFB}}))), 0);  // -5 °C
    EXPECT_EQ(get_devstat_temp(general), 0);
}

TEST(SctStatus, InvalidTemperatureReadsAsZero)
{
    // Being readable is a property of the block, not of its values: this one passes the format
    // check although neither temperature in it is usable.
    const AtaLogPage sct = page_of(sct_status_block(0x80, 0));
    EXPECT_TRUE(sct_status_is_readable(sct));
    EXPECT_EQ(sct_current_temperature(sct), 0);
    EXPECT_EQ(sct_max_operating_temperature(sct), 0);
    EXPECT_EQ(sct_current_temperature(page_of(sct_status_block(41, 70))), 41);
    EXPECT_FALSE(sct_status_is_readable(AtaLogPage{}));  // format version 0
}

TEST(IdentifyDevice, FirmwareOfAWholeBlockWithAGoodChecksum)
{
    // One buffer serves all the calls, with room for the terminating null. After SN05 has been
    // read into it, the empty string further down proves that a failed decode clears the old text.
    char revision[kFirmwareRevisionLength + 1];
    const std::vector<uint8_t> block = identify_block("D3MU001");
    ASSERT_TRUE(decode_identify_firmware(block, revision));
    EXPECT_STREQ(revision, "D3MU001");
    EXPECT_TRUE(decode_identify_firmware(identify_block("SN05", false), revision));
    EXPECT_STREQ(revision, "SN05");

    std::vector<uint8_t> corrupt = block;
    // The firmware revision is in bytes 46 to 53 of the IDENTIFY data, so a flipped bit in byte
    // 100 leaves the name intact; the checksum is what gives the damage away.
    corrupt[100] ^= 0x01;
    EXPECT_FALSE(decode_identify_firmware(corrupt, revision));
    EXPECT_STREQ(revision, "");
    // One byte short of the 512-byte block is already a failure, and so is a revision made of
    // blanks alone.
    EXPECT_FALSE(decode_identify_firmware(std::span(block).first(511), revision));
    EXPECT_FALSE(decode_identify_firmware(identify_block("        "), revision));
}

// Builds a unit serial number page: page code 80h in byte 1, a big-endian length in bytes 2 and 3,
// then the text. The length is a separate argument so that a test can claim more or less than the
// page holds.
std::vector<uint8_t> serial_page(const std::string& serial, uint16_t claimed_length)
{
    std::vector<uint8_t> page(4 + serial.size());
    page[1] = 0x80;
    put_be16(&page[2], claimed_length);
    std::copy(serial.begin(), serial.end(), page.begin() + 4);
    return page;
}

TEST(UnitSerialNumber, BlanksGoAndTheLengthNeverReachesPastTheReply)
{
    char serial[64];
    // 14 = 3 blanks + 8 characters + 3 blanks. The next two calls use a length that does not match
    // the text: 200 is limited to the 8 bytes present, and 4 stops after ABCD.
    EXPECT_TRUE(decode_unit_serial(serial_page("   ZA1B2C3D   ", 14), serial, sizeof(serial)));
    EXPECT_STREQ(serial, "ZA1B2C3D");
    EXPECT_TRUE(decode_unit_serial(serial_page("S45PNA0M", 200), serial, sizeof(serial)));
    EXPECT_STREQ(serial, "S45PNA0M");
    EXPECT_TRUE(decode_unit_serial(serial_page("ABCDEFGH", 4), serial, sizeof(serial)));
    EXPECT_STREQ(serial, "ABCD");

    // Room for four characters and the null. A serial that does not fit is cut and still counts as
    // success.
    char small[5];
    EXPECT_TRUE(decode_unit_serial(serial_page("ABCDEFGH", 8), small, sizeof(small)));
    EXPECT_STREQ(small, "ABCD");

    EXPECT_FALSE(decode_unit_serial(serial_page("      ", 6), serial, sizeof(serial)));
    std::vector<uint8_t> other_page = serial_page("ZA1B2C3D", 8);
    other_page[1] = 0x83;
    EXPECT_FALSE(decode_unit_serial(other_page, serial, sizeof(serial)));
    // Three bytes end inside the 4-byte page header, before the length is complete.
    EXPECT_FALSE(decode_unit_serial(std::vector<uint8_t>{0, 0x80, 0}, serial, sizeof(serial)));
}

TEST(LogSense, TemperaturePagesAndTheirParameters)
{
    // The header gives 12 bytes after its own 4, hence the length of 16 below. Two 6-byte
    // parameters follow: code 0 with the temperature in byte 9 and code 1 with the reference
    // temperature in byte 15.
    const std::vector<uint8_t> temperature = {0x0D, 0, 0, 12, 0, 0, 3, 2, 0, 36, 0, 1, 3, 2, 0, 65};
    ScsiLogPage copy;
    ASSERT_TRUE(copy_temperature_log_page(temperature, &copy));
    EXPECT_EQ(copy.length, 16u);
    EXPECT_EQ(get_log_temp(copy), 36);
    EXPECT_EQ(get_log_ref_temp(copy), 65);

    // Cut to the first parameter: no reference temperature.
    ASSERT_TRUE(copy_temperature_log_page(std::span(temperature).first(10), &copy));
    // These 10 bytes are the header and one parameter, while the header still claims 12 bytes to
    // follow. The copy is reused, so a reference temperature of 0 also shows that the earlier 65
    // is gone.
    EXPECT_EQ(get_log_temp(copy), 36);
    EXPECT_EQ(get_log_ref_temp(copy), 0);

    std::vector<uint8_t> unknown = temperature;
    unknown[9] = 0xFF;
    ASSERT_TRUE(copy_temperature_log_page(unknown, &copy));
    EXPECT_EQ(get_log_temp(copy), 0);
    std::vector<uint8_t> other = temperature;
    other[0] = 0x2F;
    EXPECT_FALSE(copy_temperature_log_page(other, &copy));

    // Here the parameter has three value bytes and the temperature is the last of them, byte 10.
    // Ten bytes therefore lose exactly the temperature. Unknown is -1 for this decoder, not the 0
    // of the temperature page.
    const std::vector<uint8_t> ie = {0x2F, 0, 0, 7, 0, 0, 3, 3, 0, 0, 38};
    EXPECT_EQ(decode_ie_temperature(ie), 38);
    EXPECT_EQ(decode_ie_temperature(std::span(ie).first(10)), -1);
    std::vector<uint8_t> ie_unknown = ie;
    ie_unknown[10] = 0xFF;
    EXPECT_EQ(decode_ie_temperature(ie_unknown), -1);
    std::vector<uint8_t> ie_other = ie;
    ie_other[0] = 0x0D;
    EXPECT_EQ(decode_ie_temperature(ie_other), -1);
}

}  // namespace
