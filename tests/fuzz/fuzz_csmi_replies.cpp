// The CSMI replies of a SAS controller: one controller scan (identity,
// phys, every drive's pass-through replies, RAID sets, locations, vendor
// requests, SCSI generic nodes) twice over a control device whose every
// reply comes from the input, and the reply decoders and listing rules over
// the bytes as they stand.
//
// Input: a sequence of replies, each a little-endian 16-bit length L, a
// return-code byte (0: success), then L bytes written into the request
// buffer from byte 20 on (the rest of the buffer keeps what the engine
// sent). When the input is used up every request fails.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "host/device.h"
#include "host/host_root.h"
#include "tvxScsi/data_access/csmi.h"
#include "tvxScsi/data_access/sas_controllers.h"
#include "tvxScsi/data_access/sas_os_names.h"
#include "tvxScsi/data_access/sas_replies.h"
#include "tvxScsi/data_access/sas_topology.h"

namespace {

constexpr int kFd = 9100;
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

int fuzz_ioctl(int, unsigned long, void* buffer, size_t size)
{
    if (g_input.size() < 3) {
        errno = EIO;
        return -1;
    }
    const size_t length = std::min<size_t>(g_input[0] | g_input[1] << 8, g_input.size() - 3);
    const bool failed = g_input[2] != 0;
    const std::span<const uint8_t> reply = g_input.subspan(3, length);
    g_input = g_input.subspan(3 + length);
    auto* bytes = static_cast<uint8_t*>(buffer);
    const size_t start = std::min<size_t>(sizeof(CsmiIoctlHeader), size);
    std::copy_n(reply.begin(), std::min(reply.size(), size - start), bytes + start);
    if (size >= sizeof(CsmiIoctlHeader) && failed)
        bytes[8] = g_input.empty() ? 1 : g_input[0];  // the return code
    return 0;
}

const DeviceOps kFuzzController = {fuzz_open, nullptr, nullptr, fuzz_ioctl,
                                   nullptr,   nullptr, fuzz_close};

void decode_everything(std::span<const uint8_t> bytes)
{
    InquiryIdentity identity{};
    uint64_t lba = 0;
    uint32_t length = 0, defects = 0;
    bool flag = false;
    SupportedLogPages pages{};
    WearReading wear{};
    DriveCapacity capacity{};
    int sum = decode_standard_inquiry(bytes, &identity) + decode_read_capacity10(bytes, &lba, &length) +
              decode_read_capacity16(bytes, &lba, &length) +
              drive_capacity(lba, length, true, &capacity) + decode_dexcpt(bytes, &flag) +
              decode_predictive_failure(bytes) + decode_rotation_class(bytes) +
              decode_grown_defects(bytes, &defects) + decode_supported_log_pages(bytes, &pages) +
              decode_identify_is_ssd(bytes, &flag) + decode_log_directory_has_wear(bytes, &flag) +
              decode_wear_page(bytes, &wear);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    sum += parse_sas_path_uid(text).has_value();
    g_sink = sum;
}

// A host root with one SCSI generic node, served by the same fake.
void lay_out_host()
{
    char pattern[] = "/tmp/zog-fuzz-csmi-XXXXXX";
    const std::string root = mkdtemp(pattern);
    setenv("ZOG_HOST_ROOT", root.c_str(), 1);
    host_root_init();
    const std::string dev = root + "/dev";
    mkdir(dev.c_str(), 0755);
    if (FILE* node = fopen((dev + "/sg0").c_str(), "w"))
        fclose(node);
    host_device_install_fake(kMptControlDevice, &kFuzzController);
    host_device_install_fake("/dev/sg0", &kFuzzController);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool laid_out = false;
    if (!laid_out) {
        lay_out_host();
        laid_out = true;
    }
    decode_everything({data, size});

    g_input = std::span<const uint8_t>(data, size);
    SasController controller{};
    controller.control = {kFd, 0};
    for (int scan = 0; scan < 2; ++scan) {
        sas_scan_controller_identity(controller);
        sas_scan_topology(controller);
    }
    g_sink = static_cast<int>(controller.drives.size());
    return 0;
}
