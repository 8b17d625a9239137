// Linux stand-in for libnicmgmt's NicMgmtCall. The virtual host publishes
// one block of "key=value" lines per adapter in "/var/run/nicmgmt/adapters"
// (see the virtual host contract), rewritten whenever its model changes;
// the file is read once and again after it changed, so a change of the
// live model shows at the next call.
#include "host/esxi/nicmgmt.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_field.h"
#include "host/command.h"
#include "host/esxi/record_blocks.h"

namespace {

constexpr char kAdapterRecords[] = "/var/run/nicmgmt/adapters";

using AdapterBlock = RecordBlock;
using AdapterBlocks = std::map<std::string, AdapterBlock, std::less<>>;

AdapterBlocks blocks_by_adapter(RecordBlocks file)
{
    AdapterBlocks adapters;
    for (auto& [name, fields] : file.blocks)
        adapters[name].merge(fields);  // a repeated block adds what is new
    return adapters;
}

// The block of "[adapter]"; nullptr when the file or the block is missing.
const AdapterBlock* adapter_block(std::string_view adapter)
{
    static CachedRecordFile<AdapterBlocks> records(kAdapterRecords, LineReader::kDefaultLineMax,
                                                   blocks_by_adapter);
    const AdapterBlocks& adapters = records.current();
    const auto found = adapters.find(adapter);
    return found == adapters.end() ? nullptr : &found->second;
}

std::string_view value_of(const AdapterBlock& block, std::string_view key)
{
    return record_value(block, key);
}

bool is_unreadable(const AdapterBlock& block, std::string_view record)
{
    return value_of(block, record) == "unreadable";
}

std::vector<std::string_view> split_list(std::string_view text)
{
    std::vector<std::string_view> items;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        items.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

// Fills one array descriptor, or reports how many elements it needs.
bool fill_array(void* record, size_t offset, std::string_view list)
{
    const std::vector<std::string_view> items = split_list(list);
    NicMgmtArray array = nicmgmt_array(record, offset);
    if (items.size() > array.numFilled || (!items.empty() && !array.elements)) {
        array.numFilled = items.size();
        set_nicmgmt_array(record, offset, array);
        return false;
    }
    for (size_t i = 0; i < items.size(); ++i)
        copy_text_field(static_cast<char*>(array.elements) + i * kNicPropArrayElementSize,
                        kNicPropArrayElementSize, items[i]);
    array.numFilled = items.size();
    set_nicmgmt_array(record, offset, array);
    return true;
}

int get_properties(const AdapterBlock& block, char* record)
{
    if (is_unreadable(block, "properties"))
        return EIO;
    // Every descriptor is told its size, even when an earlier one is short.
    bool fits = fill_array(record, kNicPropSupportedPorts, value_of(block, "supported_ports"));
    fits = fill_array(record, kNicPropAdvertisedModes, value_of(block, "advertised_modes")) && fits;
    fits = fill_array(record, kNicPropWakeOn, value_of(block, "wake_on")) && fits;
    if (!fits)
        return E2BIG;
    copy_text_field(record + kNicPropLinkState, kNicPropLinkStateSize, value_of(block, "link"));
    copy_text_field(record + kNicPropDuplex, kNicPropDuplexSize, value_of(block, "duplex"));
    copy_text_field(record + kNicPropMacAddress, kNicPropMacAddressSize, value_of(block, "mac"));
    copy_text_field(record + kNicPropDescription, kNicPropDescriptionSize,
                    value_of(block, "description"));
    const int32_t speed = static_cast<int32_t>(strtol(std::string(value_of(block, "speed")).c_str(), nullptr, 10));
    memcpy(record + kNicPropSpeed, &speed, sizeof(speed));
    return 0;
}

// The byte offset of a "stat.<offset>" key: decimal or 0x-hexadecimal
// digits only (no sign, no blanks), of a whole 64-bit counter inside the
// record; false for anything else.
bool counter_offset(std::string_view text, size_t* offset)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return false;
    size_t value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'                 ? c - '0'
                          : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1;
        if (digit < 0)
            return false;
        value = value * base + static_cast<size_t>(digit);
        if (value > kNicStatisticsSize)  // checked before it can grow further
            return false;
    }
    if (value % sizeof(uint64_t) != 0 || value > kNicStatisticsSize - sizeof(uint64_t))
        return false;
    *offset = value;
    return true;
}

// Counters are "stat.<byte offset>=<value>" lines; a key whose offset is
// not that of a counter of the record is ignored.
int get_statistics(const AdapterBlock& block, char* record)
{
    if (is_unreadable(block, "statistics"))
        return EIO;
    memset(record, 0, kNicStatisticsSize);
    constexpr std::string_view kCounterKey = "stat.";
    for (const auto& [key, value] : block) {
        size_t offset = 0;
        if (key.rfind(kCounterKey, 0) != 0 ||
            !counter_offset(std::string_view(key).substr(kCounterKey.size()), &offset))
            continue;
        const uint64_t counter = strtoull(value.c_str(), nullptr, 10);
        memcpy(record + offset, &counter, sizeof(counter));
    }
    return 0;
}

int get_driver_info(const AdapterBlock& block, char* record)
{
    if (is_unreadable(block, "driver_info"))
        return EIO;
    memset(record, 0, kNicDriverInfoSize);
    copy_text_field(record + kNicDriverName, kNicDriverTextSize, value_of(block, "driver"));
    copy_text_field(record + kNicFirmwareVersion, kNicDriverTextSize, value_of(block, "firmware"));
    copy_text_field(record + kNicDriverVersion, kNicDriverTextSize, value_of(block, "driver_version"));
    return 0;
}

}  // namespace

int NicMgmtCall(int command, const char* adapter, void* buffer)
{
    if (!adapter || !buffer)
        return EINVAL;
    const AdapterBlock* block = adapter_block(adapter);
    if (!block)
        return ENODEV;
    char* record = static_cast<char*>(buffer);
    switch (command) {
    case NICMGMT_GET_PROPERTIES:
        return get_properties(*block, record);
    case NICMGMT_GET_STATISTICS:
        return get_statistics(*block, record);
    case NICMGMT_GET_DRIVER_INFO:
        return get_driver_info(*block, record);
    default:
        return EINVAL;
    }
}
