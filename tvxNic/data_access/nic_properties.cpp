#include "tvxNic/data_access/nic_properties.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_field.h"
#include "host/esxi/nicmgmt.h"
#include "main/logging.h"
#include "tvxNic/data_access/tvxnic.h"

namespace {

constexpr size_t kArrayDescriptors[] = {kNicPropSupportedPorts, kNicPropAdvertisedModes,
                                        kNicPropWakeOn};

// A zero-terminated text of the record, never read past its field.
std::string_view record_text(const void* record, size_t offset, size_t size)
{
    const char* text = static_cast<const char*>(record) + offset;
    return {text, strnlen(text, size)};
}

bool contains_ignoring_case(std::string_view text, std::string_view word)
{
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (strncasecmp(text.data() + i, word.data(), word.size()) == 0)
            return true;
    }
    return false;
}

int replace_array(void* record, size_t offset, uint64_t count)
{
    NicMgmtArray array = nicmgmt_array(record, offset);
    void* grown = calloc(count, kNicPropArrayElementSize);
    if (!grown)
        return -1;
    free(array.elements);
    array.elements = grown;
    array.numFilled = count;
    set_nicmgmt_array(record, offset, array);
    return 0;
}

// Adapters rarely report more than a few ports or modes; a count beyond
// this is a broken answer, not a reason to allocate.
constexpr uint64_t kMaxArrayElements = 4096;

}  // namespace

int initCommonMgmtProps(void* record, const char* adapter)
{
    memset(record, 0, kNicPropertiesSize);
    for (size_t offset : kArrayDescriptors) {
        if (replace_array(record, offset, 1) != 0) {
            deinitCommonMgmtProps(record);
            return -1;
        }
    }
    if (NicMgmtCall(NICMGMT_GET_PROPERTIES, adapter, record) == 0)
        return 0;
    agent_debug_log("initCommonMgmtProps::Need to malloc LARGER data structures\n");
    for (size_t offset : kArrayDescriptors) {
        const uint64_t count = nicmgmt_array(record, offset).numFilled;
        if (count > 1 && count <= kMaxArrayElements && replace_array(record, offset, count) != 0) {
            deinitCommonMgmtProps(record);
            return -1;
        }
    }
    return 0;
}

void deinitCommonMgmtProps(void* record)
{
    for (size_t offset : kArrayDescriptors) {
        NicMgmtArray array = nicmgmt_array(record, offset);
        free(array.elements);
        array.elements = nullptr;
        array.numFilled = 0;
        set_nicmgmt_array(record, offset, array);
    }
}

void read_properties_record(const void* record, EthtoolInfo* pet_info)
{
    int32_t speed = 0;
    memcpy(&speed, static_cast<const char*>(record) + kNicPropSpeed, sizeof(speed));
    pet_info->speed = speed > 0 ? static_cast<uint32_t>(speed) : 0;  // a negative one: unknown
    pet_info->duplex = contains_ignoring_case(
        record_text(record, kNicPropDuplex, kNicPropDuplexSize), "Full") ? 1 : 0;
    const std::string mac(record_text(record, kNicPropMacAddress, kNicPropMacAddressSize));
    unsigned bytes[6] = {};
    if (sscanf(mac.c_str(), "%02x:%02x:%02x:%02x:%02x:%02x", &bytes[0], &bytes[1], &bytes[2],
               &bytes[3], &bytes[4], &bytes[5]) == 6) {
        for (int i = 0; i < 6; ++i)
            pet_info->mac[i] = static_cast<uint8_t>(bytes[i]);
    }
    pet_info->link_status =
        contains_ignoring_case(record_text(record, kNicPropLinkState, kNicPropLinkStateSize), "Up")
            ? kLinkUp
            : kLinkDown;
}

int get_ethtool_info_native_common(const IfPhys* phys, EthtoolInfo* pet_info)
{
    memset(pet_info, 0, sizeof(*pet_info));
    copy_fixed_text(pet_info->bus_info, phys->bdfStr);
    std::vector<char> properties(kNicPropertiesSize);
    if (initCommonMgmtProps(properties.data(), phys->InterfaceName) != 0)
        return -1;
    std::vector<char> driver_info(kNicDriverInfoSize);
    int rc = NicMgmtCall(NICMGMT_GET_DRIVER_INFO, phys->InterfaceName, driver_info.data());
    if (rc != 0) {
        deinitCommonMgmtProps(properties.data());
        return rc;
    }
    copy_text_field(pet_info->driver, record_text(driver_info.data(), kNicDriverName, kNicDriverTextSize));
    copy_text_field(pet_info->version, record_text(driver_info.data(), kNicDriverVersion, kNicDriverTextSize));
    copy_text_field(pet_info->fw_version,
                    record_text(driver_info.data(), kNicFirmwareVersion, kNicDriverTextSize));

    rc = NicMgmtCall(NICMGMT_GET_PROPERTIES, phys->InterfaceName, properties.data());
    if (rc != 0) {
        agent_debug_log("Common Native Drvier Interface failed with rc = 0x%x\n", rc);
        deinitCommonMgmtProps(properties.data());
        return rc;
    }
    agent_debug_log("tvxNic: %s: %s\n", phys->InterfaceName,
                    std::string(record_text(properties.data(), kNicPropDescription,
                                            kNicPropDescriptionSize)).c_str());
    read_properties_record(properties.data(), pet_info);
    deinitCommonMgmtProps(properties.data());
    return 0;
}

int get_phys_link_status_native_common(IfPhys* phys)
{
    std::vector<char> properties(kNicPropertiesSize);
    if (initCommonMgmtProps(properties.data(), phys->InterfaceName) != 0)
        return phys->savedLinkStatus;
    const int rc = NicMgmtCall(NICMGMT_GET_PROPERTIES, phys->InterfaceName, properties.data());
    int status = phys->savedLinkStatus;
    if (rc != 0) {
        agent_debug_log("Common Interface NicMgmtProperties failed with rc = 0x%x \n", rc);
    } else {
        EthtoolInfo info{};
        read_properties_record(properties.data(), &info);
        status = info.link_status;
    }
    deinitCommonMgmtProps(properties.data());
    return status;
}

int vmw_get_stat_values_native_common(const IfPhys* phys, NicStats* pNicStats)
{
    std::vector<char> record(kNicStatisticsSize);
    if (NicMgmtCall(NICMGMT_GET_STATISTICS, phys->InterfaceName, record.data()) != 0) {
        agent_debug_log("vmw_get_stat_values_native_common(): Received non-0 from NicMgmtCall\n");
        return -1;
    }
    memset(pNicStats, 0, sizeof(*pNicStats));
    copy_fixed_text(pNicStats->name, phys->InterfaceName);
    for (size_t i = 0; i < std::size(kNicStatOffsets); ++i) {
        memcpy(&pNicStats->counters[i], record.data() + kNicStatOffsets[i],
               sizeof(pNicStats->counters[i]));
    }
    return 0;
}

void store_nic_statistics(IfPhys* phys, const NicStats& stats)
{
    // Positions in kNicStatOffsets; the 32-bit counters keep the low 32 bits.
    const auto low32 = [&](int position) { return static_cast<uint32_t>(stats.counters[position]); };
    const uint32_t s08 = low32(0), s10 = low32(1), s18 = low32(2), s28 = low32(3), s38 = low32(4),
                   s50 = low32(5), s58 = low32(6), s70 = low32(7), s88 = low32(8);
    const uint32_t counters[15] = {s08, 0, s88, s70 + s58 + s50, s70, 0, 0, 0,
                                   0,   0, 0,   s88, 0, s58, s50};
    memcpy(phys->counters, counters, sizeof(counters));
    phys->counters2[0] = s10;
    phys->counters2[1] = s18;
    // The interface table's packets in and out, non-unicast packets in and
    // out, discards in and out: the record counts packets received (0x38)
    // and sent (0x08) and received packets dropped (0x28); it has no count
    // of non-unicast packets either way, nor of packets dropped on sending.
    const uint32_t interface_counters[6] = {s38, 0, s08, 0, s28, 0};
    memcpy(phys->counters6, interface_counters, sizeof(interface_counters));
    // ifXTable's: octets and packets received and sent, whole.
    phys->octets64[0] = stats.counters[1];
    phys->octets64[1] = stats.counters[2];
    phys->packets64[0] = stats.counters[4];
    phys->packets64[1] = stats.counters[0];
}
