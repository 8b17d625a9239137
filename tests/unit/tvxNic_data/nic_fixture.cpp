#include "tests/unit/tvxNic_data/nic_fixture.h"

#include <cstring>

#include "tvxNic/data_access/nic_pci_table.h"

std::string nic_records_text(const std::vector<NicRecord>& records)
{
    std::string text;
    for (const NicRecord& record : records) {
        text += "[" + record.name + "]\n";
        for (const auto& [key, value] : record.values)
            text += key + "=" + value + "\n";
    }
    return text;
}

NicRecord up_adapter(const std::string& name, int speed, const std::string& mac)
{
    return {name,
            {{"link", "Up"}, {"duplex", "Full"}, {"mac", mac}, {"speed", std::to_string(speed)},
             {"description", "test adapter"}, {"supported_ports", "FIBRE"},
             {"advertised_modes", "10000baseSR/Full"}, {"wake_on", "MAGIC"},
             {"driver", "i40en"}, {"driver_version", "2.1.5.0"}, {"firmware", "8.50"}}};
}

void write_nic_records(const FixtureHost& host, const std::vector<NicRecord>& records)
{
    host.root().write_file("/var/run/nicmgmt/adapters", nic_records_text(records));
}

const char kNicHeading[] =
    "Name    PCI Device    Driver  Admin Status  Link Status  Speed  Duplex  MAC Address        MTU   Description\n"
    "------  ------------  ------  ------------  -----------  -----  ------  -----------------  ----  -----------\n";

std::string nic_line(const std::string& name, const std::string& address, const std::string& driver,
                     int mtu)
{
    return name + "  " + address + "  " + driver + "  Up  Up  1000  Full  00:11:22:33:44:55  " +
           std::to_string(mtu) + "  Test Adapter\n";
}

namespace {

NicPciEntry pci_function(uint32_t vendor, uint32_t bus, uint32_t device, uint32_t function,
                         uint32_t slot, int irq)
{
    NicPciEntry entry{};
    entry.pci.vendor_id = vendor;
    entry.pci.device_id = 0x1572;
    entry.pci.bus = bus;
    entry.pci.device = device;
    entry.pci.function = function;
    entry.pci.slot = slot;
    entry.pci.irq = irq;
    strcpy(entry.pci.product_name, "Listed Controller");
    return entry;
}

}  // namespace

FourAdapterHost::FourAdapterHost()
{
    set_network("");
    host.set_output("localcli", kNicHeading + nic_line("vmnic0", "0000:18:00.0", "i40en", 1500) +
                                    nic_line("vmnic1", "0000:18:00.1", "i40en", 9000) +
                                    nic_line("vmnic6", "0000:3c:00.0", "nmlx4_en", 9000) +
                                    nic_line("vmnic7", "0000:3c:00.0", "nmlx4_en", 9000),
                    "network nic list");
    records = {up_adapter("vmnic0", 10000, "3c:fd:fe:a1:b2:00"),
               up_adapter("vmnic1", 1000, "3c:fd:fe:a1:b2:01"),
               up_adapter("vmnic6", 25000, "98:03:9b:6e:2a:40"),
               up_adapter("vmnic7", 25000, "98:03:9b:6e:2a:41")};
    for (int i = 0; i < 4; ++i) {
        records[i].values["description"] = "adapter " + std::to_string(i);
    }
    records[1].values["driver_version"] = "%s%n%s";  // host text is never a format
    records[2].values["driver"] = records[3].values["driver"] = "nmlx4_en";
    write_nic_records(host, records);
}

void FourAdapterHost::install() const
{
    NicPciEntry entries[] = {
        pci_function(0x8086, 0x18, 0, 0, 1, 30), pci_function(0x8086, 0x18, 0, 1, 1, 255),
        pci_function(0x15b3, 0x3c, 0, 0, 3, 35),
    };
    derive_nic_pci_entries(entries, 3);
    set_nic_pci_table(entries, 3);
}

void FourAdapterHost::write_records() const
{
    write_nic_records(host, records);
}

void FourAdapterHost::set_network(const std::string& switches)
{
    host.set_output("localcli",
                    "Name  IPv4 Address  IPv4 Netmask  IPv4 Broadcast  Address Type  Gateway  DHCP DNS\n"
                    "----  ------------  ------------  --------------  ------------  -------  --------\n"
                    "vmk0  10.20.30.40  255.255.255.0  10.20.30.255  DHCP  10.20.30.1  false\n",
                    "network ip interface ipv4 get");
    host.set_output("localcli",
                    "Interface  Address  Netmask  Type  Status\n---  ---  ---  ---  ---\n"
                    "vmk0  fe80::1  64  STATIC  PREFERRED\n",
                    "network ip interface ipv6 address list");
    host.set_output("localcli",
                    "\nvmk0\n   Name: vmk0\n   MAC Address: 00:50:56:00:00:01\n   Enabled: true\n"
                    "   Portset: vSwitch0\n   Portgroup: Management Network\n"
                    "   Netstack Instance: defaultTcpipStack\n   VDS Name: N/A\n",
                    "network ip interface list");
    host.set_output("localcli",
                    "vSwitch0\n   Name: vSwitch0\n   Class: cswitch\n   Num Ports: 2560\n"
                    "   Used Ports: 4\n   Configured Ports: 128\n   MTU: 1500\n   CDP Status: listen\n"
                    "   Beacon Enabled: false\n   Beacon Interval: 1\n   Beacon Threshold: 3\n"
                    "   Beacon Required By: \n   Uplinks: " + switches + "\n   Portgroups: pg\n",
                    "network vswitch standard list");
    host.set_output("localcli", "", "network vswitch dvs vmware list");
    host.set_output("localcli",
                    "Network  Netmask  Gateway  Interface  Source\n---  ---  ---  ---  ---\n"
                    "default  0.0.0.0  10.20.30.1  vmk0  MANUAL\n",
                    "network ip route ipv4 list");
}
