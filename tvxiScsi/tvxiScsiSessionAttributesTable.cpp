#include "tvxiScsi/tvxiScsiSessionAttributesTable.h"

#include <iterator>

#include "common/enterprise.h"
#include "common/table_load.h"
#include "common/text_field.h"
#include "tvxiScsi/iscsi_table_load.h"

namespace {

using Entry = tvxiScsiSessionAttributesEntry;

const oid tvxiScsiSessionAttributesTable_oid[] = {TVX_ENTERPRISE_OID, 169, 2, 11, 1};
const u_char kIndexTypes[] = {ASN_UNSIGNED, ASN_UNSIGNED, ASN_UNSIGNED};

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_GAUGE, Entry, hbaIndex),
    TABLE_INTEGER_COLUMN(2, ASN_GAUGE, Entry, nodeIndex),
    TABLE_INTEGER_COLUMN(3, ASN_GAUGE, Entry, sessionIndex),
    constant_integer_column(4, ASN_INTEGER, 0),
    TABLE_TEXT_COLUMN(5, Entry, hbaName),
    TABLE_TEXT_COLUMN(6, Entry, targetName),
    TABLE_INTEGER_COLUMN(7, ASN_INTEGER, Entry, tsih),
    TABLE_TEXT_COLUMN(8, Entry, isid),
    constant_text_column(9, ""),
    constant_text_column(10, ""),
    TABLE_INTEGER_COLUMN(11, ASN_INTEGER, Entry, initialR2T),
    TABLE_INTEGER_COLUMN(12, ASN_INTEGER, Entry, immediateData),
    constant_integer_column(13, ASN_INTEGER, 0),
    TABLE_INTEGER_COLUMN(14, ASN_INTEGER, Entry, maxOutstandingR2T),
    constant_integer_column(15, ASN_INTEGER, 0),
    TABLE_INTEGER_COLUMN(16, ASN_INTEGER, Entry, maxBurstLength),
    constant_integer_column(17, ASN_GAUGE, 0),
    computed_column(18, ASN_OBJECT_ID, serve_empty_oid),
    TABLE_INTEGER_COLUMN(19, ASN_INTEGER, Entry, dataSequenceInOrder),
    TABLE_INTEGER_COLUMN(20, ASN_INTEGER, Entry, dataPduInOrder),
    TABLE_INTEGER_COLUMN(21, ASN_INTEGER, Entry, errorRecoveryLevel),
};
static_assert(std::size(kColumns) == 21);

constexpr IscsiLoadMessages kMessages = {
    "iscsi: iscsiSession:container:load: iScsiInitialized Not Set.  Nothing to do.\n",
    "iscsi: iscsiSession:container:load: lock_iscsi_mutex() returned ERROR.\n",
};

struct SessionRows {
    netsnmp_container* container;

    void looking_for(const Entry& entry) const
    {
        agent_debug_log("iscsiSession:container:load: Looking for hba [%s] target [%s] ISID [%s]...\n",
                        entry.hbaName, entry.targetName, entry.isid);
    }
    bool same(const Entry& entry, const IscsiSessionRecord& session) const
    {
        return same_key(entry.hbaName, session.hbaName) &&
               same_key(entry.targetName, session.target) && same_key(entry.isid, session.isid);
    }
    RowIndexParts<3> wanted_index(const IscsiSessionRecord& session) const
    {
        return {{static_cast<oid>(session.hbaIndex), static_cast<oid>(session.nodeIndex),
                 static_cast<oid>(session.sessionIndex)}};
    }
    Entry* create(const oid (&index)[3]) const
    {
        return tvxiScsiSessionAttributesTable_createEntry(container, index[0], index[1], index[2]);
    }
    void fill(Entry* entry, const IscsiSessionRecord& session) const
    {
        fill_iscsi_session_entry(entry, session);
    }
    void gone(const Entry&) const {}
    void added(const Entry&) const {}
};

}  // namespace

const TableDefinition tvxiScsiSessionAttributesTable_definition = {
    .name = "tvxiScsiSessionAttributesTable",
    .table_oid = tvxiScsiSessionAttributesTable_oid,
    .table_oid_length = OID_LENGTH(tvxiScsiSessionAttributesTable_oid),
    .index_types = kIndexTypes,
    .index_count = std::size(kIndexTypes),
    .max_column = 21,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 120,
    .cache_flags = kCacheRowsSurviveLoads,
    .handler = tvxiScsiSessionAttributesTable_handler,
    .cache_load = tvxiScsiSessionAttributesTable_cache_load,
    .cache_free = tvxiScsiSessionAttributesTable_cache_free,
    .container_load = netsnmp_arch_iscsiSession_container_load,
};

tvxiScsiSessionAttributesEntry* tvxiScsiSessionAttributesTable_createEntry(
    netsnmp_container* /*container*/, oid hbaIndex, oid nodeIndex, oid sessionIndex)
{
    auto* entry = allocate_row_entry<Entry>();
    if (entry) {
        set_row_index(entry->row, {hbaIndex, nodeIndex, sessionIndex});
        entry->hbaIndex = static_cast<int64_t>(hbaIndex);
        entry->nodeIndex = static_cast<int64_t>(nodeIndex);
        entry->sessionIndex = static_cast<int64_t>(sessionIndex);
    }
    return entry;
}

void fill_iscsi_session_entry(tvxiScsiSessionAttributesEntry* entry,
                              const IscsiSessionRecord& session)
{
    copy_text_field(entry->hbaName, sizeof(entry->hbaName), session.hbaName,
                    sizeof(session.hbaName));
    copy_text_field(entry->targetName, sizeof(entry->targetName), session.target,
                    sizeof(session.target));
    copy_text_field(entry->isid, sizeof(entry->isid), session.isid, sizeof(session.isid));
    entry->tsih = session.tsih;
    entry->initialR2T = session.initialR2T;
    entry->immediateData = session.immediateData;
    entry->maxOutstandingR2T = session.maxOutstandingR2T;
    entry->maxBurstLength = session.maxBurstLength;
    entry->dataSequenceInOrder = session.dataSequenceInOrder;
    entry->dataPduInOrder = session.dataPduInOrder;
    entry->errorRecoveryLevel = session.errorRecoveryLevel;
}

void follow_iscsi_sessions(netsnmp_container* container, const IscsiTables& tables)
{
    if (!tables.sessionsListed)
        return;
    SessionRows rules{container};
    follow_listed_rows<Entry>(container, tvxiScsiSessionAttributesTable_definition,
                              tables.sessions, tables.sessionCount, rules);
}

int netsnmp_arch_iscsiSession_container_load(netsnmp_container* container)
{
    if (with_iscsi_tables(kMessages,
                          [&](const IscsiTables& tables) { follow_iscsi_sessions(container, tables); }))
        agent_debug_log("iscsiSession:container:load:  total of [%d] iscsi Session entries\n",
                        iscsi_container_size(container));
    return 0;
}

netsnmp_container* iscsi_session_rows()
{
    const TableDefinition& table = tvxiScsiSessionAttributesTable_definition;
    netsnmp_cache* cache =
        netsnmp_cache_find_by_oid(table.table_oid, static_cast<int>(table.table_oid_length));
    return cache ? static_cast<netsnmp_container*>(cache->magic) : nullptr;
}

oid iscsi_session_row_index(netsnmp_container* container, std::string_view adapter,
                            std::string_view target, std::string_view isid)
{
    if (!container || isid.empty())
        return 0;
    for (void* row : container_rows(container)) {
        const auto& entry = *static_cast<const Entry*>(row);
        if (same_key(entry.hbaName, adapter) && same_key(entry.targetName, target) &&
            same_key(entry.isid, isid))
            return static_cast<oid>(entry.sessionIndex);
    }
    return 0;
}

void initialize_table_tvxiScsiSessionAttributesTable()
{
    agent_debug_log("iscsi: initializing table tvxiScsiSessionAttributesTable\n");
    register_container_table(tvxiScsiSessionAttributesTable_definition);
}

TABLE_RECIPE_FUNCTIONS(tvxiScsiSessionAttributesTable)
