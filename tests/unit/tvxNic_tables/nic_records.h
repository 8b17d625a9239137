// Small NIC store records for the table and trap tests: an adapter as the
// store's rebuild leaves it, with only what a case changes set by hand.
#pragma once

#include <string>
#include <vector>

#include "tvxNic/data_access/tvxnic.h"

// Link states of an adapter after the rebuild's evaluation.
enum class Link { Up, Lost, NeverUp };

IfPhys make_adapter(int ifIndex, const std::string& name, uint32_t speed_mbps, Link link);
IfLog make_logical(const IfPhys& phys, const std::string& ipv4, const std::string& ipv6);

// A store over the caller's arrays (they must outlive it).
NicMibVars make_store(std::vector<IfPhys>& phys, std::vector<IfLog>& log);
