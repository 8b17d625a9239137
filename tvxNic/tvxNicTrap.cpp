#include "tvxNic/tvxNicTrap.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/condition.h"
#include "common/enterprise.h"
#include "common/text_field.h"
#include "common/text_scan.h"
#include "common/trap.h"
#include "main/logging.h"
#include "platform/smbios.h"
#include "tvxNic/tvxNicIfPhysAdapterTable.h"

namespace {

using AdapterRow = tvxNicIfPhysAdapterEntry;

// Beside the adapter's row, the bindings read the store: the adapter's PCI
// address and the VMkernel interface that uses it.
struct LinkTrapSource {
    const NicMibVars& store;
    int position;  // 0-based
};

const LinkTrapSource& source_of(const void* source)
{
    return *static_cast<const LinkTrapSource*>(source);
}

constexpr oid kServerSystemId[] = {TVX_ENTERPRISE_OID, 2, 2, 4, 17, 0};
constexpr oid kPciSlotDescription[] = {TVX_ENTERPRISE_OID, 1, 2, 13, 1, 1, 5};
constexpr oid kIpAdEntAddr[] = {1, 3, 6, 1, 2, 1, 4, 20, 1, 1};
constexpr oid kLogMapIPv6Address[] = {TVX_ENTERPRISE_OID, 18, 2, 2, 1, 1, 20};

constexpr unsigned kAdapterSlotColumn = 5;
constexpr unsigned kAdapterPortColumn = 10;
constexpr unsigned kAdapterStateColumn = 14;
constexpr unsigned kAdapterPartNumberColumn = 32;

constexpr size_t kServerSystemIdWidth = 22;
constexpr size_t kTrapAddressWidth = 40;
constexpr char kNoAddress[] = "0.0.0.0";

void set_text(netsnmp_variable_list* var, std::string_view text)
{
    snmp_set_var_typed_value(var, ASN_OCTET_STR, reinterpret_cast<const u_char*>(text.data()),
                             text.size());
}

std::string_view cut_text(const char* field, size_t size, size_t width)
{
    std::string_view text(field, strnlen(field, size));
    return text.substr(0, width);
}

// The server system ID of the first SMBIOS record that carries one.
void serve_server_system_id(netsnmp_variable_list* var, const void*, const void*)
{
    char id[kServerSystemIdWidth + 1] = "";
    SERVER_SYSTEM_ID* records = nullptr;
    int count = 0;
    if (getSmBiosRecordsByType(SERVER_SYSTEM_ID::kType, &records, &count) == 0 && count > 0)
        copy_text_field(id, sizeof(id), records[0].serverSystemIdStr,
                        sizeof(records[0].serverSystemIdStr));
    free(records);
    set_text(var, id);
}

// The adapter's model, named as the PCI slot description of its function.
void serve_model(netsnmp_variable_list* var, const void* row, const void*)
{
    const auto& adapter = *static_cast<const AdapterRow*>(row);
    set_text(var, cut_text(adapter.model, sizeof(adapter.model), sizeof(adapter.model)));
}

size_t bus_devfn_instance(oid* parts, size_t room, const void*, const void* source)
{
    const LinkTrapSource& trap = source_of(source);
    if (room < 2)
        return 0;
    const IfPhys& phys = trap.store.phys[trap.position];
    parts[0] = static_cast<uint32_t>(phys.bus);
    parts[1] = static_cast<uint32_t>(phys.devfn);
    return 2;
}

// The logical record that maps this adapter, or nullptr.
const IfLog* logical_record_for(const LinkTrapSource& trap)
{
    const auto adapter_number = static_cast<uint8_t>(trap.position + 1);
    for (int i = 0; i < trap.store.logCount; ++i)
        if (trap.store.log[i].MapPhysicalAdapters[0] == adapter_number)
            return &trap.store.log[i];
    return nullptr;
}

// The interface's address texts, "0.0.0.0" for one it lacks.
std::string_view ipv4_text(const LinkTrapSource& trap)
{
    const IfLog* log = logical_record_for(trap);
    const auto text = log ? cut_text(log->ipv4Address, sizeof(log->ipv4Address), kTrapAddressWidth)
                          : std::string_view();
    return text.empty() ? kNoAddress : text;
}

std::string_view ipv6_text(const LinkTrapSource& trap)
{
    const IfLog* log = logical_record_for(trap);
    const auto text = log ? cut_text(log->ipv6Address, sizeof(log->ipv6Address), kTrapAddressWidth)
                          : std::string_view();
    return text.empty() ? kNoAddress : text;
}

// A dotted address text as four numbers; a part that is missing reads 0.
void read_address_parts(std::string_view text, oid (&parts)[4])
{
    for (oid& part : parts) {
        int64_t value = 0;
        if (scan_decimal(text, &value) && value >= 0 && value <= 255)
            part = static_cast<oid>(value);
        else
            part = 0;
        if (!text.empty() && text.front() == '.')
            text.remove_prefix(1);
        else
            text = {};
    }
}

size_t ipv4_instance(oid* parts, size_t room, const void*, const void* source)
{
    oid address[4];
    read_address_parts(ipv4_text(source_of(source)), address);
    if (room < 4)
        return 0;
    memcpy(parts, address, sizeof(address));
    return 4;
}

void serve_ipv4_address(netsnmp_variable_list* var, const void*, const void* source)
{
    oid address[4];
    read_address_parts(ipv4_text(source_of(source)), address);
    unsigned char octets[4];
    for (size_t i = 0; i < 4; ++i)
        octets[i] = static_cast<unsigned char>(address[i]);
    snmp_set_var_typed_value(var, ASN_IPADDRESS, octets, sizeof(octets));
}

size_t adapter_number_instance(oid* parts, size_t room, const void*, const void* source)
{
    if (room < 1)
        return 0;
    parts[0] = static_cast<oid>(source_of(source).position + 1);
    return 1;
}

void serve_ipv6_address(netsnmp_variable_list* var, const void*, const void* source)
{
    set_text(var, ipv6_text(source_of(source)));
}

constexpr TrapBinding kLinkTrapBindings[] = {
    row_column_binding(kAdapterSlotColumn),
    row_column_binding(kAdapterPortColumn),
    object_binding(kServerSystemId, ASN_OCTET_STR, serve_server_system_id),
    row_column_binding(kAdapterStateColumn),
    object_binding(kPciSlotDescription, ASN_OCTET_STR, serve_model, bus_devfn_instance),
    row_column_binding(kAdapterPartNumberColumn),
    object_binding(kIpAdEntAddr, ASN_IPADDRESS, serve_ipv4_address, ipv4_instance),
    object_binding(kLogMapIPv6Address, ASN_OCTET_STR, serve_ipv6_address,
                   adapter_number_instance),
};

int trap_for(const NicLinkEvent& event)
{
    return event.linkStatus == kLinkUp ? kTvxNicTrapConnectivityRestored
                                       : kTvxNicTrapConnectivityLost;
}

}  // namespace

netsnmp_variable_list* build_tvxnic_trap_varbinds(int trap_number, const NicMibVars& store,
                                                  int physNicIndex)
{
    // The adapter's row as its table serves it, numbered by its position.
    AdapterRow row{};
    set_row_index(row.row, {static_cast<oid>(physNicIndex + 1)});
    fill_ifphys_entry(&row, store.phys[physNicIndex]);
    const int condition = trap_number == kTvxNicTrapConnectivityRestored ? TVX_CONDITION_OK
                                                                         : TVX_CONDITION_FAILED;
    const LinkTrapSource source{store, physNicIndex};
    return row_trap_varbinds(condition, tvxNicIfPhysAdapterTable_definition, &row,
                             kLinkTrapBindings, &source);
}

TvxNicTrap prepare_tvxnic_trap(const NicMibVars& store, const NicLinkEvent& event)
{
    TvxNicTrap trap{trap_for(event), event.position, nullptr};
    if (event.position < 0 || event.position >= store.physCount)
        return trap;
    const char* name = store.phys[event.position].InterfaceName;
    if (trap.trap_number == kTvxNicTrapConnectivityRestored)
        agent_debug_log("tvxNic: Sending Connectivity Restored Trap [18011] for %s\n", name);
    else
        agent_debug_log("tvxNic: Sending Connectivity Lost Trap [18012] for %s\n", name);
    trap.varbinds = build_tvxnic_trap_varbinds(trap.trap_number, store, event.position);
    return trap;
}

int send_tvxnic_trap(TvxNicTrap& trap)
{
    agent_debug_log("tvxNic: send_tvxnic_trap(): physNicIndex [%d]\n", trap.physNicIndex);
    if (trap.physNicIndex < 0)
        agent_debug_log("tvxNic: send_tvxnic_trap(): physNicIndex is < 0!!!\n");
    if (!trap.varbinds)
        return 1;
    agent_debug_log("tvxNic: calling netsnmp_send_trap...\n");
    send_tvx_trap(trap.trap_number, std::exchange(trap.varbinds, nullptr));
    agent_debug_log("tvxNic: returned from netsnmp_send_trap; call snmp_free_varbind()....\n");
    return 0;
}
