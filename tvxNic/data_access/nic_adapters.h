// The adapter list and per-adapter facts read from "localcli network nic
// list", and the small rules that number and classify adapters.
#pragma once

#include <cstdint>
#include <string_view>

struct IfPhys;
struct NicDevice;

struct HostListing;

// The adapter count and a newly allocated list from "localcli network nic
// list" (nullptr when there is none; the caller frees it with free()).
int getNicDevices(const HostListing& nic_list, NicDevice** devices);
// The adapter's MTU from the same listing (read once per rebuild for every
// adapter, rather than once per adapter: the same text either way); 0 when
// it cannot be read.
int get_mtu(const HostListing& nic_list, const char* name);

// ---- the steps, on text already read ----

// The adapters of the listing: its lines after the heading line and the
// line of dashes under it, blank lines left out (a host without adapters
// prints the two heading lines alone).
int count_adapter_lines(const HostListing& nic_list);
// One adapter line ("name address driver ...") into `device`.
void parse_nic_list_line(std::string_view line, NicDevice* device);
// Which blank-separated field of an adapter line is the MTU, from the
// listing's heading line (releases before 6.5 print no "Admin Status"
// column); the ninth when there is no heading with an "MTU" column.
int mtu_field_of(const HostListing& nic_list);
// The MTU (field `field`) of a list line whose first field is `name`;
// false for another adapter's line.
bool parse_mtu_line(std::string_view line, std::string_view name, int field, int* mtu);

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
