#include "tvxiScsi/data_access/iscsi_portals.h"

#include "common/text_field.h"
#include "common/text_scan.h"
#include "tvxiScsi/data_access/iscsi_text.h"

bool parse_iscsi_portal_line(std::string_view line, IscsiPortalRecord* portal)
{
    const std::string_view adapter = next_word(line);
    const std::string_view target = next_word(line);
    const std::string_view address = next_word(line);
    int32_t port = 0, tpgt = 0;
    if (address.empty() || !scan_int32(line, &port) || !scan_int32(line, &tpgt))
        return false;
    copy_text_field(portal->hbaName, adapter);
    copy_text_field(portal->target, target);
    copy_text_field(portal->address, address);
    portal->addressType = iscsi_address_type(address);
    portal->port = port;
    portal->tpgt = tpgt;
    return true;
}
