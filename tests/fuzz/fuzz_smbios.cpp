// SMBIOS data as the host device might hand it out: the anchor search, the
// bounded walk, the string rule, every decoder and the firmware table.
//
// The first byte picks the shape: odd, the rest is the device's data as it
// stands; even, the rest is a structure table behind a valid entry point,
// so that mutations reach the walk and the decoders at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/smbios.h"
#include "tests/fuzz/platform_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size == 0)
        return 0;
    const bool raw = input[0] & 1;
    const std::vector<uint8_t> data =
        raw ? std::vector<uint8_t>(input + 1, input + size)
            : fuzz::smbios_behind_entry_point(input + 1, size - 1);
    if (smbios_init_from_data(data.data(), data.size(), 0) != 0)
        return 0;
    for (int type : {0, 1, 4, 9, 41, 127, 195, 203, 240}) {
        void* records = nullptr;
        int count = 0;
        getSmBiosRecordsByType(type, &records, &count);
        free(records);
    }
    char version[128] = "";
    firmware_version_for_device(0, 0, version);
    smbios_deinit();
    return 0;
}
