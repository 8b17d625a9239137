// The walk behind a controller's expanders: every phy of every expander
// through SMP DISCOVER, the drives and other end devices attached to them,
// expanders behind expanders, and the enclosure services target on an
// expander's virtual phy.
#pragma once

#include "tvxScsi/data_access/sas_records.h"

// Walks every expander found in this scan (on a controller phy, or by the
// walk itself behind another), then drops the ones no longer found.
void sas_walk_expanders(SasController& controller);
