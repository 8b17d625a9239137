// PCI ID files from the host: the vendor, device and subsystem searches over
// every source, the maker prefix and the management processor's own naming.
//
// The first eight bytes are the IDs looked up; the rest is written as every
// ID file of a temporary host root.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host_root.h"
#include "platform/pci_names.h"

namespace {

std::string g_root;
const char* const kFiles[] = {
    "/opt/zoghelpr/data/pci.ids",
    "/usr/share/hwdata/oem.pciids.d/10-oem.ids",
    "/usr/share/hwdata/default.pciids.d/10-default.ids",
    "/usr/share/hwdata/driver.pciids.d/10-driver.ids",
    "/etc/vmware/pci.ids",
};

void write_all(const uint8_t* data, size_t size)
{
    for (const char* file : kFiles) {
        FILE* f = fopen((g_root + file).c_str(), "wb");
        if (f == nullptr)
            abort();
        fwrite(data, 1, size, f);
        fclose(f);
    }
}

int id_at(const uint8_t* input, size_t offset)
{
    return input[offset] | input[offset + 1] << 8;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/zog-fuzz-ids-XXXXXX";
    g_root = mkdtemp(pattern);
    for (const char* dir : {"/opt", "/opt/zoghelpr", "/opt/zoghelpr/data", "/usr", "/usr/share",
                            "/usr/share/hwdata", "/usr/share/hwdata/oem.pciids.d",
                            "/usr/share/hwdata/default.pciids.d", "/usr/share/hwdata/driver.pciids.d",
                            "/etc", "/etc/vmware"})
        mkdir((g_root + dir).c_str(), 0755);
    setenv("ZOG_HOST_ROOT", g_root.c_str(), 1);
    host_root_init();
    pci_names_set_agent_ids_path(kAgentPciIdsPath);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size < 8)
        return 0;
    write_all(input + 8, size - 8);
    char vendor_name[kPciNameSize];
    char product_name[kPciNameSize];
    const int vendor = id_at(input, 0);
    const int device = id_at(input, 2);
    pci_names_lookup(vendor, device, id_at(input, 4), id_at(input, 6), vendor_name, product_name);
    pci_names_lookup(vendor, device, -1, -1, vendor_name, product_name);
    pci_names_lookup(vendor, device, static_cast<int>(kMakerVendorId),
                     static_cast<int>(kManagementProcessorSubsystemId), vendor_name, product_name);
    return 0;
}
