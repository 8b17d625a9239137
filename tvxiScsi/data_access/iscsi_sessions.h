// The blocks of "localcli iscsi session list" and "localcli iscsi session
// connection list": a title line, then one "Key: value" line per attribute,
// blocks apart by a blank line.
//
//     vmhba64,iqn.2010-06.com.purestorage:flasharray.1,00023d000001
//        Adapter: vmhba64
//        Target: iqn.2010-06.com.purestorage:flasharray.1
//        ISID: 00023d000001
//        ... (Target to TSIH for a session; Target to State for a connection)
//
// ESXi indents the key lines, but copies of these listings often lose the
// indentation, and keys are read wherever they stand in their block. A
// block is a run of key lines (a first word ending in ":"); it ends at a
// line that is none (the blank line, the next title) or at a key it already
// has, so blocks whose blank lines and titles were lost still come apart.
// The first line of a key in a block counts.
//
// Every key a row serves is required: a block that lacks one, or whose
// value cannot be read (an empty text, a number that is none), gives no
// record and is reported as skipped, rather than serving values that were
// never listed.
#pragma once

#include <string>
#include <vector>

#include "tvxiScsi/data_access/iscsi_records.h"
#include "tvxiScsi/data_access/iscsi_text.h"

// A block left out: the key it lacked and what it names ("adapter,target,
// ISID" for a session, ",CID" added for a connection, from the keys it has).
struct IscsiSkippedBlock {
    std::string missing_key;  // "ISID:"
    std::string names;
};

// Up to `room` complete blocks into the records (adapter name and values;
// the indexes are the store's); returns how many were read. Blocks left out
// are added to `skipped` when given.
int parse_iscsi_session_blocks(const ListingLines& lines, IscsiSessionRecord* sessions, int room,
                               std::vector<IscsiSkippedBlock>* skipped = nullptr);
int parse_iscsi_connection_blocks(const ListingLines& lines, IscsiConnectionRecord* connections,
                                  int room, std::vector<IscsiSkippedBlock>* skipped = nullptr);
