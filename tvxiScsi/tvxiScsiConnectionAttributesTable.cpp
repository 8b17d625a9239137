#include "tvxiScsi/tvxiScsiConnectionAttributesTable.h"

#include <iterator>

#include "common/enterprise.h"
#include "common/table_load.h"
#include "common/text_field.h"
#include "tvxiScsi/iscsi_table_load.h"
#include "tvxiScsi/tvxiScsiSessionAttributesTable.h"

namespace {

using Entry = tvxiScsiConnectionAttributesEntry;

const oid tvxiScsiConnectionAttributesTable_oid[] = {TVX_ENTERPRISE_OID, 169, 2, 12, 1};
const u_char kIndexTypes[] = {ASN_UNSIGNED, ASN_UNSIGNED, ASN_UNSIGNED, ASN_UNSIGNED};

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_GAUGE, Entry, hbaIndex),
    TABLE_INTEGER_COLUMN(2, ASN_GAUGE, Entry, nodeIndex),
    TABLE_INTEGER_COLUMN(3, ASN_GAUGE, Entry, sessionIndex),
    TABLE_INTEGER_COLUMN(4, ASN_GAUGE, Entry, connectionIndex),
    TABLE_INTEGER_COLUMN(5, ASN_INTEGER, Entry, cid),
    TABLE_INTEGER_COLUMN(6, ASN_INTEGER, Entry, state),
    TABLE_INTEGER_COLUMN(7, ASN_INTEGER, Entry, localAddressType),
    TABLE_TEXT_COLUMN(8, Entry, localAddress),
    constant_integer_column(9, ASN_INTEGER, 6),
    constant_integer_column(10, ASN_GAUGE, 0),
    TABLE_INTEGER_COLUMN(11, ASN_INTEGER, Entry, remoteAddressType),
    TABLE_TEXT_COLUMN(12, Entry, remoteAddress),
    constant_integer_column(13, ASN_GAUGE, 0),
    TABLE_INTEGER_COLUMN(14, ASN_INTEGER, Entry, maxRecvDataSegmentLength),
    TABLE_INTEGER_COLUMN(15, ASN_INTEGER, Entry, maxTransmitDataSegmentLength),
    TABLE_INTEGER_COLUMN(16, ASN_INTEGER, Entry, headerDigest),
    TABLE_INTEGER_COLUMN(17, ASN_INTEGER, Entry, dataDigest),
    TABLE_INTEGER_COLUMN(18, ASN_INTEGER, Entry, ifMarker),
    TABLE_INTEGER_COLUMN(19, ASN_INTEGER, Entry, ofMarker),
    constant_integer_column(20, ASN_INTEGER, 0),
};
static_assert(std::size(kColumns) == 20);

constexpr IscsiLoadMessages kMessages = {
    "iscsi:  iscsiConnection:container:load: iScsiInitialized Not Set.  Nothing to do.\n",
    "iscsi: iscsiConnection:container:load: lock_iscsi_mutex() returned ERROR.\n",
};

// Set once the table has held a connection: from then on every new
// connection is reported, also after the last one was gone.
bool connections_seen = false;

// The connection rows follow the list; each row sits under the session
// row of its adapter, target and ISID (`session_of`, by the record's
// position), so a row whose session row changed is a connection of
// another session.
struct ConnectionRows {
    netsnmp_container* container;
    bool report_new;
    const IscsiConnectionRecord* records;
    std::vector<oid> session_of;
    std::vector<IscsiConnectionTrap> traps;

    oid session_index(const IscsiConnectionRecord& connection) const
    {
        return session_of[static_cast<size_t>(&connection - records)];
    }
    void looking_for(const Entry& entry) const
    {
        agent_debug_log("iscsiConnection:container:load: Looking for hba [%s] target [%s] ISID [%s] "
                        "CID [%ld]...\n",
                        entry.hbaName, entry.target, entry.isid, static_cast<long>(entry.cid));
    }
    bool same(const Entry& entry, const IscsiConnectionRecord& connection) const
    {
        return same_key(entry.hbaName, connection.hbaName) &&
               same_key(entry.target, connection.target) && same_key(entry.isid, connection.isid) &&
               entry.cid == connection.cid &&
               static_cast<oid>(entry.sessionIndex) == session_index(connection);
    }
    RowIndexParts<4> wanted_index(const IscsiConnectionRecord& connection) const
    {
        return {{static_cast<oid>(connection.hbaIndex), static_cast<oid>(connection.nodeIndex),
                 session_index(connection), static_cast<oid>(connection.connectionIndex)}};
    }
    Entry* create(const oid (&index)[4]) const
    {
        return tvxiScsiConnectionAttributesTable_createEntry(container, index[0], index[1],
                                                             index[2], index[3]);
    }
    void fill(Entry* entry, const IscsiConnectionRecord& connection) const
    {
        fill_iscsi_connection_entry(entry, connection);
    }
    void gone(const Entry& entry)
    {
        traps.push_back({kIscsiConnectionRemovedTrap, static_cast<int>(entry.hbaIndex)});
    }
    void added(const Entry& entry)
    {
        if (report_new)
            traps.push_back({kIscsiConnectionAddedTrap, static_cast<int>(entry.hbaIndex)});
    }
};

}  // namespace

const TableDefinition tvxiScsiConnectionAttributesTable_definition = {
    .name = "tvxiScsiConnectionAttributesTable",
    .table_oid = tvxiScsiConnectionAttributesTable_oid,
    .table_oid_length = OID_LENGTH(tvxiScsiConnectionAttributesTable_oid),
    .index_types = kIndexTypes,
    .index_count = std::size(kIndexTypes),
    .max_column = 20,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 120,
    .cache_flags = kCacheRowsSurviveLoads,
    .handler = tvxiScsiConnectionAttributesTable_handler,
    .cache_load = tvxiScsiConnectionAttributesTable_cache_load,
    .cache_free = tvxiScsiConnectionAttributesTable_cache_free,
    .container_load = netsnmp_arch_iscsiConnection_container_load,
    .accepts_set = true,
};

tvxiScsiConnectionAttributesEntry* tvxiScsiConnectionAttributesTable_createEntry(
    netsnmp_container* /*container*/, oid hbaIndex, oid nodeIndex, oid sessionIndex,
    oid connectionIndex)
{
    auto* entry = allocate_row_entry<Entry>();
    if (entry) {
        set_row_index(entry->row, {hbaIndex, nodeIndex, sessionIndex, connectionIndex});
        entry->hbaIndex = static_cast<int64_t>(hbaIndex);
        entry->nodeIndex = static_cast<int64_t>(nodeIndex);
        entry->sessionIndex = static_cast<int64_t>(sessionIndex);
        entry->connectionIndex = static_cast<int64_t>(connectionIndex);
    }
    return entry;
}

void fill_iscsi_connection_entry(tvxiScsiConnectionAttributesEntry* entry,
                                 const IscsiConnectionRecord& connection)
{
    copy_text_field(entry->hbaName, sizeof(entry->hbaName), connection.hbaName,
                    sizeof(connection.hbaName));
    copy_text_field(entry->target, sizeof(entry->target), connection.target,
                    sizeof(connection.target));
    copy_text_field(entry->isid, sizeof(entry->isid), connection.isid, sizeof(connection.isid));
    entry->cid = connection.cid;
    entry->state = connection.state;
    entry->localAddressType = connection.localAddressType;
    copy_text_field(entry->localAddress, sizeof(entry->localAddress), connection.localAddress,
                    sizeof(connection.localAddress));
    entry->remoteAddressType = connection.remoteAddressType;
    copy_text_field(entry->remoteAddress, sizeof(entry->remoteAddress), connection.remoteAddress,
                    sizeof(connection.remoteAddress));
    entry->maxRecvDataSegmentLength = connection.maxRecvDataSegmentLength;
    entry->maxTransmitDataSegmentLength = connection.maxTransmitDataSegmentLength;
    entry->headerDigest = connection.headerDigest;
    entry->dataDigest = connection.dataDigest;
    entry->ifMarker = connection.ifMarker;
    entry->ofMarker = connection.ofMarker;
}

std::vector<IscsiConnectionTrap> follow_iscsi_connections(netsnmp_container* container,
                                                          netsnmp_container* sessions,
                                                          const IscsiTables& tables)
{
    if (!tables.connectionsListed)
        return {};
    // The session rows first, from the same list, so that every connection
    // finds the row of its session as it stands now.
    if (sessions)
        follow_iscsi_sessions(sessions, tables);
    ConnectionRows rules{container, connections_seen, tables.connections, {}, {}};
    for (int i = 0; i < tables.connectionCount; ++i) {
        const IscsiConnectionRecord& connection = tables.connections[i];
        rules.session_of.push_back(iscsi_session_row_index(sessions, connection.hbaName,
                                                           connection.target, connection.isid));
    }
    follow_listed_rows<Entry>(container, tvxiScsiConnectionAttributesTable_definition,
                              tables.connections, tables.connectionCount, rules);
    if (CONTAINER_SIZE(container) > 0)
        connections_seen = true;
    return std::move(rules.traps);
}

int load_iscsi_connections(netsnmp_container* container, netsnmp_container* sessions)
{
    if (with_iscsi_tables(kMessages, [&](const IscsiTables& tables) {
            send_iscsi_connection_traps(follow_iscsi_connections(container, sessions, tables));
        }))
        agent_debug_log(
            "iscsiConnection:container:load: total of [%d] iscsi Session Connection entries\n",
            iscsi_container_size(container));
    return 0;
}

int netsnmp_arch_iscsiConnection_container_load(netsnmp_container* container)
{
    return load_iscsi_connections(container, iscsi_session_rows());
}

void forget_iscsi_connection_baseline()
{
    connections_seen = false;
}

void initialize_table_tvxiScsiConnectionAttributesTable()
{
    agent_debug_log("iscsi: initializing table tvxiScsiConnectionAttributesTable\n");
    register_container_table(tvxiScsiConnectionAttributesTable_definition);
}

TABLE_RECIPE_FUNCTIONS(tvxiScsiConnectionAttributesTable)
