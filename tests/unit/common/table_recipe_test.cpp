// The table recipe end to end inside one process: registration, the cells
// a GET and a GETNEXT find, the cache's reloads for the two flag sets that
// matter, row re-use with the previous-state fields, the trap path, the
// periodic check and the scalar group rules.
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <iterator>
#include <string>
#include <vector>

#include "common/condition.h"
#include "common/enterprise.h"
#include "common/periodic_check.h"
#include "common/scalar_group.h"
#include "common/mib_group.h"
#include "common/table_load.h"
#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "common/text_field.h"
#include "common/trap.h"
#include "tests/unit/common/in_process_agent.h"
#include "tests/unit/support/test_support.h"

namespace agent = in_process_agent;

namespace {

constexpr long kRowTrap = 99001;
constexpr long kTooHotTrap = 99002;
constexpr long kCooledDownTrap = 99003;
constexpr int64_t kTemperatureThreshold = 50;

// The group the watching tables roll up into.
constexpr MibGroup kTestGroup = {
    .arc = 7, .health_slot = 7, .revision_major = 1, .revision_minor = 2};

// What the "host" reports; each load turns it into rows.
struct HostItem {
    oid id;
    int64_t condition;
    std::string label;
    int64_t temperature = 0;
};
std::vector<HostItem> g_host_items;

struct TestRow {
    RowIndex<1> row;
    int64_t id;
    int64_t condition;
    int64_t previous_condition;
    char label[16];
    size_t label_len;
    int64_t counters[3];
    int64_t temperature;
    int64_t previous_temperature;
    int64_t created_by_load;  // the load that made the entry
};

struct TestTable {
    const TableDefinition* definition;
    const TableWatch<TestRow>* watch;
    int loads = 0;
};

TestRow* testTable_createEntry(netsnmp_container* /*container*/, oid id)
{
    auto* row = allocate_row_entry<TestRow>();
    if (row) {
        set_row_index(row->row, {id});
        row->id = static_cast<int64_t>(id);
        row->condition = TVX_CONDITION_OK;
    }
    return row;
}

// The load every watching table follows.
int load_rows(TestTable& table, netsnmp_container* container)
{
    ++table.loads;
    TableLoad<TestRow> load(container, *table.definition, *table.watch);
    for (const HostItem& item : g_host_items) {
        load.row({item.id}, [&] { return testTable_createEntry(container, item.id); },
                 [&](TestRow& row, bool reused) {
                     row.condition = item.condition;
                     copy_text_field(row.label, item.label);
                     row.label_len = strlen(row.label);
                     row.counters[2] = static_cast<int64_t>(item.id) * 1000;
                     row.temperature = item.temperature;
                     if (!reused)
                         row.created_by_load = table.loads;
                 });
    }
    load.finish();
    return 0;
}

// Crossing the threshold upwards or downwards; staying on one side sends
// nothing.
long temperature_trap(const TestRow& row, int64_t previous)
{
    if (row.temperature > kTemperatureThreshold && previous <= kTemperatureThreshold)
        return kTooHotTrap;
    if (row.temperature <= kTemperatureThreshold && previous > kTemperatureThreshold)
        return kCooledDownTrap;
    return 0;
}

constexpr TrapBinding kRowTrapBindings[] = {row_column_binding(2), row_column_binding(3)};
constexpr WatchedState<TestRow> kConditionTakesCurrent[] = {
    {&TestRow::condition, &TestRow::previous_condition, kNewRowTakesCurrent, kRowTrap,
     kRowTrapBindings},
};
constexpr WatchedState<TestRow> kFromBaselines[] = {
    {&TestRow::condition, &TestRow::previous_condition, new_row_baseline(TVX_CONDITION_OK),
     kRowTrap, kRowTrapBindings},
    {&TestRow::temperature, &TestRow::previous_temperature, new_row_baseline(0), 0,
     kRowTrapBindings, temperature_trap},
};
constexpr TableWatch<TestRow> kRebuiltWatch = {kConditionTakesCurrent, &TestRow::condition,
                                               &TestRow::condition, nullptr};
constexpr TableWatch<TestRow> kGroupWatch = {kConditionTakesCurrent, &TestRow::condition,
                                             &TestRow::condition, &kTestGroup};
constexpr TableWatch<TestRow> kBaselineWatch = {kFromBaselines, &TestRow::condition, nullptr,
                                                nullptr};

const u_char kIndexTypes[] = {ASN_INTEGER};
constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, TestRow, id),
    TABLE_INTEGER_COLUMN(2, ASN_INTEGER, TestRow, condition),
    TABLE_TEXT_LENGTH_COLUMN(3, TestRow, label, label_len),
    // Column 4 is in the table's range but has no value.
    TABLE_ARRAY_COLUMN(5, ASN_COUNTER, TestRow, counters, 2),
};

#define TEST_TABLE(Name, arc, flags, watch)                                                   \
    const oid Name##_oid[] = {TVX_ENTERPRISE_OID, 99, arc};                                   \
    extern const TableDefinition Name##_definition;                                           \
    TestTable Name{&Name##_definition, &watch};                                               \
    Netsnmp_Node_Handler Name##_handler;                                                      \
    NetsnmpCacheLoad Name##_cache_load;                                                       \
    NetsnmpCacheFree Name##_cache_free;                                                       \
    int Name##_load(netsnmp_container* container) { return load_rows(Name, container); }      \
    const TableDefinition Name##_definition = {#Name,                                         \
                                               Name##_oid,                                    \
                                               OID_LENGTH(Name##_oid),                        \
                                               kIndexTypes,                                   \
                                               1,                                             \
                                               5,                                             \
                                               kColumns,                                      \
                                               std::size(kColumns),                           \
                                               60,                                            \
                                               flags,                                         \
                                               Name##_handler,                                \
                                               Name##_cache_load,                             \
                                               Name##_cache_free,                             \
                                               Name##_load};                                  \
    TABLE_RECIPE_FUNCTIONS(Name)

TEST_TABLE(rebuiltTable, 1, kCacheRebuildEachLoad, kRebuiltWatch)
TEST_TABLE(survivingTable, 2, kCacheRowsSurviveLoads, kGroupWatch)
TEST_TABLE(baselineTable, 4, kCacheRowsSurviveLoads, kBaselineWatch)

std::vector<oid> column_oid(const TableDefinition& table, oid column, oid row)
{
    std::vector<oid> name(table.table_oid, table.table_oid + table.table_oid_length);
    name.insert(name.end(), {1, column, row});
    return name;
}

// The table's OID followed by `tail`.
std::vector<oid> oid_under(const TableDefinition& table, const std::vector<oid>& tail)
{
    std::vector<oid> name(table.table_oid, table.table_oid + table.table_oid_length);
    name.insert(name.end(), tail.begin(), tail.end());
    return name;
}

netsnmp_cache* cache_of(const TableDefinition& table)
{
    return netsnmp_cache_find_by_oid(table.table_oid, static_cast<int>(table.table_oid_length));
}

// What the passing of the cache's time-out does to it.
void let_cache_expire(const TableDefinition& table)
{
    cache_of(table)->expired = 1;
}

// A scalar group that knows objects 1 and 2 of the range 1 to 3.
const oid kScalarGroupOid[] = {TVX_ENTERPRISE_OID, 99, 3};

bool answer_test_scalar(netsnmp_variable_list* var, oid object)
{
    if (object > 2)
        return false;
    snmp_set_var_typed_integer(var, ASN_INTEGER, static_cast<long>(object) * 10);
    return true;
}

int testScalars_handler(netsnmp_mib_handler*, netsnmp_handler_registration*,
                        netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests)
{
    return serve_scalar_group("testScalars_handler", reqinfo, requests, answer_test_scalar);
}

int testGroup_handler(netsnmp_mib_handler*, netsnmp_handler_registration*,
                      netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests)
{
    return serve_group_scalars(kTestGroup, "testGroup_handler", reqinfo, requests);
}

class TableRecipe : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_root_ = new TemporaryHostRoot;
        host_root_->write_file("/proc/sys/kernel/ostype", "VMkernel\n");
        host_root_->write_file("/proc/sys/kernel/hostname", "esx-unit\n");
        LibraryLog::start();
        agent::start();
        ASSERT_EQ(register_container_table(rebuiltTable_definition), 0);
        ASSERT_EQ(register_container_table(survivingTable_definition), 0);
        ASSERT_EQ(register_container_table(baselineTable_definition), 0);
        ASSERT_EQ(register_group_scalars("testGroup", testGroup_handler, kTestGroup), 0);
        ASSERT_EQ(register_scalar_group("testScalars", testScalars_handler, kScalarGroupOid,
                                        OID_LENGTH(kScalarGroupOid), 1, 3),
                  0);
    }

    static void TearDownTestSuite()
    {
        delete host_root_;
        host_root_ = nullptr;
    }

    void SetUp() override
    {
        g_host_items = {{1, TVX_CONDITION_OK, "first"}, {2, TVX_CONDITION_OK, "second"}};
        for (TestTable* table : {&rebuiltTable, &survivingTable, &baselineTable}) {
            let_cache_expire(*table->definition);
            agent::get(column_oid(*table->definition, 1, 1));
            table->loads = 0;
        }
        agent::take_notifications();
        LibraryLog::lines.clear();
    }

    static TemporaryHostRoot* host_root_;
};
TemporaryHostRoot* TableRecipe::host_root_ = nullptr;

TEST_F(TableRecipe, WithinTheTimeOutTheHostIsAskedOnce)
{
    for (TestTable* table : {&rebuiltTable, &survivingTable}) {
        g_host_items[0].label = "changed";
        EXPECT_EQ(agent::get(column_oid(*table->definition, 3, 1)).octets, "first");
        EXPECT_EQ(agent::walk({table->definition->table_oid,
                               table->definition->table_oid + table->definition->table_oid_length})
                      .size(),
                  2u * 4u);
        EXPECT_EQ(table->loads, 0) << table->definition->name;
    }
}

TEST_F(TableRecipe, AnExpiredRebuiltTableStartsFromScratchWithoutTraps)
{
    g_host_items[1].condition = TVX_CONDITION_FAILED;
    let_cache_expire(rebuiltTable_definition);

    EXPECT_EQ(agent::get(column_oid(rebuiltTable_definition, 2, 2)).integer, TVX_CONDITION_FAILED);
    EXPECT_EQ(rebuiltTable.loads, 1);
    // Both rows are new entries of this load: nothing survived the reload.
    netsnmp_container* container =
        static_cast<netsnmp_container*>(cache_of(rebuiltTable_definition)->magic);
    for (oid id : {1, 2}) {
        const oid index[] = {id};
        auto* row = static_cast<TestRow*>(find_row_entry(container, index, 1));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->created_by_load, 1);
    }
    EXPECT_TRUE(agent::take_notifications().empty());
}

TEST_F(TableRecipe, AnExpiredSurvivingTableKeepsItsRowsAndTrapsOnceForAChange)
{
    netsnmp_container* container =
        static_cast<netsnmp_container*>(cache_of(survivingTable_definition)->magic);
    const oid second[] = {2};
    void* entry_before = find_row_entry(container, second, 1);

    g_host_items[1].condition = TVX_CONDITION_DEGRADED;
    let_cache_expire(survivingTable_definition);
    EXPECT_EQ(agent::get(column_oid(survivingTable_definition, 2, 2)).integer,
              TVX_CONDITION_DEGRADED);

    auto* row = static_cast<TestRow*>(find_row_entry(container, second, 1));
    EXPECT_EQ(row, entry_before);
    EXPECT_EQ(row->previous_condition, TVX_CONDITION_DEGRADED);
    EXPECT_EQ(mib_group_condition(kTestGroup), TVX_CONDITION_DEGRADED);

    const std::vector<Notification> traps = agent::take_notifications();
    ASSERT_EQ(traps.size(), 1u);
    const std::vector<Value>& varbinds = traps[0].varbinds;
    ASSERT_GE(varbinds.size(), 6u);
    std::vector<oid> trap_oid(tvxEnterprise, tvxEnterprise + tvxEnterprise_len);
    trap_oid.insert(trap_oid.end(), {0, kRowTrap});
    EXPECT_EQ(varbinds[1].octets, agent::dotted(trap_oid));
    EXPECT_EQ(agent::dotted(varbinds[2].name), "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(varbinds[2].octets, "esx-unit");
    EXPECT_EQ(varbinds[3].name, std::vector<oid>(std::begin(tvxHoTrapFlags_oid),
                                                 std::end(tvxHoTrapFlags_oid)));
    EXPECT_EQ(varbinds[3].integer, TVX_CONDITION_DEGRADED * 4);
    EXPECT_EQ(varbinds[4].name, column_oid(survivingTable_definition, 2, 2));
    EXPECT_EQ(varbinds[4].integer, TVX_CONDITION_DEGRADED);
    EXPECT_EQ(varbinds[5].name, column_oid(survivingTable_definition, 3, 2));
    EXPECT_EQ(varbinds[5].octets, "second");

    // The same state again: no trap.
    let_cache_expire(survivingTable_definition);
    agent::get(column_oid(survivingTable_definition, 2, 2));
    EXPECT_EQ(survivingTable.loads, 2);
    EXPECT_TRUE(agent::take_notifications().empty());
}

TEST_F(TableRecipe, RowsThatLeaveTheHostStayUntilTheContainerIsEmptied)
{
    g_host_items.pop_back();
    for (TestTable* table : {&rebuiltTable, &survivingTable})
        let_cache_expire(*table->definition);
    EXPECT_EQ(agent::get(column_oid(rebuiltTable_definition, 1, 2)).type, SNMP_NOSUCHINSTANCE);
    EXPECT_EQ(agent::get(column_oid(survivingTable_definition, 1, 2)).integer, 2);
}

TEST_F(TableRecipe, TheRollUpTakesTheRowsOfThisLoadOnly)
{
    g_host_items[0].condition = TVX_CONDITION_OTHER;
    g_host_items[1].condition = TVX_CONDITION_FAILED;
    let_cache_expire(survivingTable_definition);
    agent::get(column_oid(survivingTable_definition, 2, 1));
    EXPECT_EQ(tvxHostMibHealthStatusArray[kTestGroup.health_slot], TVX_CONDITION_FAILED);
    EXPECT_EQ(tvxHostMibStatusArray[4 * kTestGroup.arc + 1], TVX_CONDITION_FAILED);

    // The failed row stays in the table but is no longer gathered; other is
    // no worse than ok.
    g_host_items.pop_back();
    let_cache_expire(survivingTable_definition);
    EXPECT_EQ(agent::get(column_oid(survivingTable_definition, 2, 2)).integer,
              TVX_CONDITION_FAILED);
    EXPECT_EQ(mib_group_condition(kTestGroup), TVX_CONDITION_OK);
    agent::take_notifications();
}

TEST_F(TableRecipe, NewRowsStartFromTheirBaseline)
{
    // Against a baseline of ok, a new row that arrives failed reports it;
    // one that arrives ok does not.
    g_host_items.push_back({3, TVX_CONDITION_FAILED, "third"});
    g_host_items.push_back({4, TVX_CONDITION_OK, "fourth"});
    let_cache_expire(baselineTable_definition);
    agent::get(column_oid(baselineTable_definition, 2, 3));
    std::vector<Notification> traps = agent::take_notifications();
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0].varbinds[4].name, column_oid(baselineTable_definition, 2, 3));
    EXPECT_EQ(traps[0].varbinds[3].integer, TVX_CONDITION_FAILED * 4);

    // With a baseline of its own value, a new failed row is quiet.
    let_cache_expire(rebuiltTable_definition);
    agent::get(column_oid(rebuiltTable_definition, 2, 3));
    EXPECT_TRUE(agent::take_notifications().empty());
}

TEST_F(TableRecipe, AStateWithItsOwnRuleChoosesItsTrap)
{
    const auto trap_numbers = [] {
        std::vector<oid> numbers;
        for (const Notification& trap : agent::take_notifications())
            numbers.push_back(trap.varbinds[1].octets.empty()
                                  ? 0
                                  : std::stoul(trap.varbinds[1].octets.substr(
                                        trap.varbinds[1].octets.rfind('.') + 1)));
        return numbers;
    };
    const auto load_with_temperature = [&](int64_t temperature) {
        g_host_items[0].temperature = temperature;
        let_cache_expire(baselineTable_definition);
        agent::get(column_oid(baselineTable_definition, 1, 1));
        return trap_numbers();
    };
    EXPECT_EQ(load_with_temperature(40), std::vector<oid>{});
    EXPECT_EQ(load_with_temperature(60), std::vector<oid>{kTooHotTrap});
    EXPECT_EQ(load_with_temperature(70), std::vector<oid>{});
    EXPECT_EQ(load_with_temperature(50), std::vector<oid>{kCooledDownTrap});
}

// A source of the module's own beside the row, for object bindings.
struct TestTrapSource {
    oid instance;
    const char* text;
};

void serve_source_text(netsnmp_variable_list* var, const void*, const void* source)
{
    const char* text = static_cast<const TestTrapSource*>(source)->text;
    snmp_set_var_typed_value(var, ASN_OCTET_STR, reinterpret_cast<const u_char*>(text),
                             strlen(text));
}

size_t source_instance(oid* parts, size_t room, const void*, const void* source)
{
    if (room < 2)
        return 0;
    parts[0] = static_cast<const TestTrapSource*>(source)->instance;
    parts[1] = 7;
    return 2;
}

const oid kTestScalar[] = {TVX_ENTERPRISE_OID, 99, 9, 0};
const oid kTestObject[] = {TVX_ENTERPRISE_OID, 99, 10};

TEST_F(TableRecipe, TrapBindingsNameTheRowOtherTablesAndObjectsOfTheModule)
{
    // A row of the rebuilt table whose index names row 2 of the surviving
    // table by its first part.
    TestRow row{};
    set_row_index(row.row, {2});
    row.condition = TVX_CONDITION_DEGRADED;
    const oid missing = 9;
    const TrapBinding bindings[] = {
        row_column_binding(2),
        other_table_binding(survivingTable_definition, 3, first_index_parts<1>),
        other_table_binding(survivingTable_definition, 3,
                            [](oid* parts, size_t, const void*, const void*) -> size_t {
                                parts[0] = 9;
                                return 1;
                            }),
        object_binding(kTestScalar, ASN_OCTET_STR, serve_source_text),
        object_binding(kTestObject, ASN_OCTET_STR, serve_source_text, source_instance),
    };
    const TestTrapSource source{42, "from the store"};
    netsnmp_variable_list* list = row_trap_varbinds(TVX_CONDITION_DEGRADED, rebuiltTable_definition,
                                                    &row, bindings, &source);

    std::vector<std::pair<std::vector<oid>, std::string>> got;
    for (netsnmp_variable_list* var = list; var; var = var->next_variable) {
        std::string value;
        if (var->type == ASN_INTEGER)
            value = std::to_string(*var->val.integer);
        else if (var->type == ASN_OCTET_STR)
            value.assign(reinterpret_cast<const char*>(var->val.string), var->val_len);
        else if (var->type == ASN_NULL)
            value = "NULL";
        got.emplace_back(std::vector<oid>(var->name, var->name + var->name_length), value);
    }
    snmp_free_varbind(list);

    std::vector<oid> scalar(std::begin(kTestScalar), std::end(kTestScalar));
    std::vector<oid> object(std::begin(kTestObject), std::end(kTestObject));
    object.insert(object.end(), {42, 7});
    const std::vector<std::pair<std::vector<oid>, std::string>> expected = {
        {std::vector<oid>(std::begin(sysName_oid), std::end(sysName_oid)), "esx-unit"},
        {std::vector<oid>(std::begin(tvxHoTrapFlags_oid), std::end(tvxHoTrapFlags_oid)), "12"},
        {column_oid(rebuiltTable_definition, 2, 2), "3"},
        {column_oid(survivingTable_definition, 3, 2), "second"},
        {column_oid(survivingTable_definition, 3, missing), "NULL"},
        {scalar, "from the store"},
        {object, "from the store"},
    };
    EXPECT_EQ(got, expected);
}

TEST_F(TableRecipe, GroupScalarsServeRevisionAndCondition)
{
    announce_mib_group(kTestGroup);
    set_mib_group_condition(kTestGroup, TVX_CONDITION_DEGRADED);
    const auto object = [](oid number) {
        std::vector<oid> name = {TVX_ENTERPRISE_OID, kTestGroup.arc, 1, number, 0};
        return name;
    };
    EXPECT_EQ(agent::get(object(1)).integer, 1);
    EXPECT_EQ(agent::get(object(2)).integer, 2);
    EXPECT_EQ(agent::get(object(3)).integer, TVX_CONDITION_DEGRADED);
    EXPECT_EQ(agent::walk({TVX_ENTERPRISE_OID, kTestGroup.arc, 1}).size(), 3u);
    EXPECT_EQ(agent::get({TVX_ENTERPRISE_OID, kTestGroup.arc, 1, 1}).type, SNMP_NOSUCHINSTANCE);
}

TEST_F(TableRecipe, PeriodicCheckLoadsDirectlyOnlyWhenItsIntervalHasPassed)
{
    FakeClock::install();
    time_t timeToScan = 0;
    g_host_items[0].condition = TVX_CONDITION_FAILED;

    check_table_status(timeToScan, 120, survivingTable_definition);
    EXPECT_EQ(survivingTable.loads, 1);
    EXPECT_EQ(agent::take_notifications().size(), 1u);
    EXPECT_EQ(timeToScan, FakeClock::now + 120);

    FakeClock::now += 119;
    check_table_status(timeToScan, 120, survivingTable_definition);
    EXPECT_EQ(survivingTable.loads, 1);

    FakeClock::now += 1;
    check_table_status(timeToScan, 120, survivingTable_definition);
    EXPECT_EQ(survivingTable.loads, 2);
    EXPECT_TRUE(agent::take_notifications().empty());
    FakeClock::uninstall();
}

TEST_F(TableRecipe, ColumnsWithoutAValueAreNoSuchObject)
{
    EXPECT_EQ(agent::get(column_oid(rebuiltTable_definition, 4, 1)).type, SNMP_NOSUCHOBJECT);
    // Beyond the table's last column as well.
    EXPECT_EQ(agent::get(column_oid(rebuiltTable_definition, 6, 1)).type, SNMP_NOSUCHOBJECT);
}

TEST_F(TableRecipe, GetAnswersOnlyForAColumnAndAWholeIndexOfAnExistingRow)
{
    const TableDefinition& table = rebuiltTable_definition;
    const auto under_table = [&](const std::vector<oid>& tail) { return oid_under(table, tail); };
    const struct {
        std::vector<oid> name;
        u_char type;
    } cases[] = {
        {under_table({1, 3, 2}), ASN_OCTET_STR},
        {under_table({1, 3}), SNMP_NOSUCHINSTANCE},        // no index
        {under_table({1, 3, 2, 0}), SNMP_NOSUCHINSTANCE},  // one part too many
        {under_table({1, 3, 9}), SNMP_NOSUCHINSTANCE},     // no such row
        {under_table({1, 0, 1}), SNMP_NOSUCHOBJECT},       // column 0
        {under_table({1}), SNMP_NOSUCHOBJECT},             // the entry
        {under_table({}), SNMP_NOSUCHOBJECT},              // the table
        {under_table({2, 3, 1}), SNMP_NOSUCHOBJECT},       // not the entry's arc
    };
    for (const auto& c : cases)
        EXPECT_EQ(agent::get(c.name).type, c.type) << agent::dotted(c.name);
}

TEST_F(TableRecipe, GetNextGoesColumnByColumnInIndexOrder)
{
    const TableDefinition& table = rebuiltTable_definition;
    const auto under_table = [&](const std::vector<oid>& tail) { return oid_under(table, tail); };
    const std::vector<oid> first = column_oid(table, 1, 1);
    const std::vector<oid> past;  // beyond the table: the next registration answers
    const struct {
        std::vector<oid> from;
        std::vector<oid> next;
    } cases[] = {
        {{TVX_ENTERPRISE_OID, 99}, first},  // before the table
        {under_table({}), first},
        {under_table({0, 5}), first},
        {under_table({1}), first},
        {under_table({1, 0, 7}), first},
        {under_table({1, 1}), first},
        {under_table({1, 1, 0}), first},
        {under_table({1, 1, 1}), column_oid(table, 1, 2)},
        {under_table({1, 1, 1, 5}), column_oid(table, 1, 2)},  // after row 1, before row 2
        {under_table({1, 1, 2}), column_oid(table, 2, 1)},     // the column's last row
        {under_table({1, 3, 2}), column_oid(table, 5, 1)},     // column 4 has no value
        {under_table({1, 4}), column_oid(table, 5, 1)},
        {under_table({1, 5, 2}), past},
        {under_table({1, 6}), past},
        {under_table({2}), past},
    };
    for (const auto& c : cases) {
        const Value next = agent::get_next(c.from);
        if (c.next.empty()) {
            const bool in_table =
                next.name.size() > table.table_oid_length &&
                std::equal(table.table_oid, table.table_oid + table.table_oid_length,
                           next.name.begin());
            EXPECT_FALSE(in_table) << agent::dotted(c.from) << " -> " << agent::dotted(next.name);
        } else {
            EXPECT_EQ(agent::dotted(next.name), agent::dotted(c.next)) << agent::dotted(c.from);
        }
    }
}

TEST_F(TableRecipe, AnArrayElementColumnServesItsElement)
{
    const Value counter = agent::get(column_oid(survivingTable_definition, 5, 2));
    EXPECT_EQ(counter.type, ASN_COUNTER);
    EXPECT_EQ(counter.integer, 2000);
}

TEST_F(TableRecipe, AFailedRegistrationIsLoggedWithTheTableName)
{
    EXPECT_EQ(register_container_table(rebuiltTable_definition), -1);
    EXPECT_TRUE(LibraryLog::contains("error registering table handler for rebuiltTable\n"));
    // The registered table still serves.
    EXPECT_EQ(agent::get(column_oid(rebuiltTable_definition, 3, 1)).octets, "first");
}

TEST_F(TableRecipe, ScalarGroupServesItsObjectsAndRefusesUnknownOnes)
{
    std::vector<oid> object(std::begin(kScalarGroupOid), std::end(kScalarGroupOid));
    object.insert(object.end(), {2, 0});
    EXPECT_EQ(agent::get(object).integer, 20);

    object[object.size() - 2] = 3;
    EXPECT_EQ(agent::get(object).type, SNMP_NOSUCHOBJECT);
    EXPECT_TRUE(LibraryLog::contains("unknown object (3) in testScalars_handler\n"));

    const std::vector<Value> walked = agent::walk(
        std::vector<oid>(std::begin(kScalarGroupOid), std::end(kScalarGroupOid)));
    ASSERT_GE(walked.size(), 2u);
    EXPECT_EQ(walked[0].integer, 10);
    EXPECT_EQ(walked[1].integer, 20);
}

}  // namespace
