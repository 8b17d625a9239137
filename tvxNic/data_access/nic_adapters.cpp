#include "tvxNic/data_access/nic_adapters.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text_field.h"
#include "common/text_scan.h"
#include "host/host_root.h"
#include "main/logging.h"
#include "common/host_lines.h"
#include "tvxNic/data_access/tvxnic.h"

namespace {

constexpr char kVmkDriverDirectory[] = "/vmfs/devices/char/vmkdriver/";
constexpr int kHeadingLines = 2;
constexpr int kMtuField = 9;  // with the "Admin Status" column

bool is_adapter_line(std::string_view line)
{
    return !skip_blanks(line).empty();
}

bool scan_hex(std::string_view& text, int* value)
{
    text = skip_blanks(text);
    int64_t result = 0;
    size_t digits = 0;
    while (digits < text.size()) {
        const char c = text[digits];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            break;
        if (result <= 0x7FFFFFF)
            result = result * 16 + digit;
        ++digits;
    }
    if (digits == 0)
        return false;
    text.remove_prefix(digits);
    *value = static_cast<int>(result);
    return true;
}

bool expect(std::string_view& text, char separator)
{
    if (text.empty() || text.front() != separator)
        return false;
    text.remove_prefix(1);
    return true;
}

// An adapter without a character node of its own is served by a native
// driver; names that could leave the node directory count as native.
int is_native_adapter(std::string_view name)
{
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return 1;
    struct stat info;
    const std::string node = host_path(std::string(kVmkDriverDirectory) + std::string(name));
    return stat(node.c_str(), &info) != 0 ? 1 : 0;
}

}  // namespace

int count_adapter_lines(const HostListing& nic_list)
{
    int count = 0;
    for (size_t i = kHeadingLines; i < nic_list.lines.size(); ++i)
        if (is_adapter_line(nic_list.lines[i]))
            ++count;
    return count;
}

void parse_nic_list_line(std::string_view line, NicDevice* device)
{
    copy_text_field(device->devName, next_word(line));
    copy_text_field(device->bdfStr, next_word(line));
    copy_text_field(device->driver, next_word(line));
    const std::string_view name = device->devName;
    int64_t number = 0;
    std::string_view digits = name.rfind("vmnic", 0) == 0 ? name.substr(5) : std::string_view();
    if (scan_decimal(digits, &number) && number >= INT32_MIN && number <= INT32_MAX)
        device->devNum = static_cast<int32_t>(number);
    parse_bdf(device->bdfStr, &device->segment, &device->bus, &device->device, &device->function);
    device->native = is_native_adapter(name);
}

int getNicDevices(const HostListing& nic_list, NicDevice** devices)
{
    *devices = nullptr;
    if (!nic_list.ran) {
        agent_debug_log("getNicDevices(): Unable to popen fp \n");
        return 0;
    }
    const int count = count_adapter_lines(nic_list);
    auto* list = count > 0 ? static_cast<NicDevice*>(calloc(count, sizeof(NicDevice))) : nullptr;
    if (!list)
        return 0;
    int filled = 0;
    for (size_t i = kHeadingLines; i < nic_list.lines.size() && filled < count; ++i) {
        if (is_adapter_line(nic_list.lines[i]))
            parse_nic_list_line(nic_list.lines[i], &list[filled++]);
    }
    *devices = list;
    return count;
}

int mtu_field_of(const HostListing& nic_list)
{
    if (nic_list.lines.empty())
        return kMtuField;
    // Headings are two or more blanks apart; one may hold a single blank
    // ("PCI Device", "MAC Address").
    std::string_view heading = without_line_end(nic_list.lines.front());
    int column = 0;
    while (!(heading = skip_blanks(heading)).empty()) {
        ++column;
        size_t end = 0;
        while (end < heading.size() &&
               !(isblank(static_cast<unsigned char>(heading[end])) &&
                 (end + 1 == heading.size() || isblank(static_cast<unsigned char>(heading[end + 1])))))
            ++end;
        if (heading.substr(0, end) == "MTU")
            return column;
        heading.remove_prefix(end);
    }
    return kMtuField;
}

bool parse_mtu_line(std::string_view line, std::string_view name, int field, int* mtu)
{
    if (line.find("vmnic") == std::string_view::npos || next_word(line) != name)
        return false;
    for (int skipped = 2; skipped < field; ++skipped)
        next_word(line);
    int64_t value = 0;
    *mtu = scan_decimal(line, &value) && value >= INT32_MIN && value <= INT32_MAX
               ? static_cast<int>(value)
               : 0;
    return true;
}

int get_mtu(const HostListing& nic_list, const char* name)
{
    const int field = mtu_field_of(nic_list);
    int mtu = 0;
    for (const std::string& line : nic_list.lines)
        if (parse_mtu_line(line, name, field, &mtu))
            return mtu;
    return 0;
}

int parse_bdf(std::string_view text, int* segment, int* bus, int* device, int* function)
{
    int values[4];
    if (!scan_hex(text, &values[0]) || !expect(text, ':') || !scan_hex(text, &values[1]) ||
        !expect(text, ':') || !scan_hex(text, &values[2]) || !expect(text, '.') ||
        !scan_hex(text, &values[3]))
        return -1;
    *segment = values[0];
    *bus = values[1];
    *device = values[2];
    *function = values[3];
    return 0;
}

int getBusDevFunc(const char* text, int* bus, int* device, int* function)
{
    *bus = *device = *function = -1;
    std::string_view rest = text ? text : "";
    int values[3];
    bool read = false;
    switch (std::count(rest.begin(), rest.end(), ':')) {
    case 1:
        read = scan_hex(rest, &values[0]) && expect(rest, ':') && scan_hex(rest, &values[1]) &&
               expect(rest, '.') && scan_hex(rest, &values[2]);
        break;
    case 2: {
        int segment = 0;
        read = parse_bdf(rest, &segment, &values[0], &values[1], &values[2]) == 0;
        break;
    }
    default:
        break;
    }
    if (!read)
        return -1;
    *bus = values[0];
    *device = values[1];
    *function = values[2];
    return 0;
}

int mellanox_port_after(const IfPhys* adapters, int position, int bus, int device, int function)
{
    int port = 1;
    for (int i = 0; i < position; ++i) {
        const IfPhys& other = adapters[i];
        if (other.vendorId == kPciVendorMellanox && other.bus == bus &&
            other.devfn / 8 == device && (other.devfn & 7) == function)
            port = other.port == -1 ? 1 : other.port + 1;
    }
    agent_debug_log("getMellanox_port() return port number [%d].\n", port);
    return port;
}

int nic_speed_code(uint32_t speed_mbps, int duplex)
{
    if (speed_mbps == 0)
        return 1;
    if (duplex != 3) {
        if (speed_mbps == 10)
            return 3;
        return speed_mbps == 100 ? 5 : 1;
    }
    if (speed_mbps > 9999)
        return 9;
    if (speed_mbps > 999)
        return 8;
    if (speed_mbps > 99)
        return 6;
    return speed_mbps >= 10 ? 4 : 1;
}
