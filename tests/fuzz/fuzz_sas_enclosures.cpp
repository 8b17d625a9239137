// The SMP and SES replies of the enclosure scan: a controller whose phy 4
// leads to an expander, scanned twice over a control device where every
// SMP response and every SCSI pass-through data transfer (INQUIRY, the SES
// pages, the vendor bay request) comes from the input; other requests get
// the input from byte 20 on. The SMP and SES decoders also run over the
// bytes as they stand.
//
// Input: a sequence of replies, each a little-endian 16-bit length L, a
// return-code byte (0: success), then L bytes. When the input is used up
// every request fails.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "host/device.h"
#include "tvxScsi/data_access/csmi.h"
#include "tvxScsi/data_access/sas_controllers.h"
#include "tvxScsi/data_access/sas_locations.h"
#include "tvxScsi/data_access/sas_ses.h"
#include "tvxScsi/data_access/sas_smp.h"
#include "tvxScsi/data_access/sas_topology.h"

namespace {

constexpr int kFd = 9200;
constexpr uint8_t kExpanderPhy = 4;
std::span<const uint8_t> g_input;
volatile int g_sink;

int fuzz_open(const char*, int)
{
    return kFd;
}

int fuzz_close(int)
{
    return 0;
}

void answer_phys(uint8_t* bytes)
{
    auto* info = reinterpret_cast<CsmiPhyInfoBuffer*>(bytes);
    info->phy_count = 1;
    CsmiPhyEntry& entry = info->phys[kExpanderPhy];
    entry.identify.device_type = kCsmiEndDevice;
    entry.identify.phy_identifier = kExpanderPhy;
    entry.negotiated_link_rate = 0x0A;
    entry.attached.device_type = kCsmiEdgeExpander;
    entry.attached.target_protocols = kCsmiProtocolSmp;
    entry.attached.sas_address[0] = 0x50;
    entry.attached.sas_address[7] = 0x01;
}

// Where a request's reply goes, and where its length is told.
void place_reply(unsigned long request, uint8_t* bytes, size_t size, std::span<const uint8_t> reply)
{
    size_t start = std::min<size_t>(sizeof(CsmiIoctlHeader), size);
    if (request == kCsmiSmpPassthru && size == sizeof(CsmiSmpPassthruBuffer)) {
        auto* smp = reinterpret_cast<CsmiSmpPassthruBuffer*>(bytes);
        smp->response_length = static_cast<uint32_t>(reply.size());
        start = offsetof(CsmiSmpPassthruBuffer, response);
    } else if (request == kCsmiSspPassthru && size >= csmi_ssp_size(0)) {
        auto* ssp = reinterpret_cast<CsmiSspPassthruBuffer*>(bytes);
        ssp->data_bytes = static_cast<uint32_t>(reply.size());
        start = offsetof(CsmiSspPassthruBuffer, data);
    }
    std::copy_n(reply.begin(), std::min(reply.size(), size - start), bytes + start);
}

int fuzz_ioctl(int, unsigned long request, void* buffer, size_t size)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (request == kCsmiGetPhyInfo && size == sizeof(CsmiPhyInfoBuffer)) {
        answer_phys(bytes);
        return 0;
    }
    if (g_input.size() < 3) {
        errno = EIO;
        return -1;
    }
    const size_t length = std::min<size_t>(g_input[0] | g_input[1] << 8, g_input.size() - 3);
    const bool failed = g_input[2] != 0;
    const std::span<const uint8_t> reply = g_input.subspan(3, length);
    g_input = g_input.subspan(3 + length);
    place_reply(request, bytes, size, reply);
    if (size >= sizeof(CsmiIoctlHeader) && failed)
        bytes[8] = 1;  // the return code
    return 0;
}

const DeviceOps kFuzzController = {fuzz_open, nullptr, nullptr, fuzz_ioctl,
                                   nullptr,   nullptr, fuzz_close};

void decode_everything(std::span<const uint8_t> bytes)
{
    uint8_t phys = 0;
    SmpDiscoverReply discover{};
    SmpManufacturerInfo info{};
    std::vector<SesTypeHeader> headers;
    std::vector<uint8_t> codes;
    std::vector<SesSlotDevice> slots;
    int sum = decode_report_general(bytes, &phys) + decode_discover(bytes, &discover) +
              decode_manufacturer_info(bytes, &info) + decode_ses_type_headers(bytes, &headers) +
              decode_slot_element_codes(bytes, headers, &codes) +
              decode_slot_devices(bytes, &slots) + sas_is_storage_array(bytes);
    if (bytes.size() >= sizeof(CsmiConnectorInfoBuffer)) {
        CsmiConnectorInfoBuffer connectors;
        memcpy(&connectors, bytes.data(), sizeof(connectors));
        char name[5];
        sum += sas_connector_name(connectors, bytes[0], name);
    }
    g_sink = sum + static_cast<int>(codes.size() + slots.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool installed = false;
    if (!installed) {
        host_device_install_fake(kMptControlDevice, &kFuzzController);
        installed = true;
    }
    decode_everything({data, size});

    g_input = std::span<const uint8_t>(data, size);
    SasController controller{};
    controller.control = {kFd, 0};
    controller.model_code = 13;
    for (int scan = 0; scan < 2; ++scan) {
        sas_clear_scan_marks(controller);
        sas_scan_topology(controller);
    }
    g_sink = static_cast<int>(controller.drives.size() + controller.storage_boxes.size());
    return 0;
}
