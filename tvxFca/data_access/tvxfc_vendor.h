// The maker's own call in its adapters' HBA API libraries:
// TVXFC_GetAdapterAttributes2 answers the standard adapter attributes
// followed by the adapter's PCI subsystem ID and PCI location. Libraries of
// other vendors do not have it.
#pragma once

#include "tvxFca/data_access/snia_hbaapi.h"

#include <cstddef>
#include <cstdint>

inline constexpr char kTvxFcExtendedAttributesCall[] = "TVXFC_GetAdapterAttributes2";

struct TvxFcAdapterAttributes2 {
    HBA_ADAPTERATTRIBUTES attributes;
    HBA_UINT32 subsystemId;  // subsystem vendor ID + subsystem device ID * 65536
    HBA_UINT8 pciBus;
    HBA_UINT8 pciDevFn;   // device in bits 7..3, function in bits 2..0
    HBA_UINT8 pciDomain;  // 255 when the library does not know it
};
static_assert(sizeof(HBA_ADAPTERATTRIBUTES) == 2192);
static_assert(offsetof(TvxFcAdapterAttributes2, subsystemId) == 2192);
static_assert(offsetof(TvxFcAdapterAttributes2, pciBus) == 2196);
static_assert(offsetof(TvxFcAdapterAttributes2, pciDevFn) == 2197);
static_assert(offsetof(TvxFcAdapterAttributes2, pciDomain) == 2198);

// (vendor handle, record) -> HBA status
using TvxFcGetAdapterAttributes2Func = HBA_STATUS (*)(HBA_HANDLE, TvxFcAdapterAttributes2*);
