/*
 * Publishes PCI devices and empty slots as rows of one SNMP table. pci_slot_rows combines the
 * snapshot's devices and slots into a single list, and pcislot_container_load passes each item to
 * a TableLoad, which gets one callback to create the keyed row and one to fill it. The key has
 * four parts, and their order must agree in kIndexTypes, in the loader's index array and in
 * createEntry. Occupancy decides both the value of column 8 and the wording of the log line.
 */
#include "tvxSe/tvxSePciSlotTable.h"

#include <cstring>
#include <iterator>

#include "common/enterprise.h"
#include "common/table_load.h"
#include "common/text_field.h"
#include "main/logging.h"
#include "tvxSe/data_access/pci_snapshot.h"

namespace {

using Entry = tvxSePciSlotEntry;

const oid tvxSePciSlotTable_oid[] = {TVX_ENTERPRISE_OID, 1, 2, 13, 1};
// Every row is keyed by all four, so a GET of a row's instance finds it.
const u_char kIndexTypes[] = {ASN_INTEGER, ASN_INTEGER, ASN_INTEGER, ASN_INTEGER};

// Column 7 (the function) is part of the key only.
constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, Entry, bus),
    TABLE_INTEGER_COLUMN(2, ASN_INTEGER, Entry, device),
    TABLE_INTEGER_COLUMN(3, ASN_INTEGER, Entry, slotNumber),
    TABLE_BYTES_COLUMN(4, Entry, boardId),
    TABLE_TEXT_COLUMN(5, Entry, description),
    TABLE_INTEGER_COLUMN(6, ASN_INTEGER, Entry, width),
    TABLE_INTEGER_COLUMN(8, ASN_INTEGER, Entry, reserved8),
    TABLE_INTEGER_COLUMN(9, ASN_INTEGER, Entry, busType),
    TABLE_INTEGER_COLUMN(10, ASN_INTEGER, Entry, occupancy),
    constant_integer_column(11, ASN_INTEGER, 0),
    constant_integer_column(12, ASN_INTEGER, -1),
    constant_integer_column(13, ASN_INTEGER, 0),
};

// Reserved column 8: 0 for a device, 2 for an empty slot.
int64_t reserved8_for(int64_t occupancy)
{
    // Only kSlotEmpty gives 2; every other occupancy value falls to 0.
    return occupancy == kSlotEmpty ? 2 : 0;
}

}  // namespace

// max_column is the highest column number, not the number of columns: the list has 12 entries but
// ends at 13, because column 7 is left out.
const TableDefinition tvxSePciSlotTable_definition = {
    .name = "tvxSePciSlotTable",
    .table_oid = tvxSePciSlotTable_oid,
    .table_oid_length = OID_LENGTH(tvxSePciSlotTable_oid),
    .index_types = kIndexTypes,
    .index_count = std::size(kIndexTypes),
    .max_column = 13,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 1200,
    .cache_flags = kCacheRebuildEachLoad,
    .handler = tvxSePciSlotTable_handler,
    .cache_load = tvxSePciSlotTable_cache_load,
    .cache_free = tvxSePciSlotTable_cache_free,
    .container_load = pcislot_container_load,
};

// Allocates the row and sets its four-part key, nothing more. Null means the allocation failed,
// and then no key is written.
tvxSePciSlotEntry* tvxSePciSlotTable_createEntry(netsnmp_container* /*container*/, oid bus,
                                                 oid device, oid function, oid slot)
{
    auto* entry = allocate_row_entry<Entry>();
    if (entry)
        set_row_index(entry->row, {bus, device, function, slot});
    return entry;
}

void fill_pci_slot_entry(tvxSePciSlotEntry* entry, const PciSlotRow& row)
{
    entry->bus = row.bus;
    entry->device = row.device;
    entry->function = row.function;
    entry->slotNumber = row.slot;
    // The board id is raw octets, so all 8 bytes are copied, zeros included. The length comes from
    // the destination, so the source array must be at least as long.
    memcpy(entry->boardId, row.boardId, sizeof(entry->boardId));
    copy_text_field(entry->description, sizeof(entry->description), row.description,
                    sizeof(row.description));
    entry->width = row.width;
    entry->busType = row.busType;
    entry->occupancy = row.occupancy;
    // Derived from the occupancy rather than read from the row, so the two columns cannot
    // disagree.
    entry->reserved8 = reserved8_for(row.occupancy);
}

int pcislot_container_load(netsnmp_container* container)
{
    agent_debug_log("pci_vmware: pcislot_container_load.  container = %p\n",
                    static_cast<void*>(container));
    TableLoad<Entry> load(container, tvxSePciSlotTable_definition);
    // The callbacks capture row by reference, which is enough because they are used within the
    // same pass of the loop.
    for (const PciSlotRow& row : pci_slot_rows(pci_snapshot_devices(), pci_snapshot_slots())) {
        const oid index[] = {row.bus, row.device, row.function, row.slot};
        const Entry* entry = load.row(
            index,
            [&] { return tvxSePciSlotTable_createEntry(container, row.bus, row.device,
                                                       row.function, row.slot); },
            [&](Entry& fill) { fill_pci_slot_entry(&fill, row); });
        // Both messages report -1 for a null entry, and loading goes on. For an empty slot, device
        // and function are packed into one number: device 3, function 2 is logged as 3 * 8 + 2 =
        // 26, or 0x1a.
        if (row.occupancy == kSlotOccupied)
            agent_debug_log("pcislot: load pciDevTbl: CONTAINER_INSERT returns rc=%d for device "
                            "0x%x:0x%x.0x%x\n",
                            entry ? 0 : -1, row.bus, row.device, row.function);
        else
            agent_debug_log("pcislot: load empty pciSlot: CONTAINER_INSERT returns rc=%d for "
                            "device 0x%x:0x%x\n",
                            entry ? 0 : -1, row.bus, row.device << 3 | row.function);
    }
    agent_debug_log("pcislot: loaded %d slot entries\n", static_cast<int>(CONTAINER_SIZE(container)));
    return 0;
}

void initialize_table_tvxSePciSlotTable()
{
    agent_debug_log("pci_vmware: initializing table tvxSePciSlotTable\n");
    register_container_table(tvxSePciSlotTable_definition);
}

TABLE_RECIPE_FUNCTIONS(tvxSePciSlotTable)
