#include "tvxiScsi/tvxiScsiTrap.h"

#include <cstring>

#include "common/condition.h"
#include "common/enterprise.h"
#include "common/mib_group.h"
#include "common/trap.h"
#include "main/logging.h"
#include "tvxiScsi/data_access/iscsi_data.h"
#include "tvxiScsi/tvxiScsi.h"
#include "tvxiScsi/tvxiScsiConnectionAttributesTable.h"
#include "tvxiScsi/tvxiScsiInstanceAttributesTable.h"

namespace {

// tvxiScsiInstDescr, up to its instance.
constexpr oid kInstDescr[] = {TVX_ENTERPRISE_OID, 169, 2, 2, 1, 1, kIscsiInstDescrColumn};

const IscsiConnectionTrap& trap_of(const void* source)
{
    return *static_cast<const IscsiConnectionTrap*>(source);
}

size_t adapter_instance(oid* parts, size_t room, const void*, const void* source)
{
    if (room < 1)
        return 0;
    parts[0] = static_cast<oid>(static_cast<uint32_t>(trap_of(source).hbaIndex));
    return 1;
}

void serve_adapter_description(netsnmp_variable_list* var, const void*, const void* source)
{
    char description[kIscsiTextSize];
    iscsi_hba_description(trap_of(source).hbaIndex, description, sizeof(description));
    snmp_set_var_typed_value(var, ASN_OCTET_STR, reinterpret_cast<const u_char*>(description),
                             strlen(description));
}

constexpr TrapBinding kConnectionTrapBindings[] = {
    object_binding(kInstDescr, ASN_OCTET_STR, serve_adapter_description, adapter_instance),
};

bool is_added(const IscsiConnectionTrap& trap)
{
    return trap.trapNumber == kIscsiConnectionAddedTrap;
}

}  // namespace

netsnmp_variable_list* build_iscsi_connection_trap_varbinds(const IscsiConnectionTrap& trap)
{
    // The flags of a new connection read 4: receivers know the trap by it.
    const int flags_condition = is_added(trap) ? TVX_CONDITION_OTHER : TVX_CONDITION_FAILED;
    return row_trap_varbinds(flags_condition, tvxiScsiConnectionAttributesTable_definition,
                             nullptr, kConnectionTrapBindings, &trap);
}

void send_iscsi_connection_traps(const std::vector<IscsiConnectionTrap>& traps)
{
    if (traps.empty())
        return;
    bool any_gone = false;
    for (const IscsiConnectionTrap& trap : traps)
        any_gone = any_gone || !is_added(trap);
    set_mib_group_condition(tvxiScsi_group, any_gone ? TVX_CONDITION_FAILED : TVX_CONDITION_OK);
    for (const IscsiConnectionTrap& trap : traps) {
        agent_debug_log("iscsi: trap = %ld\n", trap.trapNumber);
        send_tvx_trap(trap.trapNumber, build_iscsi_connection_trap_varbinds(trap));
        agent_debug_log("iscsi:netlink: Free varbind list...\n");
    }
}
