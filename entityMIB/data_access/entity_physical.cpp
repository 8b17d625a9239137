#include "entityMIB/data_access/entity_physical.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/table_rows.h"
#include "common/text_field.h"
#include "entityMIB/entityPhysical.h"
#include "main/logging.h"

EntityPhysicalData g_entity_physical;

namespace {

template <class Record>
bool copy_first_record(Record* copy)
{
    Record* records = nullptr;
    int count = 0;
    const bool found = getSmBiosRecordsByType(Record::kType, &records, &count) == 0 && count > 0;
    if (found)
        *copy = records[0];
    free(records);
    return found;
}

// Digits at fixed places; -1 when one of them is not a digit.
int digits_at(const char* text, size_t first, size_t count)
{
    int value = 0;
    for (size_t i = first; i < first + count; ++i) {
        if (!isdigit(static_cast<unsigned char>(text[i])))
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

void netsnmp_arch_entityPhysical_init()
{
    agent_debug_log("entity_vmware: netsnmp_arch_entityPhysical_init.\n");
    memset(&g_entity_physical, 0, sizeof(g_entity_physical));
    g_entity_physical.have_system = copy_first_record(&g_entity_physical.system);
    if (!g_entity_physical.have_system) {
        agent_debug_log("entity_vmware:  entityPhysical_container_load. etSmBiosRecordsByType "
                        "for SYSTEM_INFORMATION FAILED!\n");
        return;
    }
    g_entity_physical.have_bios = copy_first_record(&g_entity_physical.bios);
}

void entity_mfg_date(const char* release_date, uint8_t octets[4])
{
    memset(octets, 0, 4);
    if (strnlen(release_date, 10) < 10)
        return;
    const int month = digits_at(release_date, 0, 2);
    const int day = digits_at(release_date, 3, 2);
    const int year = digits_at(release_date, 6, 4);
    if (month < 0 || day < 0 || year < 0)
        return;
    octets[0] = static_cast<uint8_t>(year >> 8);
    octets[1] = static_cast<uint8_t>(year);
    octets[2] = static_cast<uint8_t>(month);
    octets[3] = static_cast<uint8_t>(day);
}

void derive_entity_physical_texts(const EntityPhysicalData& data, EntityPhysicalTexts* texts)
{
    memset(texts, 0, sizeof(*texts));
    if (!data.have_system)
        return;
    const SYSTEM_INFORMATION& system = data.system;
    copy_text_field(texts->descr, std::string(system.manufacturer) + " " + system.productName);
    copy_text_field(texts->serialNum, sizeof(texts->serialNum), system.serialNumber,
                    sizeof(system.serialNumber));
    copy_text_field(texts->mfgName, sizeof(texts->mfgName), system.manufacturer,
                    sizeof(system.manufacturer));
    copy_text_field(texts->modelName, sizeof(texts->modelName), system.productName,
                    sizeof(system.productName));
    copy_text_field(texts->uris, std::string("urn:uuid:") + system.uuid);
    if (data.have_bios) {
        copy_text_field(texts->firmwareRev, sizeof(texts->firmwareRev), data.bios.version,
                        sizeof(data.bios.version));
        entity_mfg_date(data.bios.releaseDate, texts->mfgDate);
    }
    while (texts->mfgDate_len < sizeof(texts->mfgDate) && texts->mfgDate[texts->mfgDate_len] != 0)
        ++texts->mfgDate_len;
}

int entityPhysical_container_load(netsnmp_container* container)
{
    agent_debug_log("entity_vmware: entityPhysical_container_load.  container = %p\n",
                    static_cast<void*>(container));
    entityPhysical_entry* entry = entityPhysical_createEntry(container, 1);
    if (!entry) {
        agent_debug_log("entity_vmware:  entityPhysical_container_load.  createEntry FAILED!\n");
        return -1;
    }
    agent_debug_log("entity:  One time get of physical entity mib data...");
    EntityPhysicalTexts texts;
    derive_entity_physical_texts(g_entity_physical, &texts);
    agent_debug_log("entity_vmware:  biosInfo version = %s\n", texts.firmwareRev);
    agent_debug_log("entity_vmware:  biosInfo date = %s\n", g_entity_physical.bios.releaseDate);
    agent_debug_log("entity_vmware:  entPhysicalUris\n");
    entry->texts = texts;
    if (insert_row_entry(container, entry) != 0)
        return -1;
    agent_debug_log("entity_vmware: loaded %d entityPhysical entries\n",
                    static_cast<int>(CONTAINER_SIZE(container)));
    return 0;
}
