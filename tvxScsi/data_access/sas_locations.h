// The enclosure side of the topology scan: the storage boxes reached
// through a controller (an enclosure services target on a phy, or behind an
// expander's virtual phy), the bays their SES pages map to drives, the
// non-disk end devices (tape and similar), and every drive's location text
// with the identity of the box it sits in.
#pragma once

#include <cstdint>
#include <span>

#include "tvxScsi/data_access/csmi.h"
#include "tvxScsi/data_access/sas_records.h"

// The enclosure services target of `entry`, found on `path`: its box is
// created when first found, its identity refreshed, and (unless it is one
// of the maker's storage arrays) its SES pages read: each drive of a bay
// is then reached on the path (kBoxParentKey + box number, bay).
void sas_scan_box(SasController& controller, const CsmiPhyEntry& entry, SasPath path);
// A non-disk end device on `path`, with its standard INQUIRY data.
void sas_record_other_device(SasController& controller, const CsmiPhyEntry& entry, SasPath path,
                             std::span<const uint8_t> inquiry);
// After the scan: an other device not found shows failed for this scan and
// is dropped (with a log line) when the next one misses it too.
void sas_mark_missing_devices(SasController& controller);
// After the scan: boxes not seen in it are dropped (the maker's storage
// arrays after their second miss) and every drive found gets its location
// text from the facts of this scan; a drive shown missing keeps its last
// place, text and box identity together.
void sas_build_locations(SasController& controller);

// ---- rules without I/O -------------------------------------------------------------

// The controller's port text of a phy for model codes 3 to 8 ("??" when
// the model has no such port); nullptr for the other models.
const char* sas_port_table_text(uint8_t model_code, uint32_t phy);
// The connector name of a phy from a GET_CONNECTOR_INFO answer, trailing
// blanks removed; false for a phy the answer holds no entry for.
bool sas_connector_name(const CsmiConnectorInfoBuffer& info, uint32_t phy, char (&name)[5]);
// Whether a product identification is one of the maker's storage arrays,
// whose boxes are not read through SES.
bool sas_is_storage_array(std::span<const uint8_t> product);
