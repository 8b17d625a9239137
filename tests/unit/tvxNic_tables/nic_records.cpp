#include "tests/unit/tvxNic_tables/nic_records.h"

#include <cstdio>
#include <cstring>

#include "common/text_field.h"

IfPhys make_adapter(int ifIndex, const std::string& name, uint32_t speed_mbps, Link link)
{
    IfPhys phys{};
    copy_text_field(phys.InterfaceName, name);
    phys.ifIndex = ifIndex;
    for (int i = 0; i < 4; ++i)
        phys.indexOctets[i] = static_cast<uint8_t>(ifIndex >> (8 * i));
    const uint8_t mac[6] = {0x00, 0x1b, 0x21, 0x3c, 0x4d, static_cast<uint8_t>(ifIndex)};
    memcpy(phys.macAddress, mac, sizeof(mac));
    phys.slot = 3;
    snprintf(phys.slotText, sizeof(phys.slotText), "Slot %d", phys.slot);
    phys.bus = 0x18;
    phys.devfn = 0x01;
    phys.irq = 11;
    phys.port = 2;
    phys.duplex = 3;
    phys.speedMbps = speed_mbps;
    phys.speedCode = 8;
    phys.mtu = 9000;
    copy_text_field(phys.productName, "Ethernet 10G 2P Adapter");
    copy_text_field(phys.partNumber, "P12345-B21");
    copy_text_field(phys.firmwareVersion, "1.2.3");
    copy_text_field(phys.busInfo, "0000:18:00.1");
    for (int i = 0; i < 15; ++i)
        phys.counters[i] = 100 + i;
    phys.counters2[0] = 5000;
    phys.counters2[1] = 6000;
    for (int i = 0; i < 6; ++i)
        phys.counters6[i] = 200 + i;
    phys.lastChange = 3600;
    switch (link) {
    case Link::Up:
        phys.linkEverUp = 1;
        phys.savedLinkStatus = kLinkUp;
        phys.condition = phys.state = phys.status = 2;
        break;
    case Link::Lost:
        phys.linkEverUp = 1;
        phys.savedLinkStatus = kLinkDown;
        phys.condition = phys.state = phys.status = 4;
        break;
    case Link::NeverUp:
        phys.linkEverUp = kLinkDown;
        phys.savedLinkStatus = kLinkDown;
        phys.condition = phys.state = phys.status = 1;
        break;
    }
    return phys;
}

IfLog make_logical(const IfPhys& phys, const std::string& ipv4, const std::string& ipv6)
{
    IfLog log{};
    copy_text_field(log.name, phys.InterfaceName);
    log.index = phys.ifIndex;
    memcpy(log.indexOctets, phys.indexOctets, sizeof(log.indexOctets));
    snprintf(log.description, sizeof(log.description), "Logical Interface for %s",
             phys.InterfaceName);
    log.adapterCount = 1;
    log.MapPhysicalAdapters[0] = static_cast<uint8_t>(phys.ifIndex);
    log.condition = phys.condition;
    copy_text_field(log.busInfo, phys.busInfo);
    log.speed = phys.speedMbps;
    copy_text_field(log.ipv4Address, ipv4);
    copy_text_field(log.ipv6Address, ipv6);
    log.ipv6AddressType = 2;
    return log;
}

NicMibVars make_store(std::vector<IfPhys>& phys, std::vector<IfLog>& log)
{
    NicMibVars store{};
    store.MibCondition = store.MapOverallCondition = 2;
    store.physCount = static_cast<int32_t>(phys.size());
    store.phys = phys.data();
    store.logCount = static_cast<int32_t>(log.size());
    store.log = log.data();
    return store;
}
