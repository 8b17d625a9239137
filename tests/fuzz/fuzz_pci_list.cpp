// "localcli hardware pci list" output: the device count, the block parser
// and the step that turns a listed device into an inventory record.
//
// The input is handed out the way the agent reads a pipe: fgets pieces of
// at most 1023 bytes. The host root is an empty directory, so the name
// lookups of each record find no ID files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/host_root.h"
#include "platform/pci_inventory.h"
#include "platform/pci_listing.h"

namespace {

constexpr size_t kLineMax = 1024;

struct Pieces {
    std::string_view rest;

    bool next(std::string_view* piece)
    {
        if (rest.empty())
            return false;
        size_t length = rest.find('\n');
        length = length == std::string_view::npos ? rest.size() : length + 1;
        if (length > kLineMax - 1)
            length = kLineMax - 1;
        *piece = rest.substr(0, length);
        rest.remove_prefix(length);
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("ZOG_HOST_ROOT", "/nonexistent/zog-fuzz-host", 1);
    host_root_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(input), size);
    Pieces counting{text};
    const int count = pci_listing_count_devices([&](std::string_view* line) { return counting.next(line); });
    Pieces parsing{text};
    int filled = 0;
    pci_listing_parse([&](std::string_view* line) { return parsing.next(line); },
                      [&](const PciListingDevice& device) {
                          if (!pci_listing_is_recorded(device))
                              return true;
                          if (filled == count)
                              return false;
                          PciDeviceInfo record;
                          pci_record_from_listing(device, &record);
                          ++filled;
                          return true;
                      });
    return 0;
}
