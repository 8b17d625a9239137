#include "tvxFca/data_access/fc_link_state.h"

#include "tvxFca/data_access/snia_hbaapi.h"

#include "common/text_scan.h"

bool is_os_fc_link_line(std::string_view line)
{
    return line.find("fc") != std::string_view::npos;
}

bool read_os_fc_link_line(std::string_view line, OsFcLink* link)
{
    *link = OsFcLink{};
    link->adapter = next_word(line);
    link->driver = next_word(line);
    link->link_state = next_word(line);
    link->uid = next_word(line);
    if (link->uid.empty())
        return false;
    const size_t colon = link->uid.find(':');
    if (colon != std::string_view::npos)
        link->wwn_key = link->uid.substr(colon + 1, kOsFcWwnKeyMax);
    return true;
}

bool os_fc_link_is_up(std::string_view link_state)
{
    return std::string_view("link-up").find(link_state) != std::string_view::npos;
}

bool os_fc_link_matches(const OsFcLink& link, std::string_view driver_name,
                        std::string_view port_wwn_text)
{
    return !link.wwn_key.empty() && link.driver.find(driver_name) != std::string_view::npos &&
           port_wwn_text.find(link.wwn_key) != std::string_view::npos;
}

uint32_t os_fc_corrected_port_state(uint32_t port_state, bool link_up)
{
    if (port_state < HBA_PORTSTATE_UNKNOWN || port_state > HBA_PORTSTATE_LOOPBACK)
        return link_up ? HBA_PORTSTATE_ONLINE : HBA_PORTSTATE_LINKDOWN;
    if (port_state == HBA_PORTSTATE_ONLINE && !link_up)
        return HBA_PORTSTATE_LINKDOWN;
    return port_state;
}
