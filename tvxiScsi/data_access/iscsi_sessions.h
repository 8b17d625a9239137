// The blocks of "localcli iscsi session list" and "localcli iscsi session
// connection list": a title line, then one "Key: value" line per attribute
// in ESXi's fixed order, blocks apart by a blank line.
//
//     vmhba64,iqn.2010-06.com.purestorage:flasharray.1,00023d000001
//        Adapter: vmhba64
//        Target: iqn.2010-06.com.purestorage:flasharray.1
//        ISID: 00023d000001
//        ... (sixteen lines after "Adapter:" for a session, Target to TSIH;
//        eighteen for a connection, Target to State)
//
// A block starts at its "Adapter:" line; its values are the lines after it
// by position. It ends early at a line that is not indented (the next
// title, the blank line) or at the next "Adapter:" line, so a short block
// never takes the next block's lines as its own.
#pragma once

#include "tvxiScsi/data_access/iscsi_records.h"
#include "tvxiScsi/data_access/iscsi_text.h"

inline constexpr int kIscsiSessionValueLines = 16;
inline constexpr int kIscsiConnectionValueLines = 18;

// Up to `room` blocks into the records (adapter name and values; the
// indexes are the store's); returns how many were read.
int parse_iscsi_session_blocks(const ListingLines& lines, IscsiSessionRecord* sessions,
                               int room);
int parse_iscsi_connection_blocks(const ListingLines& lines, IscsiConnectionRecord* connections,
                                  int room);
