// A host whose NVMe driver the tests describe: the management records the
// libvmkmgmt stand-in answers from, with each controller's structures laid
// out at the NVMe standard's offsets, and the storage adapter list that
// places the controllers on the PCI bus.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/unit/tvxHost/host_fixture.h"

struct FixtureController {
    std::string name;  // vmhbaN
    std::string pci_address = "0000:d8:00.0";
    bool listed = true;  // the storage adapter list has its line
    bool online = true;
    std::string serial = "SN0001";
    std::string model = "ACME NVMe 1TB";
    std::string firmware = "FW01";
    uint64_t blocks = 2097152;               // namespace 1
    std::vector<uint8_t> data_sizes = {9};   // LBA formats, log2 of the bytes
    unsigned format = 0;
    int temperature_c = 35;
    int threshold_c = 70;
    uint8_t critical_warning = 0;
    uint8_t percent_used = 1;
    uint32_t power_on_hours = 1000;
    // "open", and the record keys of commands that fail: identify_controller,
    // identify_namespace.1, smart_log, temperature_threshold.
    std::set<std::string> failing;
};

FixtureController fixture_controller(const std::string& name,
                                     const std::string& pci_address = "0000:d8:00.0");

std::vector<uint8_t> identify_controller_bytes(const FixtureController& c);
std::vector<uint8_t> identify_namespace_bytes(const FixtureController& c);
std::vector<uint8_t> smart_log_bytes(const FixtureController& c);

class NvmeHost {
public:
    NvmeHost();
    // Writes the records and the adapter list for `controllers`.
    void write();
    // No record file: the driver is not loaded.
    void remove_driver();

    FixtureHost host;
    std::vector<FixtureController> controllers;
    bool adapter_list_fails = false;
    // Lines of the storage adapter list before the controllers' own.
    std::vector<std::string> other_adapters;
};
