// The adapter list and per-adapter facts read from "localcli network nic
// list", and the small rules that number and classify adapters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct IfPhys;
struct NicDevice;

// The adapter count and a newly allocated list (nullptr when there is
// none; the caller frees it with free()).
int getNicDevices(NicDevice** devices);
// The adapter list's lines as one rebuild reads them: once, for the MTU of
// every adapter, rather than once per adapter (the same text either way).
struct NicListText {
    bool read = false;
    std::vector<std::string> lines;
};
NicListText read_nic_list_text();
// The adapter's MTU from the adapter list; 0 when it cannot be read.
int get_mtu(const NicListText& list, const char* name);

// ---- the steps, on text already read ----

// "| wc -l" of the list: more than 2 lines means that many minus the two
// heading lines.
int adapter_count_from_line_count(int64_t lines);
// One adapter line ("name address driver ...") into `device`.
void parse_nic_list_line(std::string_view line, NicDevice* device);
// The MTU (ninth field) of a list line whose first field is `name`;
// false for another adapter's line.
bool parse_mtu_line(std::string_view line, std::string_view name, int* mtu);

// "bus:device.function" or "segment:bus:device.function" in hexadecimal;
// -1 (and all three -1) for anything else.
int getBusDevFunc(const char* text, int* bus, int* device, int* function);
// "%x:%x:%x.%x"; -1 when the text does not hold all four.
int parse_bdf(std::string_view text, int* segment, int* bus, int* device, int* function);

// Two Mellanox ports behind one PCI function are numbered in list order:
// the last earlier Mellanox adapter at the same address gives its port + 1.
int mellanox_port_after(const IfPhys* adapters, int position, int bus, int device,
                        int function);

// The speed and duplex class of the adapter table (duplex 3 full, 2 half).
int nic_speed_code(uint32_t speed_mbps, int duplex);
