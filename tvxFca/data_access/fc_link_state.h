// The link state ESXi reports for its FC ports (the lines of "localcli
// storage core adapter list" that mention "fc"), which corrects the port
// state a vendor library reports. A line's first four words are read: adapter
// name, driver, link state and UID ("fc.<node WWN>:<port WWN>"); the
// Capabilities and Description columns after them are not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr size_t kOsFcWwnKeyMax = 127;

struct OsFcLink {
    std::string_view adapter;
    std::string_view driver;
    std::string_view link_state;
    std::string_view uid;
    std::string_view wwn_key;  // the UID after its first ":" (at most 127 characters); "" without one
};

// A line of the adapter list that may be an FC port's: it mentions "fc".
bool is_os_fc_link_line(std::string_view line);

// False for a line with fewer than four words.
bool read_os_fc_link_line(std::string_view line, OsFcLink* link);

// True when the link-state word is part of "link-up".
bool os_fc_link_is_up(std::string_view link_state);

// True when a port's driver name and port WWN text match the line: the
// driver name occurs in the line's driver word and the WWN text holds the
// line's WWN key. An empty key matches no port.
bool os_fc_link_matches(const OsFcLink& link, std::string_view driver_name,
                        std::string_view port_wwn_text);

// The port state after the correction: a state the standard does not know
// (outside 1..8) becomes online when the link is up and link down when it is
// not; an online port whose link is not up is link down; others stay.
uint32_t os_fc_corrected_port_state(uint32_t port_state, bool link_up);
