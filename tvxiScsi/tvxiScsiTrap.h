// The connection traps: 169001 when a connection appears beside known ones,
// 169002 when a known connection is gone. Each names the connection's
// adapter by its description, as column 2 of the adapter's row in
// tvxiScsiInstanceAttributesTable.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <vector>

inline constexpr long kIscsiConnectionAddedTrap = 169001;
inline constexpr long kIscsiConnectionRemovedTrap = 169002;

// A trap to send about a connection of adapter `hbaIndex`.
struct IscsiConnectionTrap {
    long trapNumber;
    int hbaIndex;
};

// sysName.0; tvxHoTrapFlags.0, 4 for a connection added, 16 for one gone;
// tvxiScsiInstDescr.<hbaIndex> with the adapter's description. The store
// is locked by the caller.
netsnmp_variable_list* build_iscsi_connection_trap_varbinds(const IscsiConnectionTrap& trap);

// The traps of one load, in order, after the group's condition: failed
// when a connection is gone, whatever else came, ok when connections were
// only added; unchanged when there is nothing to send. Each trap is
// followed by its blocking event pass. The caller holds the store's lock,
// so a table load started in that pass is skipped rather than waiting for
// it.
void send_iscsi_connection_traps(const std::vector<IscsiConnectionTrap>& traps);
