// The line rules of "localcli iscsi adapter list" and "localcli iscsi
// adapter get -A <name>".
//
//     Adapter  Driver     State   UID            Description
//     -------  ---------  ------  -------------  ----------------------
//     vmhba64  iscsi_vmk  online  iscsi.vmhba64  iSCSI Software Adapter
//
//     vmhba64
//        Name: iqn.1998-01.com.vmware:esx01-4f3a2b1c
//        Alias:
//        Vendor: VMware
//        ... eight lines (Model to Driver Name) ...
//        Driver Version:
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tvxiScsi/data_access/iscsi_records.h"
#include "tvxiScsi/data_access/iscsi_text.h"

// The adapter and portal lists are tables with a heading and a rule line:
// their "| wc -l" count less those two (0 when nothing is left).
int iscsi_count_from_line_count(int64_t lines);

// Where the "Description" column starts in the adapter list's heading;
// npos when the heading has none.
size_t iscsi_description_column(std::string_view heading);

struct IscsiAdapterLine {
    std::string_view name;
    std::string_view driver;
    std::string_view link;
    std::string_view uid;
    std::string_view description;  // from the description column to the end of the line
};
// One adapter line; false for a line without a name. A line that ends
// before the description column has no description.
bool parse_iscsi_adapter_line(std::string_view line, size_t description_column,
                              IscsiAdapterLine* adapter);

// Fills the adapter's row from the line, the first time it is seen.
void fill_iscsi_hba(IscsiHbaRecord* hba, int hba_index, const IscsiAdapterLine& adapter);
// 1 when the adapter's state says it is online.
uint8_t iscsi_link_online(std::string_view link);

// The vendor and driver version of adapter `hba->name` from its details:
// after the line that is the adapter's name, the third line is "Vendor:"
// and the twelfth "Driver Version:". A line with another key, or without
// its colon, leaves the field as it was.
void parse_iscsi_adapter_details(const ListingLines& lines, IscsiHbaRecord* hba);
