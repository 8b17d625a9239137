#include "tvxSe/data_access/nvme_driver.h"

#include <nvme/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "common/text_field.h"

namespace {

constexpr uint64_t kInstance = 0;
constexpr uint64_t kTimeoutUs = 2000000;

vmk_MgmtApiSignature signature_named(std::string_view name, vmk_MgmtCallbackInfo* callbacks,
                                     uint32_t count)
{
    vmk_MgmtApiSignature signature{};
    signature.version = VMK_MGMT_SIGNATURE_VERSION;
    memcpy(signature.name, name.data(),
           name.size() < sizeof(signature.name) ? name.size() : sizeof(signature.name));
    memcpy(signature.vendor, kNvmeMgmtVendor, sizeof(kNvmeMgmtVendor) - 1);
    signature.numCallbacks = count;
    signature.callbacks = callbacks;
    return signature;
}

vmk_MgmtCallbackInfo kGlobalCallbacks[] = {
    {kNvmeMgmtListAdapters, 2, {sizeof(uint32_t), sizeof(NvmeAdapterList::entries)}},
};

vmk_MgmtCallbackInfo kAdapterCallbacks[] = {
    {kNvmeMgmtAdapterCallback16, 2, {sizeof(uint32_t), kNvmeMgmtAdapterCallback16Size}},
    {kNvmeMgmtPassthru, 2, {sizeof(uint32_t), sizeof(NvmePassthruRecord)}},
};

std::string_view entry_name(const NvmeAdapterEntry& entry)
{
    return {entry.name, strnlen(entry.name, sizeof(entry.name))};
}

NvmePassthruRecord admin_command(uint8_t opcode, uint32_t namespace_id, uint32_t cdw10,
                                 void* data, uint32_t length)
{
    NvmePassthruRecord record{};
    record.submission.opcode = opcode;
    record.submission.namespaceId = namespace_id;
    record.submission.cdw10 = cdw10;
    record.direction = kNvmeDataFromDevice;
    record.dataLength = length;
    record.timeoutUs = kTimeoutUs;
    record.dataAddress = reinterpret_cast<uintptr_t>(data);
    return record;
}

}  // namespace

int Nvme_GetAdapterList(NvmeAdapterList* list)
{
    *list = NvmeAdapterList{};
    vmk_MgmtApiSignature signature =
        signature_named(kNvmeMgmtGlobalSignature, kGlobalCallbacks, std::size(kGlobalCallbacks));
    vmk_MgmtUserHandle handle = nullptr;
    int rc = vmk_MgmtUserInit(&signature, 0, &handle);
    if (rc != 0)
        return -abs(rc);
    rc = vmk_MgmtUserCallbackInvokeInt(handle, kInstance, kNvmeMgmtListAdapters, &list->count,
                                       list->entries);
    vmk_MgmtUserDestroy(handle);
    return rc != 0 ? -abs(rc) : 0;
}

int adapter_count(const NvmeAdapterList& list)
{
    return static_cast<int>(list.count < kNvmeMaxAdapters ? list.count : kNvmeMaxAdapters);
}

NvmeHandle* Nvme_Open(const NvmeAdapterList& list, const char* name)
{
    for (int i = 0; i < adapter_count(list); ++i) {
        const NvmeAdapterEntry& entry = list.entries[i];
        if (entry_name(entry) != name)
            continue;
        vmk_MgmtApiSignature signature = signature_named(
            {entry.signature, strnlen(entry.signature, sizeof(entry.signature))},
            kAdapterCallbacks, std::size(kAdapterCallbacks));
        vmk_MgmtUserHandle mgmt = nullptr;
        if (vmk_MgmtUserInit(&signature, 0, &mgmt) != 0)
            return nullptr;
        auto* handle = static_cast<NvmeHandle*>(calloc(1, sizeof(NvmeHandle)));
        if (!handle) {
            vmk_MgmtUserDestroy(mgmt);
            return nullptr;
        }
        copy_text_field(handle->adapterName, entry_name(entry));
        handle->handle = mgmt;
        return handle;
    }
    return nullptr;
}

void Nvme_Close(NvmeHandle* handle)
{
    if (!handle)
        return;
    vmk_MgmtUserDestroy(handle->handle);
    free(handle);
}

int Nvme_AdminPassthru(NvmeHandle* handle, NvmePassthruRecord* record)
{
    uint32_t command = kNvmeMgmtAdminCommand;
    const int rc =
        vmk_MgmtUserCallbackInvokeInt(handle->handle, kInstance, kNvmeMgmtPassthru, &command, record);
    if (rc != 0)
        return -abs(rc);
    return static_cast<int>(record->status & 0x7FFFFFFF);
}

int Nvme_Identify(NvmeHandle* handle, int namespace_id, void* buffer)
{
    const bool controller = namespace_id == kNvmeIdentifyController;
    NvmePassthruRecord record =
        admin_command(nvme_admin_identify, controller ? 0 : static_cast<uint32_t>(namespace_id),
                      controller ? NVME_IDENTIFY_CNS_CTRL : NVME_IDENTIFY_CNS_NS, buffer,
                      NVME_IDENTIFY_DATA_SIZE);
    record.namespaceSelector = kNvmeNamespaceSelectorIdentify;
    return Nvme_AdminPassthru(handle, &record);
}

int Nvme_GetSmartLog(NvmeHandle* handle, void* buffer)
{
    // The number of dwords, less one, above the log page identifier.
    constexpr uint32_t kDwords = sizeof(nvme_smart_log) / 4 - 1;
    NvmePassthruRecord record = admin_command(nvme_admin_get_log_page, NVME_NSID_ALL,
                                              kDwords << 16 | NVME_LOG_LID_SMART, buffer,
                                              sizeof(nvme_smart_log));
    return Nvme_AdminPassthru(handle, &record);
}

int Nvme_GetTemperatureThreshold(NvmeHandle* handle, uint32_t* result)
{
    NvmePassthruRecord record =
        admin_command(nvme_admin_get_features, 0, NVME_FEAT_FID_TEMP_THRESH, nullptr, 0);
    const int rc = Nvme_AdminPassthru(handle, &record);
    if (rc == 0)
        *result = record.completion.dw0;
    return rc;
}

const char* nvme_result_text(int result, char* buffer, size_t size)
{
    if (result < 0)
        snprintf(buffer, size, "%s", strerror(-result));
    else
        snprintf(buffer, size, "NVMe status 0x%03x", static_cast<unsigned>(result));
    return buffer;
}
