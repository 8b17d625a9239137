#include "tvxSe/data_access/nvme_decode.h"

#include <endian.h>
#include <nvme/types.h>

#include <cstring>
#include <iterator>

static_assert(sizeof(nvme_id_ctrl) == kNvmeIdentifySize && sizeof(nvme_id_ns) == kNvmeIdentifySize);
static_assert(sizeof(nvme_smart_log) == kNvmeSmartLogSize);

namespace {

// The standard's smallest logical block is 512 bytes (a data size of 9);
// beyond 2^32 bytes no block can be.
constexpr uint8_t kSmallestDataSize = 9;
constexpr uint8_t kLargestDataSize = 32;
constexpr unsigned kMebibyteShift = 20;

// An identity text of the standard: ASCII padded with blanks. The text runs
// up to the first byte that is not printable ASCII (a zero byte included),
// without its padding; blanks inside it stay ("INTEL SSDPE2KX040T8").
template <size_t To, size_t From>
void copy_identity_text(char (&to)[To], const char (&from)[From])
{
    static_assert(To > From);
    size_t end = 0;
    while (end < From && from[end] >= 0x20 && from[end] <= 0x7E)
        ++end;
    size_t start = 0;
    while (start < end && from[start] == ' ')
        ++start;
    while (end > start && from[end - 1] == ' ')
        --end;
    memcpy(to, from + start, end - start);
    to[end - start] = '\0';
}

template <class Structure, size_t N>
Structure structure_of(const uint8_t (&data)[N])
{
    static_assert(sizeof(Structure) == N);
    Structure structure;
    memcpy(&structure, data, N);
    return structure;
}

}  // namespace

void decode_identify_controller(const uint8_t (&data)[kNvmeIdentifySize],
                                NvmeControllerIdentity* identity)
{
    const auto ctrl = structure_of<nvme_id_ctrl>(data);
    copy_identity_text(identity->serialNumber, ctrl.sn);
    copy_identity_text(identity->model, ctrl.mn);
    const size_t length = strnlen(ctrl.fr, sizeof(ctrl.fr));
    memcpy(identity->firmwareRevision, ctrl.fr, length);
    identity->firmwareRevision[length] = '\0';
}

uint64_t namespace_capacity_mib(const uint8_t (&data)[kNvmeIdentifySize])
{
    const auto ns = structure_of<nvme_id_ns>(data);
    // The format in use: bits 3..0 of FLBAS, and bits 6..5 above them.
    const unsigned format = (ns.flbas & NVME_NS_FLBAS_LOWER_MASK) |
                            (ns.flbas & NVME_NS_FLBAS_HIGHER_MASK) >> 1;
    // NLBAF is zero-based.
    if (format > ns.nlbaf || format >= std::size(ns.lbaf))
        return 0;
    const uint8_t data_size = ns.lbaf[format].ds;
    if (data_size < kSmallestDataSize || data_size > kLargestDataSize)
        return 0;
    const uint64_t blocks = le64toh(ns.nsze);
    if (data_size < kMebibyteShift)
        return blocks >> (kMebibyteShift - data_size);
    const unsigned shift = data_size - kMebibyteShift;
    return blocks > (UINT64_MAX >> shift) ? UINT64_MAX : blocks << shift;
}

void decode_smart_log(const uint8_t (&data)[kNvmeSmartLogSize], NvmeHealth* health)
{
    const auto log = structure_of<nvme_smart_log>(data);
    health->criticalWarning = log.critical_warning != 0;
    const int kelvin = log.temperature[0] | log.temperature[1] << 8;
    health->temperature = kelvin - kKelvinToCelsius;
    uint32_t hours;
    memcpy(&hours, log.power_on_hours, sizeof(hours));
    health->powerOnHours = le32toh(hours);
    health->percentUsed = log.percent_used;
}

int64_t temperature_threshold_celsius(uint32_t result)
{
    return static_cast<int64_t>(result & NVME_FEAT_TT_TMPTH_MASK) - kKelvinToCelsius;
}

int64_t nvme_wear_status(int64_t percent_used)
{
    if (percent_used >= 100)
        return kWearWornOut;
    if (percent_used >= 98)
        return kWearUsed98Percent;
    if (percent_used >= 95)
        return kWearUsed95Percent;
    return kWearOk;
}
