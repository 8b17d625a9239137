// The NIC management call against the virtual host's adapter records, and
// the agent's reading of what it returns.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/esxi/nicmgmt.h"
#include "tests/unit/tvxNic_data/nic_fixture.h"
#include "tvxNic/data_access/nic_properties.h"
#include "tvxNic/data_access/tvxnic.h"

namespace {

IfPhys adapter_named(const char* name)
{
    IfPhys phys{};
    strcpy(phys.InterfaceName, name);
    strcpy(phys.bdfStr, "0000:18:00.0");
    return phys;
}

}  // namespace

TEST(NicMgmt, PropertiesNeedRoomForEveryArrayElement)
{
    FixtureHost host;
    NicRecord record = up_adapter("vmnic0", 10000, "3c:fd:fe:a1:b2:00");
    record.values["advertised_modes"] = "10baseT/Half,10baseT/Full,100baseT/Full,1000baseT/Full,10000baseT/Full";
    write_nic_records(host, {record});

    std::vector<char> properties(kNicPropertiesSize);
    ASSERT_EQ(initCommonMgmtProps(properties.data(), "vmnic0"), 0);
    EXPECT_EQ(nicmgmt_array(properties.data(), kNicPropAdvertisedModes).numFilled, 5u);
    ASSERT_EQ(NicMgmtCall(NICMGMT_GET_PROPERTIES, "vmnic0", properties.data()), 0);
    const NicMgmtArray modes = nicmgmt_array(properties.data(), kNicPropAdvertisedModes);
    ASSERT_EQ(modes.numFilled, 5u);
    EXPECT_STREQ(static_cast<const char*>(modes.elements) + 4 * kNicPropArrayElementSize,
                 "10000baseT/Full");
    deinitCommonMgmtProps(properties.data());
    EXPECT_EQ(nicmgmt_array(properties.data(), kNicPropAdvertisedModes).elements, nullptr);

    std::vector<char> small(kNicPropertiesSize);
    set_nicmgmt_array(small.data(), kNicPropSupportedPorts, {1, nullptr});
    EXPECT_EQ(NicMgmtCall(NICMGMT_GET_PROPERTIES, "vmnic0", small.data()), E2BIG);
}

TEST(NicMgmt, AdapterFactsFromDriverInformationAndProperties)
{
    FixtureHost host;
    NicRecord record = up_adapter("vmnic0", 25000, "98:03:9B:6e:2a:41");
    record.values["firmware"] = std::string(200, 'f');
    NicRecord down = up_adapter("vmnic1", 0, "garbage");
    down.values["link"] = "down";
    down.values["duplex"] = "half";
    write_nic_records(host, {record, down});

    IfPhys phys = adapter_named("vmnic0");
    EthtoolInfo info;
    ASSERT_EQ(get_ethtool_info_native_common(&phys, &info), 0);
    EXPECT_STREQ(info.driver, "i40en");
    EXPECT_STREQ(info.version, "2.1.5.0");
    EXPECT_EQ(strlen(info.fw_version), sizeof(info.fw_version) - 1);
    EXPECT_STREQ(info.bus_info, "0000:18:00.0");
    EXPECT_EQ(info.speed, 25000);
    EXPECT_EQ(info.duplex, 1);
    EXPECT_EQ(info.link_status, kLinkUp);
    const uint8_t mac[6] = {0x98, 0x03, 0x9b, 0x6e, 0x2a, 0x41};
    EXPECT_EQ(memcmp(info.mac, mac, 6), 0);

    IfPhys other = adapter_named("vmnic1");
    ASSERT_EQ(get_ethtool_info_native_common(&other, &info), 0);
    EXPECT_EQ(info.link_status, kLinkDown);
    EXPECT_EQ(info.duplex, 0);
    const uint8_t zero[6] = {};
    EXPECT_EQ(memcmp(info.mac, zero, 6), 0);
}

TEST(NicMgmt, SpeedsBeyondSixteenBitsKeepTheirValue)
{
    FixtureHost host;
    write_nic_records(host, {up_adapter("vmnic0", 100000, "00:00:00:00:00:01"),
                             up_adapter("vmnic1", 400000, "00:00:00:00:00:02"),
                             up_adapter("vmnic2", -1, "00:00:00:00:00:03")});
    const std::pair<const char*, uint32_t> cases[] = {
        {"vmnic0", 100000}, {"vmnic1", 400000}, {"vmnic2", 0}};
    for (const auto& [name, speed] : cases) {
        IfPhys phys = adapter_named(name);
        EthtoolInfo info;
        ASSERT_EQ(get_ethtool_info_native_common(&phys, &info), 0) << name;
        EXPECT_EQ(info.speed, speed) << name;
    }
}

TEST(NicMgmt, FailuresAffectOnlyWhatTheyFeed)
{
    FixtureHost host;
    NicRecord no_driver = up_adapter("vmnic0", 1000, "00:00:00:00:00:01");
    no_driver.values["driver_info"] = "unreadable";
    NicRecord no_properties = up_adapter("vmnic1", 1000, "00:00:00:00:00:02");
    no_properties.values["properties"] = "unreadable";
    no_properties.values["statistics"] = "unreadable";
    write_nic_records(host, {no_driver, no_properties});

    EthtoolInfo info;
    IfPhys first = adapter_named("vmnic0");
    EXPECT_NE(get_ethtool_info_native_common(&first, &info), 0);
    EXPECT_EQ(get_phys_link_status_native_common(&first), kLinkUp);  // properties still answer

    IfPhys second = adapter_named("vmnic1");
    second.savedLinkStatus = kLinkDown;
    EXPECT_NE(get_ethtool_info_native_common(&second, &info), 0);
    EXPECT_EQ(get_phys_link_status_native_common(&second), kLinkDown);  // the saved status
    NicStats stats;
    EXPECT_EQ(vmw_get_stat_values_native_common(&second, &stats), -1);

    EXPECT_EQ(NicMgmtCall(NICMGMT_GET_DRIVER_INFO, "vmnic9", std::vector<char>(kNicDriverInfoSize).data()),
              ENODEV);
    EXPECT_EQ(NicMgmtCall(99, "vmnic0", std::vector<char>(kNicPropertiesSize).data()), EINVAL);
}

TEST(NicMgmt, StatisticsMapOntoTheStoresCounters)
{
    FixtureHost host;
    NicRecord record = up_adapter("vmnic0", 1000, "00:00:00:00:00:01");
    const std::pair<const char*, const char*> counters[] = {
        {"stat.0x08", "8"},   {"stat.0x10", "78187493520"},  // 0x1234567890
        {"stat.0x18", "24"},
        {"stat.0x28", "40"},  {"stat.0x38", "56"}, {"stat.0x50", "80"},
        {"stat.0x58", "88"},  {"stat.0x70", "112"},
        {"stat.0x88", "4294967433"},  // 2^32 + 137: the low 32 bits are kept
    };
    for (const auto& [key, value] : counters)
        record.values[key] = value;
    write_nic_records(host, {record});

    IfPhys phys = adapter_named("vmnic0");
    NicStats stats;
    ASSERT_EQ(vmw_get_stat_values_native_common(&phys, &stats), 0);
    store_nic_statistics(&phys, stats);
    const uint32_t fifteen[15] = {8, 0, 137, 112 + 88 + 80, 112, 0, 0, 0, 0, 0, 0, 137, 0, 88, 80};
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(phys.counters[i], fifteen[i]) << i;
    EXPECT_EQ(phys.counters2[0], 0x34567890u);
    EXPECT_EQ(phys.counters2[1], 24u);
    const uint32_t six[6] = {56, 0, 8, 0, 40, 0};  // packets in, -, packets out, -, drops in, -
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(phys.counters6[i], six[i]) << i;
    // ifXTable's counters keep every bit.
    EXPECT_EQ(phys.octets64[0], 0x1234567890u);
    EXPECT_EQ(phys.octets64[1], 24u);
    EXPECT_EQ(phys.packets64[0], 56u);
    EXPECT_EQ(phys.packets64[1], 8u);
}

TEST(NicMgmt, CounterKeysOutsideTheRecordAreIgnored)
{
    FixtureHost host;
    NicRecord record = up_adapter("vmnic0", 1000, "00:00:00:00:00:01");
    // Negative, wrapping, past the end, unaligned or malformed offsets: none
    // may write outside the 256-byte record.
    for (const char* key : {"stat.-8", "stat.18446744073709551608", "stat.0xfffffffffffffff8",
                            "stat.256", "stat.0x100", "stat.252", "stat.+8", "stat. 8", "stat.0x",
                            "stat.", "stat.8x", "stat.99999999999999999999999"})
        record.values[key] = "5";
    record.values["stat.248"] = "7";  // the last counter of the record
    write_nic_records(host, {record});

    constexpr size_t kGuard = 64;
    std::vector<unsigned char> buffer(kGuard + kNicStatisticsSize + kGuard, 0xA5);
    unsigned char* statistics = buffer.data() + kGuard;
    ASSERT_EQ(NicMgmtCall(NICMGMT_GET_STATISTICS, "vmnic0", statistics), 0);
    for (size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(buffer[i], 0xA5) << "byte " << i << " before the record";
        ASSERT_EQ(buffer[kGuard + kNicStatisticsSize + i], 0xA5) << "byte " << i << " after it";
    }
    uint64_t last = 0;
    memcpy(&last, statistics + 248, sizeof(last));
    EXPECT_EQ(last, 7u);
    for (size_t offset = 0; offset < 248; ++offset)
        ASSERT_EQ(statistics[offset], 0) << offset;
}
