// Where the enclosure scan joins the topology scan. The enclosure scan
// (storage boxes and their bays, non-disk end devices, the drives'
// location texts, the walk behind expanders) is not built yet, so these
// record nothing: an enclosure services target or a tape found on a phy is
// logged and left out, no storage box or other device is ever listed, and
// every drive's LocationString stays empty. The topology scan calls them at
// the points where that scan will do its work.
#pragma once

#include <cstdint>

#include "tvxScsi/data_access/csmi.h"
#include "tvxScsi/data_access/sas_records.h"

// An enclosure services target of the maker's storage boxes on `path`.
void sas_found_storage_box(SasController& controller, const CsmiPhyEntry& entry, SasPath path);
// A non-disk end device (peripheral type `peripheral`) on `path`.
void sas_found_other_device(SasController& controller, const CsmiPhyEntry& entry, SasPath path,
                            uint8_t peripheral);
// After the scan: storage boxes not seen in it are dropped and every drive
// gets its location text (empty while no storage box is known).
void sas_build_locations(SasController& controller);
