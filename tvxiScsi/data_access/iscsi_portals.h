// The line rule of "localcli iscsi adapter target portal list":
//
//     Adapter  Target                                    IP             Port  Tpgt
//     -------  ----------------------------------------  -------------  ----  ----
//     vmhba64  iqn.2010-06.com.purestorage:flasharray.1  192.168.50.10  3260     1
#pragma once

#include <string_view>

#include "tvxiScsi/data_access/iscsi_records.h"

// Adapter, target, address, port and tag into `portal`; false, for a line
// that is no portal, unless all five are there.
bool parse_iscsi_portal_line(std::string_view line, IscsiPortalRecord* portal);
