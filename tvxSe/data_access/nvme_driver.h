// The NVMe driver's management interface as the agent calls it: the list of
// the driver's adapters, an adapter's own interface opened by its signature,
// and NVMe admin commands passed through to its controller.
//
// Results: 0 on success; a negative error number when a management call
// fails; a positive NVMe status when the controller completes a command
// with an error.
#pragma once

#include <cstdint>

#include "host/esxi/nvme_mgmt.h"
#include "host/esxi/vmkmgmt.h"

// Fills the list (0, or the call's error). The count may exceed the
// entries the list holds; adapter_count() bounds it.
int Nvme_GetAdapterList(NvmeAdapterList* list);
// The entries of the list that are filled: at most kNvmeMaxAdapters.
int adapter_count(const NvmeAdapterList& list);

struct NvmeHandle {
    char adapterName[kNvmeAdapterNameSize + 1];
    vmk_MgmtUserHandle handle;
};

// Opens the adapter of the list whose name is exactly `name`; nullptr when
// the list has no such adapter or its interface does not open.
NvmeHandle* Nvme_Open(const NvmeAdapterList& list, const char* name);
void Nvme_Close(NvmeHandle* handle);

// Passes the record's command through; the record is filled by the driver.
int Nvme_AdminPassthru(NvmeHandle* handle, NvmePassthruRecord* record);

// Identify: the controller (namespace -1) or a namespace, into 4096 bytes.
inline constexpr int kNvmeIdentifyController = -1;
int Nvme_Identify(NvmeHandle* handle, int namespace_id, void* buffer);
// Get Log Page, SMART / Health Information, into 512 bytes.
int Nvme_GetSmartLog(NvmeHandle* handle, void* buffer);
// Get Features, Temperature Threshold: the command's result (dword 0).
int Nvme_GetTemperatureThreshold(NvmeHandle* handle, uint32_t* result);

// A failure's text for the log.
const char* nvme_result_text(int result, char* buffer, size_t size);
