#include "tvxNic/tvxNicTrap.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/condition.h"
#include "common/enterprise.h"
#include "common/text_field.h"
#include "common/text_scan.h"
#include "common/trap.h"
#include "main/logging.h"
#include "platform/smbios.h"
#include "tvxNic/data_access/tvxnic.h"

namespace {

constexpr oid kAdapterEntry[] = {TVX_ENTERPRISE_OID, 18, 2, 3, 1, 1};
constexpr oid kLogMapEntry[] = {TVX_ENTERPRISE_OID, 18, 2, 2, 1, 1};
constexpr oid kServerSystemId[] = {TVX_ENTERPRISE_OID, 2, 2, 4, 17, 0};
constexpr oid kPciSlotDescription[] = {TVX_ENTERPRISE_OID, 1, 2, 13, 1, 1, 5};
constexpr oid kIpAdEntAddr[] = {1, 3, 6, 1, 2, 1, 4, 20, 1, 1};

constexpr oid kAdapterSlotColumn = 5;
constexpr oid kAdapterPortColumn = 10;
constexpr oid kAdapterStateColumn = 14;
constexpr oid kAdapterPartNumberColumn = 32;
constexpr oid kLogMapIPv6AddressColumn = 20;

constexpr size_t kServerSystemIdWidth = 22;
constexpr size_t kTrapTextWidth = 255;
constexpr size_t kTrapAddressWidth = 40;
constexpr char kNoAddress[] = "0.0.0.0";

// An OID of up to MAX_OID_LEN sub-identifiers, built from a prefix and
// instance parts.
struct TrapOid {
    oid subids[MAX_OID_LEN];
    size_t length = 0;

    template <size_t N>
    explicit TrapOid(const oid (&prefix)[N])
    {
        static_assert(N < MAX_OID_LEN - 6);
        memcpy(subids, prefix, sizeof(prefix));
        length = N;
    }
    TrapOid& then(oid part)
    {
        if (length < MAX_OID_LEN)
            subids[length++] = part;
        return *this;
    }
};

void add_integer(netsnmp_variable_list** list, const TrapOid& name, long value)
{
    snmp_varlist_add_variable(list, name.subids, name.length, ASN_INTEGER, &value, sizeof(value));
}

void add_text(netsnmp_variable_list** list, const TrapOid& name, std::string_view text)
{
    snmp_varlist_add_variable(list, name.subids, name.length, ASN_OCTET_STR, text.data(),
                              text.size());
}

std::string_view cut_text(const char* field, size_t size, size_t width)
{
    std::string_view text(field, strnlen(field, size));
    return text.substr(0, width);
}

// The server system ID of the first SMBIOS record that carries one.
void read_server_system_id(char (&id)[kServerSystemIdWidth + 1])
{
    id[0] = '\0';
    SERVER_SYSTEM_ID* records = nullptr;
    int count = 0;
    if (getSmBiosRecordsByType(SERVER_SYSTEM_ID::kType, &records, &count) == 0 && count > 0)
        copy_text_field(id, sizeof(id), records[0].serverSystemIdStr,
                        sizeof(records[0].serverSystemIdStr));
    free(records);
}

// The logical record that maps this adapter, or nullptr.
const IfLog* logical_record_for(const NicMibVars& store, int adapter_number)
{
    for (int i = 0; i < store.logCount; ++i)
        if (store.log[i].MapPhysicalAdapters[0] == static_cast<uint8_t>(adapter_number))
            return &store.log[i];
    return nullptr;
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

}  // namespace

netsnmp_variable_list* build_tvxnic_trap_varbinds(int trap_number, const NicMibVars& store,
                                                  int physNicIndex)
{
    const IfPhys& phys = store.phys[physNicIndex];
    const oid n = static_cast<oid>(physNicIndex + 1);
    const bool restored = trap_number == kTvxNicTrapConnectivityRestored;
    const int condition = restored ? TVX_CONDITION_OK : TVX_CONDITION_FAILED;

    char server_system_id[kServerSystemIdWidth + 1];
    read_server_system_id(server_system_id);

    std::string_view ipv4 = kNoAddress;
    std::string_view ipv6 = kNoAddress;
    if (const IfLog* log = logical_record_for(store, static_cast<int>(n))) {
        const auto v4 = cut_text(log->ipv4Address, sizeof(log->ipv4Address), kTrapAddressWidth);
        const auto v6 = cut_text(log->ipv6Address, sizeof(log->ipv6Address), kTrapAddressWidth);
        if (!v4.empty())
            ipv4 = v4;
        if (!v6.empty())
            ipv6 = v6;
    }
    oid address[4];
    read_address_parts(ipv4, address);
    unsigned char address_octets[4];
    for (size_t i = 0; i < 4; ++i)
        address_octets[i] = static_cast<unsigned char>(address[i]);

    netsnmp_variable_list* list = start_trap_varbinds(condition);
    add_integer(&list, TrapOid(kAdapterEntry).then(kAdapterSlotColumn).then(n), phys.slot);
    add_integer(&list, TrapOid(kAdapterEntry).then(kAdapterPortColumn).then(n), phys.port);
    add_text(&list, TrapOid(kServerSystemId), server_system_id);
    add_integer(&list, TrapOid(kAdapterEntry).then(kAdapterStateColumn).then(n), condition);
    add_text(&list,
             TrapOid(kPciSlotDescription)
                 .then(static_cast<uint32_t>(phys.bus))
                 .then(static_cast<uint32_t>(phys.devfn)),
             cut_text(phys.productName, sizeof(phys.productName), kTrapTextWidth));
    add_text(&list, TrapOid(kAdapterEntry).then(kAdapterPartNumberColumn).then(n),
             cut_text(phys.partNumber, sizeof(phys.partNumber), kTrapTextWidth));
    TrapOid ip_name(kIpAdEntAddr);
    for (oid part : address)
        ip_name.then(part);
    snmp_varlist_add_variable(&list, ip_name.subids, ip_name.length, ASN_IPADDRESS,
                              address_octets, sizeof(address_octets));
    add_text(&list, TrapOid(kLogMapEntry).then(kLogMapIPv6AddressColumn).then(n), ipv6);
    return list;
}

int send_tvxnic_trap(int trap_number, int physNicIndex)
{
    if (trap_number != kTvxNicTrapConnectivityRestored &&
        trap_number != kTvxNicTrapConnectivityLost)
        return 0;
    agent_debug_log("tvxNic: send_tvxnic_trap(): physNicIndex [%d]\n", physNicIndex);
    if (physNicIndex < 0) {
        agent_debug_log("tvxNic: send_tvxnic_trap(): physNicIndex is < 0!!!\n");
        return 1;
    }
    // Called from inside the store's rebuild: the store as it stands.
    const NicMibVars& store = *nic_store();
    if (physNicIndex >= store.physCount)
        return 1;

    netsnmp_variable_list* list = build_tvxnic_trap_varbinds(trap_number, store, physNicIndex);
    agent_debug_log("tvxNic: calling netsnmp_send_trap...\n");
    send_tvx_trap(trap_number, list);
    agent_debug_log("tvxNic: returned from netsnmp_send_trap; call snmp_free_varbind()....\n");
    return 0;
}
