/*
 * Builds the RECEIVE DIAGNOSTIC RESULTS command for one page and turns the replies into type
 * headers, slot status codes and slot devices. Each decoder clears its output and trims the reply
 * through page_bytes, so the checks after that compare only against the trimmed span. The headers
 * from decode_ses_type_headers are the input decode_slot_element_codes needs, because it takes the
 * element types and counts from them. A list that is cut short still gives true with the entries
 * that fitted.
 */
#include "tvxScsi/data_access/sas_ses.h"

#include <algorithm>

#include "common/byte_order.h"

namespace {

constexpr size_t kPageHeader = 4;
constexpr size_t kTypeHeaderCount = 10;
constexpr size_t kEnclosureDescriptorLength = 11;
constexpr size_t kEnclosureDescriptor = 12;
constexpr size_t kTypeHeaderLength = 4;
constexpr size_t kElementList = 8;
constexpr size_t kElementLength = 4;
constexpr size_t kDescriptorList = 8;
constexpr uint8_t kEipBit = 0x10;
constexpr uint8_t kFirstNonSlotDescriptorType = 0x40;
constexpr size_t kPhyDescriptorLength = 28;

// The page as far as its own length, the bytes that came and the
// allocation length all reach; empty when it is not page `code`.
std::span<const uint8_t> page_bytes(std::span<const uint8_t> reply, uint8_t code)
{
    reply = reply.first(std::min(reply.size(), kSesAllocationLength));
    if (reply.size() < kPageHeader || reply[0] != code)
        return {};
    // The length field does not count the four header bytes: a field of 100 means a page of 104
    // bytes.
    return reply.first(std::min<size_t>(reply.size(), kPageHeader + get_be16(reply.data() + 2)));
}

bool all_zero(std::span<const uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The first attached phy of a device slot descriptor's phy list.
void first_attached_phy(std::span<const uint8_t> phys, size_t count, SesSlotDevice* slot)
{
    for (size_t p = 0; p < count && (p + 1) * kPhyDescriptorLength <= phys.size(); ++p) {
        const std::span<const uint8_t> phy = phys.subspan(p * kPhyDescriptorLength,
                                                          kPhyDescriptorLength);
        // A zero attached address means nothing is on this phy, so the search goes on; when no phy
        // qualifies, the slot keeps attached false.
        if (all_zero(phy.subspan(4, 8)))
            continue;
        slot->attached = true;
        slot->device_type = phy[0] & 0x70;
        slot->target_protocols = phy[3];
        std::copy_n(phy.begin() + 12, 8, slot->sas_address.begin());
        return;
    }
}

}  // namespace

void ses_page_cdb(uint8_t page, uint8_t (&cdb)[6])
{
    cdb[0] = 0x1C;
    cdb[1] = 0x01;  // page code valid
    cdb[2] = page;
    put_be16(cdb + 3, static_cast<uint16_t>(kSesAllocationLength));
    cdb[5] = 0;
}

bool decode_ses_type_headers(std::span<const uint8_t> reply, std::vector<SesTypeHeader>* headers)
{
    headers->clear();
    const std::span<const uint8_t> page = page_bytes(reply, kSesConfigurationPage);
    // Bytes 10 and 11 are read without further checks, so at least 12 bytes must be there.
    if (page.size() <= kEnclosureDescriptorLength)
        return false;
    const size_t count = page[kTypeHeaderCount];
    // With 36 in the length byte the first header is at 12 + 36 = 48 and the third at 56.
    const size_t first = kEnclosureDescriptor + page[kEnclosureDescriptorLength];
    for (size_t i = 0; i < count; ++i) {
        const size_t at = first + i * kTypeHeaderLength;
        if (at + kTypeHeaderLength > page.size())
            break;
        headers->push_back({page[at], page[at + 1]});
    }
    return true;
}

bool decode_slot_element_codes(std::span<const uint8_t> reply,
                               std::span<const SesTypeHeader> headers,
                               std::vector<uint8_t>* codes)
{
    codes->clear();
    const std::span<const uint8_t> page = page_bytes(reply, kSesEnclosureStatusPage);
    if (page.empty())
        return false;
    size_t at = kElementList;
    for (const SesTypeHeader& header : headers) {
        // the overall element, then one per possible element
        for (size_t e = 0; e <= header.possible_elements; ++e, at += kElementLength) {
            if (at + kElementLength > page.size())
                return true;
            // Elements of other types are not stored but still move the offset on. A type with 12
            // possible elements takes 13 entries, or 52 bytes, before the next type begins.
            if (header.element_type == kSesArrayDeviceSlot &&
                codes->size() < kSlotElementCodesMax)
                codes->push_back(page[at] & 0x0F);
        }
    }
    return true;
}

bool decode_slot_devices(std::span<const uint8_t> reply, std::vector<SesSlotDevice>* slots)
{
    slots->clear();
    const std::span<const uint8_t> page = page_bytes(reply, kSesAdditionalStatusPage);
    if (page.empty())
        return false;
    uint32_t ordinal = 0;
    size_t at = kDescriptorList;
    while (at + 2 <= page.size()) {
        // The length byte leaves out itself and the byte before it, so each step moves at least 2
        // bytes and the loop ends.
        const size_t length = 2 + size_t{page[at + 1]};
        if (at + length > page.size())
            break;
        const std::span<const uint8_t> descriptor = page.subspan(at, length);
        at += length;
        const bool eip = (descriptor[0] & kEipBit) != 0;
        const size_t count_at = eip ? 4 : 2;  // then the type byte; the bay three on
        const size_t phys_at = eip ? 8 : 4;
        // A descriptor skipped here uses up no ordinal, so the slots stay numbered without gaps.
        if (descriptor.size() < count_at + 2 || descriptor[count_at + 1] >= kFirstNonSlotDescriptorType)
            continue;
        SesSlotDevice slot{};
        slot.ordinal = ++ordinal;
        const uint8_t bay = count_at + 3 < descriptor.size() ? descriptor[count_at + 3] : 0;
        slot.bay = bay != 0 ? bay : static_cast<uint8_t>(ordinal);
        if (descriptor.size() > phys_at)
            first_attached_phy(descriptor.subspan(phys_at), descriptor[count_at], &slot);
        slots->push_back(slot);
    }
    return true;
}
