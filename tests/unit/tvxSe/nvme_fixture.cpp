#include "tests/unit/tvxSe/nvme_fixture.h"

#include <unistd.h>

#include <cstdio>

#include "common/byte_order.h"

namespace {

constexpr char kRecordFile[] = "/var/run/vmkmgmt/nvmeMgmt";

void put_ascii(std::vector<uint8_t>& data, size_t offset, size_t size, const std::string& text)
{
    for (size_t i = 0; i < size; ++i)
        data[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char pair[3];
    for (uint8_t b : bytes) {
        snprintf(pair, sizeof(pair), "%02x", b);
        text += pair;
    }
    return text;
}

std::string adapter_line(const FixtureController& c)
{
    return c.name + "  nvme_pcie  link-n/a  pcie." + c.name + "  (" + c.pci_address +
           ") Acme NVMe Controller\n";
}

}  // namespace

FixtureController fixture_controller(const std::string& name, const std::string& pci_address)
{
    FixtureController controller;
    controller.name = name;
    controller.pci_address = pci_address;
    return controller;
}

std::vector<uint8_t> identify_controller_bytes(const FixtureController& c)
{
    std::vector<uint8_t> data(4096, 0);
    put_le16(&data[0], 0x1234);                 // VID
    put_ascii(data, 4, 20, c.serial);           // SN
    put_ascii(data, 24, 40, c.model);           // MN
    put_ascii(data, 64, 8, c.firmware);         // FR
    put_le16(&data[266], static_cast<uint16_t>(c.threshold_c + 273));  // WCTEMP
    put_le32(&data[516], 1);                    // NN
    return data;
}

std::vector<uint8_t> identify_namespace_bytes(const FixtureController& c)
{
    std::vector<uint8_t> data(4096, 0);
    put_le64(&data[0], c.blocks);  // NSZE
    put_le64(&data[8], c.blocks);  // NCAP
    data[25] = static_cast<uint8_t>(c.data_sizes.size() - 1);  // NLBAF, zero-based
    data[26] = static_cast<uint8_t>((c.format & 0x0F) | (c.format >> 4 & 0x03) << 5);  // FLBAS
    for (size_t i = 0; i < c.data_sizes.size(); ++i)
        data[128 + 4 * i + 2] = c.data_sizes[i];  // LBAF i: LBADS
    return data;
}

std::vector<uint8_t> smart_log_bytes(const FixtureController& c)
{
    std::vector<uint8_t> data(512, 0);
    data[0] = c.critical_warning;
    put_le16(&data[1], static_cast<uint16_t>(c.temperature_c + 273));
    data[3] = 100;
    data[5] = c.percent_used;
    put_le32(&data[128], c.power_on_hours);
    return data;
}

NvmeHost::NvmeHost() = default;

void NvmeHost::write()
{
    std::string records = "[nvmeMgmt]\nadapter_list=" +
                          std::string(adapter_list_fails ? "fail" : "ok") + "\n";
    std::string listing = "HBA Name  Driver  Link State  UID  Capabilities  Description\n"
                          "--------  ------  ----------  ---  ------------  -----------\n";
    for (const std::string& line : other_adapters)
        listing += line + "\n";
    for (const FixtureController& c : controllers) {
        records += "[" + c.name + "]\nsignature=nvmeMgmt-" + c.name +
                   "\nstatus=" + (c.online ? "1" : "0") +
                   "\nopen=" + (c.failing.count("open") ? "fail" : "ok") +
                   "\nidentify_controller=" + hex(identify_controller_bytes(c)) +
                   "\nidentify_namespace.1=" + hex(identify_namespace_bytes(c)) +
                   "\nsmart_log=" + hex(smart_log_bytes(c)) +
                   "\ntemperature_threshold=" + std::to_string(c.threshold_c + 273) + "\n";
        for (const std::string& key : c.failing)
            if (key != "open")
                records += "fail." + key + "=6\n";
        if (c.listed)
            listing += adapter_line(c);
    }
    host.root().write_file(kRecordFile, records);
    host.set_output("localcli", listing, "storage core adapter list");
}

void NvmeHost::remove_driver()
{
    unlink((host.root().path() + kRecordFile).c_str());
}
