#include "tvxiScsi/tvxiScsiPortalAttributesTable.h"

#include <iterator>

#include "common/enterprise.h"
#include "common/table_load.h"
#include "common/text_field.h"
#include "tvxiScsi/iscsi_table_load.h"

namespace {

using Entry = tvxiScsiPortalAttributesEntry;

const oid tvxiScsiPortalAttributesTable_oid[] = {TVX_ENTERPRISE_OID, 169, 2, 3, 1};
const u_char kIndexTypes[] = {ASN_UNSIGNED, ASN_UNSIGNED};

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_GAUGE, Entry, hbaIndex),
    TABLE_INTEGER_COLUMN(2, ASN_GAUGE, Entry, portalIndex),
    constant_integer_column(3, ASN_INTEGER, 1),
    constant_text_column(4, ""),
    TABLE_INTEGER_COLUMN(5, ASN_INTEGER, Entry, addressType),
    TABLE_TEXT_COLUMN(6, Entry, address),
    constant_integer_column(7, ASN_INTEGER, 6),
    constant_integer_column(8, ASN_INTEGER, 0),
    constant_integer_column(9, ASN_INTEGER, 0),
    constant_integer_column(10, ASN_INTEGER, 0),
    constant_integer_column(11, ASN_INTEGER, 3),
    constant_integer_column(12, ASN_INTEGER, 3),
    constant_integer_column(13, ASN_INTEGER, 2),
};
static_assert(std::size(kColumns) == 13);

constexpr IscsiLoadMessages kMessages = {
    "iscsi: iscsiPortal:container:load: iScsiInitialized Not Set.  Nothing to do.\n",
    "iscsi: iscsiPortal:container:load: lock_iscsi_mutex() returned ERROR.\n",
};

void fill_portal_rows(netsnmp_container* container, const IscsiTables& tables)
{
    TableLoad<Entry> load(container, tvxiScsiPortalAttributesTable_definition);
    for (int i = 0; i < tables.portalCount; ++i) {
        const IscsiPortalRecord& portal = tables.portals[i];
        const auto hba = static_cast<oid>(portal.hbaIndex);
        const auto position = static_cast<oid>(portal.portalIndex);
        agent_debug_log("iscsiPortal:container:load: Looking for hbaIndex [%d] portal Index [%d]...\n",
                        portal.hbaIndex, portal.portalIndex);
        load.row({hba, position},
                 [&] {
                     return created_or_logged(
                         tvxiScsiPortalAttributesTable_createEntry(container, hba, position));
                 },
                 [&](Entry& row) { fill_iscsi_portal_entry(&row, portal); });
    }
}

}  // namespace

const TableDefinition tvxiScsiPortalAttributesTable_definition = {
    .name = "tvxiScsiPortalAttributesTable",
    .table_oid = tvxiScsiPortalAttributesTable_oid,
    .table_oid_length = OID_LENGTH(tvxiScsiPortalAttributesTable_oid),
    .index_types = kIndexTypes,
    .index_count = std::size(kIndexTypes),
    .max_column = 13,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 120,
    .cache_flags = kCacheRowsSurviveLoads,
    .handler = tvxiScsiPortalAttributesTable_handler,
    .cache_load = tvxiScsiPortalAttributesTable_cache_load,
    .cache_free = tvxiScsiPortalAttributesTable_cache_free,
    .container_load = netsnmp_arch_iscsiPortal_container_load,
    .accepts_set = true,
};

tvxiScsiPortalAttributesEntry* tvxiScsiPortalAttributesTable_createEntry(
    netsnmp_container* /*container*/, oid hbaIndex, oid portalIndex)
{
    auto* entry = allocate_row_entry<Entry>();
    if (entry) {
        set_row_index(entry->row, {hbaIndex, portalIndex});
        entry->hbaIndex = static_cast<int64_t>(hbaIndex);
        entry->portalIndex = static_cast<int64_t>(portalIndex);
    }
    return entry;
}

void fill_iscsi_portal_entry(tvxiScsiPortalAttributesEntry* entry, const IscsiPortalRecord& portal)
{
    copy_text_field(entry->address, sizeof(entry->address), portal.address,
                    sizeof(portal.address));
    entry->addressType = portal.addressType;
}

int netsnmp_arch_iscsiPortal_container_load(netsnmp_container* container)
{
    // Rows stay when the list could not be read or holds nothing.
    if (with_iscsi_tables(kMessages, [&](const IscsiTables& tables) {
            fill_portal_rows(container, tables);
        }))
        agent_debug_log("iscsiPortal:container:load: loaded [%d] iscsi Portal entries\n",
                        iscsi_container_size(container));
    return 0;
}

void initialize_table_tvxiScsiPortalAttributesTable()
{
    agent_debug_log("iscsi: initializing table tvxiScsiPortalAttributesTable\n");
    register_container_table(tvxiScsiPortalAttributesTable_definition);
}

TABLE_RECIPE_FUNCTIONS(tvxiScsiPortalAttributesTable)
