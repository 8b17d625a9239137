/*
 * Turns the PCI functions of the snapshot into SNMP rows under a three-part key of bus, device and
 * function. The static definition ties the OID, the columns and the callbacks together, and the
 * initialize function registers it. pcifunc_load then hands each record to a TableLoad with two
 * callbacks: one allocates a row and sets its key, the other copies the record's values into it.
 * The key parts must keep the same order in kIndexTypes, in the loader's index array and in
 * createEntry.
 */
#include "tvxSe/tvxSePciFunctTable.h"

#include <iterator>

#include "common/enterprise.h"
#include "common/table_load.h"
#include "common/text_field.h"
#include "main/logging.h"
#include "tvxSe/data_access/pci_functions.h"
#include "tvxSe/data_access/pci_snapshot.h"

namespace {

using Entry = tvxSePciFunctEntry;

const oid tvxSePciFunctTable_oid[] = {TVX_ENTERPRISE_OID, 1, 2, 13, 2};
const u_char kIndexTypes[] = {ASN_INTEGER, ASN_INTEGER, ASN_INTEGER};

// The key parts are also readable columns 1 to 3. The class code goes out as three raw octets, its
// name as text. A column numbered above 10 also needs a higher max_column in the definition.
constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, Entry, bus),
    TABLE_INTEGER_COLUMN(2, ASN_INTEGER, Entry, device),
    TABLE_INTEGER_COLUMN(3, ASN_INTEGER, Entry, function),
    TABLE_BYTES_COLUMN(4, Entry, classCode),
    TABLE_TEXT_COLUMN(5, Entry, className),
    TABLE_INTEGER_COLUMN(6, ASN_INTEGER, Entry, deviceId),
    TABLE_INTEGER_COLUMN(7, ASN_INTEGER, Entry, vendorId),
    TABLE_INTEGER_COLUMN(8, ASN_INTEGER, Entry, revision),
    TABLE_INTEGER_COLUMN(9, ASN_INTEGER, Entry, irq),
    TABLE_INTEGER_COLUMN(10, ASN_INTEGER, Entry, capabilityList),
};

}  // namespace

const TableDefinition tvxSePciFunctTable_definition = {
    .name = "tvxSePciFunctTable",
    .table_oid = tvxSePciFunctTable_oid,
    .table_oid_length = OID_LENGTH(tvxSePciFunctTable_oid),
    .index_types = kIndexTypes,
    .index_count = std::size(kIndexTypes),
    .max_column = 10,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 1200,
    .cache_flags = kCacheRebuildEachLoad,
    .handler = tvxSePciFunctTable_handler,
    .cache_load = tvxSePciFunctTable_cache_load,
    .cache_free = tvxSePciFunctTable_cache_free,
    .container_load = pcifunc_load,
};

// Sets only the key; the column values wait for fill_pci_function_entry. Returns null when the
// allocation fails.
tvxSePciFunctEntry* tvxSePciFunctTable_createEntry(netsnmp_container* /*container*/, oid bus,
                                                   oid device, oid function)
{
    auto* entry = allocate_row_entry<Entry>();
    if (entry)
        set_row_index(entry->row, {bus, device, function});
    return entry;
}

void fill_pci_function_entry(tvxSePciFunctEntry* entry, const PciDeviceInfo& record)
{
    entry->bus = record.bus;
    entry->device = record.device;
    entry->function = record.function;
    pci_class_code_octets(record, entry->classCode);
    copy_text_field(entry->className, pci_class_name(record.class_code, record.subclass_code));
    entry->deviceId = shown_device_id(record);
    entry->vendorId = shown_vendor_id(record);
    entry->revision = record.revision_id;
    entry->irq = record.irq;
    entry->capabilityList = capability_list_state(record);
}

int pcifunc_load(netsnmp_container* container)
{
    agent_debug_log("pci_vmware: pcifunc_load container = %p\n", static_cast<void*>(container));
    // A local holds the list, so rbegin and rend belong to one sequence and the record the
    // callbacks capture stays alive while load.row runs.
    const auto records = pci_snapshot_devices();
    TableLoad<Entry> load(container, tvxSePciFunctTable_definition);
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        const oid index[] = {record->bus, record->device, record->function};
        // A null result is only logged as -1: the loop goes on with the next record and the
        // function still returns 0.
        const Entry* entry = load.row(
            index,
            [&] { return tvxSePciFunctTable_createEntry(container, record->bus, record->device,
                                                        record->function); },
            [&](Entry& fill) { fill_pci_function_entry(&fill, *record); });
        agent_debug_log("pci_vmware: Func Entry inserted, rc=%d\n", entry ? 0 : -1);
        agent_debug_log("pci_vmware: Inserted pcidev->bus=%x dev=%x func=%x\n", record->bus,
                        record->device, record->function);
    }
    agent_debug_log("pci_vmware: loaded %d func entries\n",
                    static_cast<int>(CONTAINER_SIZE(container)));
    return 0;
}

void initialize_table_tvxSePciFunctTable()
{
    agent_debug_log("pci_vmware: initializing table tvxSePciFunctTable\n");
    register_container_table(tvxSePciFunctTable_definition);
}

TABLE_RECIPE_FUNCTIONS(tvxSePciFunctTable)
