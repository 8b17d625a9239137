// The "localcli iscsi" listings: the adapter list's lines and description
// column, an adapter's details, portal lines, and session and connection
// blocks, all on the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/text_field.h"
#include "common/text_scan.h"
#include "tvxiScsi/data_access/iscsi_adapters.h"
#include "tvxiScsi/data_access/iscsi_portals.h"
#include "tvxiScsi/data_access/iscsi_sessions.h"

namespace {

constexpr int kRoom = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const ListingLines lines =
        listing_lines_of(std::string_view(reinterpret_cast<const char*>(input), size));
    if (lines.empty())
        return 0;

    const size_t column = iscsi_description_column(lines[0]);
    IscsiHbaRecord hba{};
    int position = 0;
    for (const std::string& line : lines) {
        IscsiAdapterLine adapter;
        if (parse_iscsi_adapter_line(line, column, &adapter))
            fill_iscsi_hba(&hba, ++position, adapter);
        IscsiPortalRecord portal{};
        parse_iscsi_portal_line(line, &portal);
    }
    std::string_view first = lines[0];
    copy_text_field(hba.name, next_word(first));
    parse_iscsi_adapter_details(lines, &hba);

    IscsiSessionRecord sessions[kRoom]{};
    parse_iscsi_session_blocks(lines, sessions, kRoom);
    IscsiConnectionRecord connections[kRoom]{};
    parse_iscsi_connection_blocks(lines, connections, kRoom);
    return 0;
}
