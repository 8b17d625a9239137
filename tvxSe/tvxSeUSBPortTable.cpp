/*
 * Shows the dual microSD device as a table of at most one row. At each load
 * netsnmp_arch_usbport_container_load looks at the device record; if the device is present, a
 * TableLoad creates the row with its fixed index and fill_usb_port_entry copies the record into
 * it. The per-card counters are narrowed to one octet each on the way. Nothing is kept between
 * loads, so a row reflects the record as it stood when it was built.
 */
#include "tvxSe/tvxSeUSBPortTable.h"

#include <iterator>

#include "common/enterprise.h"
#include "common/table_load.h"
#include "common/text_field.h"
#include "main/logging.h"

namespace {

using Entry = tvxSeUSBPortEntry;

const oid tvxSeUSBPortTable_oid[] = {TVX_ENTERPRISE_OID, 1, 2, 15, 1};
const u_char kIndexTypes[] = {ASN_INTEGER};
// Serves as the row's key and as the value of the index column, so both must come from this
// constant.
constexpr oid kDeviceRow = 1;

// Columns 2, 3, 4 and 18 are constants with no field in the row. The per-card columns are octet
// strings with one byte for each card, so their length follows kTrilloCards. The column names come
// from the header because traps refer to the same numbers.
constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(kUsbPortIndexColumn, ASN_INTEGER, Entry, index),
    constant_integer_column(2, ASN_INTEGER, 2),
    constant_text_column(3, ""),
    constant_integer_column(4, ASN_INTEGER, 3),
    TABLE_TEXT_COLUMN(kUsbPortOsNameColumn, Entry, osName),
    TABLE_INTEGER_COLUMN(6, ASN_INTEGER, Entry, capacity),
    TABLE_TEXT_COLUMN(7, Entry, vendor),
    TABLE_TEXT_COLUMN(kUsbPortProductColumn, Entry, product),
    TABLE_TEXT_COLUMN(kUsbPortFwVersionColumn, Entry, fwVersion),
    TABLE_TEXT_COLUMN(kUsbPortSerialNumberColumn, Entry, serialNumber),
    TABLE_TEXT_COLUMN(kUsbPortPartNumberColumn, Entry, partNumber),
    TABLE_INTEGER_COLUMN(12, ASN_INTEGER, Entry, sdCount),
    TABLE_BYTES_COLUMN(kUsbPortSdReadErrorsColumn, Entry, sdReadErrors),
    TABLE_BYTES_COLUMN(kUsbPortSdWriteErrorsColumn, Entry, sdWriteErrors),
    TABLE_BYTES_COLUMN(kUsbPortSdReadErrorLimitsColumn, Entry, sdReadErrorLimits),
    TABLE_BYTES_COLUMN(kUsbPortSdWriteErrorLimitsColumn, Entry, sdWriteErrorLimits),
    TABLE_INTEGER_COLUMN(17, ASN_INTEGER, Entry, status),
    constant_integer_column(18, ASN_INTEGER, 1),
    TABLE_INTEGER_COLUMN(kUsbPortFailedSdColumn, ASN_INTEGER, Entry, failedSd),
    TABLE_INTEGER_COLUMN(kUsbPortErrorSdColumn, ASN_INTEGER, Entry, errorSd),
    TABLE_INTEGER_COLUMN(21, ASN_INTEGER, Entry, redundancy),
    TABLE_BYTES_COLUMN(22, Entry, sdPresent),
};

// Keeps the low 8 bits of each value: 255 stays 255, 256 becomes 0 and 300 becomes 44. A reader of
// these columns therefore cannot tell 44 errors from 300. The array references fix both lengths at
// kTrilloCards, so the loop stays within bounds.
void copy_octets(uint8_t (&octets)[kTrilloCards], const int64_t (&values)[kTrilloCards])
{
    for (int card = 0; card < kTrilloCards; ++card)
        octets[card] = static_cast<uint8_t>(values[card] & 0xFF);
}

}  // namespace

const TableDefinition tvxSeUSBPortTable_definition = {
    .name = "tvxSeUSBPortTable",
    .table_oid = tvxSeUSBPortTable_oid,
    .table_oid_length = OID_LENGTH(tvxSeUSBPortTable_oid),
    .index_types = kIndexTypes,
    .index_count = std::size(kIndexTypes),
    .max_column = 22,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 60,
    .cache_flags = kCacheRebuildEachLoad,
    .handler = tvxSeUSBPortTable_handler,
    .cache_load = tvxSeUSBPortTable_cache_load,
    .cache_free = tvxSeUSBPortTable_cache_free,
    .container_load = netsnmp_arch_usbport_container_load,
};

// Allocates the row and writes its key; the index column is set later by fill_usb_port_entry. Null
// means the allocation failed.
tvxSeUSBPortEntry* tvxSeUSBPortTable_createEntry(netsnmp_container* /*container*/, oid index)
{
    auto* entry = allocate_row_entry<Entry>();
    if (entry)
        set_row_index(entry->row, {index});
    return entry;
}

// Copies the whole record, so the row needs no access to the device afterwards. Text fields pass
// the sizes of both arrays, since source and destination may differ in length.
void fill_usb_port_entry(tvxSeUSBPortEntry* entry, const TrilloDevice& device)
{
    entry->index = kDeviceRow;
    copy_text_field(entry->osName, sizeof(entry->osName), device.bootLunPath,
                    sizeof(device.bootLunPath));
    entry->capacity = device.size;
    copy_text_field(entry->vendor, sizeof(entry->vendor), device.vendor, sizeof(device.vendor));
    copy_text_field(entry->product, sizeof(entry->product), device.product,
                    sizeof(device.product));
    copy_text_field(entry->fwVersion, sizeof(entry->fwVersion), device.firmwareVersion,
                    sizeof(device.firmwareVersion));
    copy_text_field(entry->serialNumber, sizeof(entry->serialNumber), device.serialNumber,
                    sizeof(device.serialNumber));
    copy_text_field(entry->partNumber, sizeof(entry->partNumber), device.partNumber,
                    sizeof(device.partNumber));
    entry->sdCount = device.sdCount;
    // The limits are narrowed in the same way as the counts, so a limit of 256 or more also shows
    // only its low octet.
    copy_octets(entry->sdReadErrors, device.readErrors);
    copy_octets(entry->sdWriteErrors, device.writeErrors);
    copy_octets(entry->sdReadErrorLimits, device.readErrorLimits);
    copy_octets(entry->sdWriteErrorLimits, device.writeErrorLimits);
    entry->status = device.status;
    entry->failedSd = device.failedSd;
    entry->errorSd = device.errorSd;
    entry->redundancy = device.redundancy;
    copy_octets(entry->sdPresent, device.sdPresent);
}

int netsnmp_arch_usbport_container_load(netsnmp_container* container)
{
    agent_debug_log("usb_vmware: netsnmp_arch_usbport_container_load() start\n");
    const TrilloDevice& device = trillo_device();
    // No device is a normal state, not an error: the load succeeds and adds no row.
    if (device.rowCount == 0)
        return 0;
    TableLoad<Entry> load(container, tvxSeUSBPortTable_definition);
    const oid index[] = {kDeviceRow};
    // The callbacks hold device by reference, which is valid here because load.row uses them
    // before this function returns.
    const Entry* row = load.row(
        index, [&] { return tvxSeUSBPortTable_createEntry(container, kDeviceRow); },
        [&](Entry& entry) { fill_usb_port_entry(&entry, device); });
    // This row is the entire table, so failing to make it fails the load with -1.
    if (!row)
        return -1;
    agent_debug_log("usb_vmware: loaded [%d] USB Port entries\n",
                    static_cast<int>(CONTAINER_SIZE(container)));
    return 0;
}

void initialize_table_tvxSeUSBPortTable()
{
    agent_debug_log("usb_vmware: initializing table tvxSeUSBPortTable\n");
    register_container_table(tvxSeUSBPortTable_definition);
}

TABLE_RECIPE_FUNCTIONS(tvxSeUSBPortTable)
