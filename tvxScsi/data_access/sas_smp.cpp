/*
 * Fills in the SMP DISCOVER request and decodes the answers to the three SMP functions. Each
 * decoder first calls accepted with the length its last required field needs, so the fixed offsets
 * used afterwards are in bounds. The two decoders that fill a struct reset it first, while
 * decode_report_general leaves phy_count alone when it returns false.
 */
#include "tvxScsi/data_access/sas_smp.h"

#include <algorithm>

#include "common/text_field.h"

namespace {

constexpr size_t kReportGeneralPhyCount = 9;
constexpr size_t kManufacturerVendor = 12;
constexpr size_t kManufacturerProduct = 20;
constexpr size_t kManufacturerRevision = 36;
constexpr size_t kManufacturerEnd = 40;
constexpr size_t kDiscoverDeviceType = 12;
constexpr size_t kDiscoverLinkRate = 13;
constexpr size_t kDiscoverTargetProtocols = 15;
constexpr size_t kDiscoverAttachedAddress = 24;
constexpr size_t kDiscoverVirtualPhy = 43;
constexpr uint8_t kVirtualPhyBit = 0x80;
constexpr uint8_t kFunctionAccepted = 0;

// The accepted response to `function`, at least `needed` bytes long.
bool accepted(std::span<const uint8_t> response, uint8_t function, size_t needed)
{
    // The size test comes first and asks for at least 3 bytes, so the three header bytes can be
    // read even for a smaller `needed`.
    return response.size() >= std::max<size_t>(needed, 3) && response[0] == kSmpResponseFrame &&
           response[1] == function && response[2] == kFunctionAccepted;
}

// `width` bytes from `offset`, trailing blanks and zero bytes removed.
template <size_t N>
void copy_smp_text(std::span<const uint8_t> response, size_t offset, size_t width, char (&field)[N])
{
    std::string_view text(reinterpret_cast<const char*>(response.data() + offset), width);
    // Without a zero byte, find gives npos and the minimum keeps the full width. Text after the
    // first zero byte is dropped, then the blanks before it.
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    copy_text_field(field, text);
}

}  // namespace

void smp_discover_request(uint8_t phy, uint8_t (&request)[kSmpDiscoverRequestLength])
{
    std::fill(std::begin(request), std::end(request), 0);
    request[0] = kSmpRequestFrame;
    request[1] = kSmpDiscover;
    request[9] = phy;
}

bool decode_report_general(std::span<const uint8_t> response, uint8_t* phy_count)
{
    if (!accepted(response, kSmpReportGeneral, kReportGeneralPhyCount + 1))
        return false;
    *phy_count = response[kReportGeneralPhyCount];
    return true;
}

bool decode_manufacturer_info(std::span<const uint8_t> response, SmpManufacturerInfo* info)
{
    *info = {};
    if (!accepted(response, kSmpReportManufacturerInfo, kManufacturerEnd))
        return false;
    copy_smp_text(response, kManufacturerVendor, 8, info->vendor);
    copy_smp_text(response, kManufacturerProduct, 16, info->product);
    copy_smp_text(response, kManufacturerRevision, 4, info->revision);
    return info->vendor[0] != '\0';
}

bool decode_discover(std::span<const uint8_t> response, SmpDiscoverReply* reply)
{
    *reply = {};
    // The address ends at byte 24 + 8 = 32, which is all that is required; the virtual-phy byte at
    // 43 is tested separately below.
    if (!accepted(response, kSmpDiscover, kDiscoverAttachedAddress + 8))
        return false;
    reply->device_type = response[kDiscoverDeviceType] & 0x70;
    reply->link_rate = response[kDiscoverLinkRate] & 0x0F;
    reply->target_protocols = response[kDiscoverTargetProtocols] & 0x0F;
    std::copy_n(response.begin() + kDiscoverAttachedAddress, 8, reply->attached_address.begin());
    // A response of the older, shorter layout has no virtual-phy bit.
    reply->virtual_phy = response.size() > kDiscoverVirtualPhy &&
                         (response[kDiscoverVirtualPhy] & kVirtualPhyBit) != 0;
    return true;
}
