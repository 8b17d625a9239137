// zog_recipe_subagent: a sub-agent of the test build only. It speaks to the
// master through the daemon's own "zqmpx:" transport and serves one table
// built with the table recipe (rows kept between loads), whose rows and
// conditions come from the host file "/tmp/zogrecipe-rows" ("<id>
// <condition>" per line). Its periodic check reloads the table every second,
// so a changed condition sends the recipe's trap through the real master.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <csignal>
#include <cstdio>
#include <iterator>

#include "common/condition.h"
#include "common/enterprise.h"
#include "common/host_lines.h"
#include "common/periodic_check.h"
#include "common/table_load.h"
#include "common/table_recipe.h"
#include "common/text_scan.h"
#include "common/trap.h"
#include "host/command.h"
#include "host/host_root.h"
#include "snmplib/transports/snmpZQMPXDomain.h"

namespace {

constexpr long kRecipeTestTrap = 99001;
constexpr char kRowsFile[] = "/tmp/zogrecipe-rows";

volatile sig_atomic_t g_running = 1;

struct RecipeTestRow {
    RowIndex<1> row;
    int64_t id;
    int64_t condition;
    int64_t previous_condition;
};

const oid recipeTestTable_oid[] = {TVX_ENTERPRISE_OID, 99, 1};
const u_char kIndexTypes[] = {ASN_INTEGER};
constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, RecipeTestRow, id),
    TABLE_INTEGER_COLUMN(2, ASN_INTEGER, RecipeTestRow, condition),
};

int recipeTestTable_load(netsnmp_container* container);
Netsnmp_Node_Handler recipeTestTable_handler;
NetsnmpCacheLoad recipeTestTable_cache_load;
NetsnmpCacheFree recipeTestTable_cache_free;

const TableDefinition recipeTestTable_definition = {
    .name = "recipeTestTable",
    .table_oid = recipeTestTable_oid,
    .table_oid_length = OID_LENGTH(recipeTestTable_oid),
    .index_types = kIndexTypes,
    .index_count = 1,
    .max_column = 2,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 60,
    .cache_flags = kCacheRowsSurviveLoads,
    .handler = recipeTestTable_handler,
    .cache_load = recipeTestTable_cache_load,
    .cache_free = recipeTestTable_cache_free,
    .container_load = recipeTestTable_load,
};

// A changed condition sends the trap with the row's two columns; a new row
// takes its condition as its baseline.
constexpr TrapBinding kRowTrapBindings[] = {row_column_binding(1), row_column_binding(2)};
constexpr WatchedState<RecipeTestRow> kWatchedStates[] = {
    {&RecipeTestRow::condition, &RecipeTestRow::previous_condition, kNewRowTakesCurrent,
     kRecipeTestTrap, kRowTrapBindings},
};
constexpr TableWatch<RecipeTestRow> kWatch = {kWatchedStates, &RecipeTestRow::condition, nullptr,
                                              nullptr};

RecipeTestRow* recipeTestTable_createEntry(netsnmp_container* /*container*/, oid id)
{
    auto* row = allocate_row_entry<RecipeTestRow>();
    if (row) {
        set_row_index(row->row, {id});
        row->id = static_cast<int64_t>(id);
    }
    return row;
}

int recipeTestTable_load(netsnmp_container* container)
{
    LineReader reader = LineReader::file(kRowsFile);
    if (!reader.is_open())
        return -1;
    CutLines lines(reader, LineReader::kDefaultLineMax);
    TableLoad<RecipeTestRow> load(container, recipeTestTable_definition, kWatch);
    std::string_view line;
    while (lines.next(line)) {
        int64_t id = 0, condition = 0;
        if (!scan_decimal(line, &id) || !scan_decimal(line, &condition) || id < 1)
            continue;
        const auto index = static_cast<oid>(id);
        load.row({index}, [&] { return recipeTestTable_createEntry(container, index); },
                 [&](RecipeTestRow& row) { row.condition = condition; });
    }
    load.finish();
    return 0;
}

TABLE_RECIPE_FUNCTIONS(recipeTestTable)

void stop(int)
{
    g_running = 0;
}

// Wakes the loop once a second, so that the check gets its turn.
void wake_up(unsigned int, void*) {}

}  // namespace

int main()
{
    host_root_init();
    snmp_enable_stderrlog();
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, "zqmpx:");
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    init_agent("zogrecipe");
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, kHelloParamSlot, 4);
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, 15);
    netsnmp_mpx_ctor();
    init_snmp("zogrecipe");
    if (register_container_table(recipeTestTable_definition) != 0)
        return 1;

    struct sigaction action{};
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    snmp_alarm_register(1, SA_REPEAT, wake_up, nullptr);

    time_t timeToScan = 0;
    while (g_running) {
        if (agent_check_and_process(1) < 0)
            break;
        check_table_status(timeToScan, 1, recipeTestTable_definition);
    }
    snmp_shutdown("zogrecipe");
    return 0;
}
