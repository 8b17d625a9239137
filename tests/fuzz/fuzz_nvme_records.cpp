// What NVMe controllers and the host hand the disk scan: Identify
// Controller and Namespace data, the SMART / Health log, the Temperature
// Threshold result, the driver's adapter list, the storage adapter list's
// lines and slot descriptions.
//
// The first byte picks how the rest is read: 0 Identify Controller, 1
// Identify Namespace, 2 the health log, 3 the adapter list, anything else
// text (adapter-list lines and slot descriptions); structures are cut or
// padded with zeros to their size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tvxSe/data_access/nvme_decode.h"
#include "tvxSe/data_access/nvme_driver.h"
#include "tvxSe/data_access/nvme_location.h"

namespace {

volatile size_t g_sink;

template <size_t N>
void fill(uint8_t (&buffer)[N], const uint8_t* data, size_t size)
{
    memset(buffer, 0, N);
    memcpy(buffer, data, size < N ? size : N);
}

void read_text(std::string_view text)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        NvmePciAddress address{};
        adapter_line_pci_address(line, "vmhba1", &address);
        int64_t raw_bay = 0;
        raw_bay_from_slot_description(line, &raw_bay);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t* data = input + 1;
    const size_t length = size - 1;
    static uint8_t identify[kNvmeIdentifySize];
    static uint8_t log[kNvmeSmartLogSize];
    switch (input[0]) {
    case 0: {
        fill(identify, data, length);
        NvmeControllerIdentity identity{};
        decode_identify_controller(identify, &identity);
        break;
    }
    case 1:
        fill(identify, data, length);
        namespace_capacity_mib(identify);
        break;
    case 2: {
        fill(log, data, length);
        NvmeHealth health{};
        decode_smart_log(log, &health);
        nvme_wear_status(health.percentUsed);
        uint32_t result = 0;
        memcpy(&result, log, sizeof(result));
        temperature_threshold_celsius(result);
        break;
    }
    case 3: {
        static NvmeAdapterList list;
        memset(&list, 0, sizeof(list));
        memcpy(&list, data, length < sizeof(list) ? length : sizeof(list));
        // The scan reads as many entries as the count says, up to the list's room.
        size_t names = 0;
        for (int i = 0; i < adapter_count(list); ++i)
            names += strnlen(list.entries[i].name, sizeof(list.entries[i].name));
        g_sink = names;
        break;
    }
    default:
        read_text({reinterpret_cast<const char*>(data), length});
        break;
    }
    return 0;
}
