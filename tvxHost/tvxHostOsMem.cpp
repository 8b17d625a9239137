#include "tvxHost/tvxHostOsMem.h"

#include "common/enterprise.h"
#include "common/periodic_check.h"
#include "common/scalar_group.h"
#include "main/logging.h"
#include "tvxHost/libtvxhost/vsish_memory.h"

int32_t TotalPhysMem = 0;
int32_t FreePhysMem = 0;
int32_t TotalPagingMem = 0;
int32_t FreePagingMem = 0;
time_t timeToScanMem = 0;

namespace {

const oid tvxHostOsMem_oid[] = {TVX_ENTERPRISE_OID, 11, 2, 13};

enum : oid {
    kTotalPhysMemObject = 1,
    kFreePhysMemObject = 2,
    kTotalPagingMemObject = 3,
    kFreePagingMemObject = 4,
};

bool answer_memory_object(netsnmp_variable_list* var, oid object)
{
    int32_t value;
    switch (object) {
    case kTotalPhysMemObject:
        value = TotalPhysMem;
        DEBUGMSGTL(("tvxHostOsMem", "TotalPhysMem %d\n", value));
        break;
    case kFreePhysMemObject:
        value = FreePhysMem;
        DEBUGMSGTL(("tvxHostOsMem", "FreePhysMem %d\n", value));
        break;
    case kTotalPagingMemObject:
        value = TotalPagingMem;
        DEBUGMSGTL(("tvxHostOsMem", "TotalPagingMem %d\n", value));
        break;
    case kFreePagingMemObject:
        value = FreePagingMem;
        DEBUGMSGTL(("tvxHostOsMem", "FreePagingMem %d\n", value));
        break;
    default:
        return false;
    }
    snmp_set_var_typed_value(var, ASN_INTEGER, reinterpret_cast<const u_char*>(&value),
                             sizeof(value));
    return true;
}

}  // namespace

int handle_tvxHostOsMem(netsnmp_mib_handler* /*handler*/,
                        netsnmp_handler_registration* /*reginfo*/,
                        netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests)
{
    DEBUGMSGTL(("tvxHostOsMem", " handle_tvxHostOSMem - request [0x%x] \n",
                static_cast<unsigned>(reqinfo->mode)));
    return serve_scalar_group("handle_memory", reqinfo, requests, answer_memory_object);
}

void init_tvxHostOsMem()
{
    register_scalar_group("tvxHostOsMem", handle_tvxHostOsMem, tvxHostOsMem_oid,
                          OID_LENGTH(tvxHostOsMem_oid), kTotalPhysMemObject,
                          kFreePagingMemObject);
}

int update_mem_info()
{
    if (!periodic_scan_due(timeToScanMem, kMemoryRefreshSeconds))
        return 0;
    agent_debug_log("tvxHostMem: update_mem_info() inside timeToScanMem...\n");

    // A failed read serves zeros until a later refresh succeeds.
    HostMemInfo info{};
    read_vsish_memory(&info);
    TotalPhysMem = info.TotalPhysMem;
    FreePhysMem = info.FreePhysMem;
    TotalPagingMem = info.TotalPagingMem;
    FreePagingMem = info.FreePagingMem;
    return 0;
}
