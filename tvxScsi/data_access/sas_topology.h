// The scan behind one controller, after its identity: the phys and what is
// attached to them, the expanders behind them, every drive's identity, capacity, health, wear and
// location through SSP and STP pass-through, the RAID sets and their
// members and spares, the drives that have gone, and the SCSI generic nodes
// of the controller's drives.
#pragma once

#include <cstdint>

#include "tvxScsi/data_access/csmi.h"
#include "tvxScsi/data_access/sas_records.h"

// Clears the marks of the previous scan (seen flags and bays, processed
// expanders) before a controller is scanned again.
void sas_clear_scan_marks(SasController& controller);

// Phys, attached devices, RAID sets, missing drives and SCSI generic nodes.
void sas_scan_topology(SasController& controller);

// One attached end device or expander of a phy entry, reached on `path`.
void sas_dispatch_attached(SasController& controller, const CsmiPhyEntry& entry, SasPath path,
                           uint8_t behind_expander);

// The controller's drive with this SAS address, or nullptr.
SasDrive* sas_drive_with_address(SasController& controller, const SasAddress& address);
// The controller's expander with this SAS address, a new one (numbered from
// the object counter) when it has none; marked found in this scan. The
// caller fills in its route.
SasExpander& sas_found_expander(SasController& controller, const SasAddress& address);

// The predictive-failure and vendor-state overrides of a drive's status,
// then its condition.
void sas_settle_drive_status(SasDrive& drive);

// Shows a drive that was not found: one refresh in its missing status, then
// (whatever its status) it is dropped with a log line. True when the drive
// was dropped (`drive` is gone).
bool sas_mark_missing(SasController& controller, size_t drive_position);
