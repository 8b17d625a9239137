// What the Entity MIB reads: ESXi's SNMP configuration as "localcli
// --formatter=xml system snmp get" prints it and the management address
// lines of intf-mgmt.py (each through the agent's own line reader), and the
// SMBIOS system and BIOS records the physical entity's texts come from.
//
// The first byte picks the shape: 0, the two listings separated by a NUL
// byte; anything else, an SMBIOS structure table (behind a valid entry
// point) whose BIOS release date is also read as it stands.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "entityMIB/data_access/entity_logical.h"
#include "entityMIB/data_access/entity_physical.h"
#include "tests/fuzz/host_text.h"
#include "tests/fuzz/platform_input.h"

namespace {

template <size_t N>
bool terminated(const char (&field)[N])
{
    return strnlen(field, N) < N;
}

void read_logical(const uint8_t* data, size_t size)
{
    const std::vector<std::string_view> parts = fuzz::listings(data, size, 2);
    LineReader configuration = fuzz::listing_reader(parts[0], LineReader::kDefaultLineMax);
    HostSnmpConfig config;
    parse_host_snmp_config(configuration, &config);
    LineReader script = fuzz::listing_reader(parts[1], LineReader::kDefaultLineMax);
    ManagementAddress address;
    const bool found = parse_management_address(script, &address);
    if (!terminated(config.community) || !terminated(config.engineId) ||
        (found && !terminated(address.address)))
        __builtin_trap();
    if (xml_line_text(parts[0]).size() > 127 ||
        management_address_word(parts[1]).size() >= sizeof(address.address))
        __builtin_trap();
}

void read_physical(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> smbios = fuzz::smbios_behind_entry_point(data, size);
    if (smbios_init_from_data(smbios.data(), smbios.size(), 1) == 0) {
        netsnmp_arch_entityPhysical_init();
        EntityPhysicalTexts texts;
        derive_entity_physical_texts(g_entity_physical, &texts);
        if (!terminated(texts.descr) || !terminated(texts.serialNum) ||
            !terminated(texts.firmwareRev) || !terminated(texts.uris) || texts.mfgDate_len > 4)
            __builtin_trap();
        smbios_deinit();
    }
    const std::string date(reinterpret_cast<const char*>(data), size);
    uint8_t octets[4];
    entity_mfg_date(date.c_str(), octets);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool made = false;
    if (!made) {
        fuzz::make_host_root("entity");
        made = true;
    }
    if (size == 0)
        return 0;
    if (data[0] == 0)
        read_logical(data + 1, size - 1);
    else
        read_physical(data + 1, size - 1);
    return 0;
}
