#include "platform/pci_listing.h"

#include <charconv>

#include "common/text_field.h"

namespace {

constexpr uint32_t kBridgeClass = 0x06;

// "   Key: value" with the line end dropped; the value starts after the
// first ": ".
struct Field {
    std::string_view key;
    std::string_view value;
};

bool split_field(std::string_view line, Field* field)
{
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return false;
    const size_t colon = line.find(':', start);
    if (colon == std::string_view::npos)
        return false;
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.remove_suffix(1);
    *field = Field{line.substr(start, colon - start), value};
    return true;
}

std::string_view trim_leading_blanks(std::string_view text)
{
    const size_t start = text.find_first_not_of(" \t");
    return text.substr(start == std::string_view::npos ? text.size() : start);
}

// "0x..." as localcli prints IDs; false (and `out` untouched) otherwise.
bool parse_hex(std::string_view value, uint32_t* out)
{
    value = trim_leading_blanks(value);
    if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X'))
        return false;
    uint32_t parsed = 0;
    const auto [end, ec] = std::from_chars(value.data() + 2, value.data() + value.size(), parsed, 16);
    if (ec != std::errc() || end == value.data() + 2)
        return false;
    *out = parsed;
    return true;
}

// A decimal number; its low 32 bits, as a C int would keep them
// (a physical slot of 4294967295 reads as -1).
void parse_decimal(std::string_view value, int32_t* out)
{
    value = trim_leading_blanks(value);
    long long parsed = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed, 10);
    if (ec == std::errc() && end != value.data())
        *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(parsed)));
}

// The first word of the value, as "%s" reads it.
template <size_t N>
void copy_word(char (&field)[N], std::string_view value)
{
    value = trim_leading_blanks(value);
    copy_text_field(field, value.substr(0, value.find_first_of(" \t")));
}

// Some localcli versions put a "<class>" tag before the name.
std::string_view without_tag(std::string_view name)
{
    if (name.empty() || name.front() != '<')
        return name;
    const size_t close = name.find('>');
    if (close == std::string_view::npos)
        return name;
    return name.substr(close + 2 <= name.size() ? close + 2 : name.size());
}

void apply_field(const Field& field, PciListingDevice& device)
{
    const std::string_view key = field.key;
    const std::string_view value = field.value;
    if (key == "Segment") {
        parse_hex(value, &device.segment);
    } else if (key == "Bus") {
        parse_hex(value, &device.bus);
    } else if (key == "Slot") {
        if (parse_hex(value, &device.slot))
            device.slot &= 0x1F;
    } else if (key == "Function") {
        if (parse_hex(value, &device.function))
            device.function &= 0x07;
    } else if (key == "VMkernel Name") {
        copy_word(device.vmkernel_name, value);
    } else if (key == "Device Name") {
        copy_text_field(device.device_name, without_tag(value));
    } else if (key == "Vendor ID") {
        parse_hex(value, &device.vendor_id);
    } else if (key == "Device ID") {
        parse_hex(value, &device.device_id);
    } else if (key == "SubVendor ID") {
        parse_hex(value, &device.subvendor_id);
    } else if (key == "SubDevice ID") {
        parse_hex(value, &device.subdevice_id);
    } else if (key == "Device Class") {
        parse_hex(value, &device.device_class);
    } else if (key == "Programming Interface") {
        parse_hex(value, &device.prog_if);
    } else if (key == "Revision ID") {
        parse_hex(value, &device.revision_id);
    } else if (key == "IRQ") {
        parse_decimal(value, &device.irq);
    } else if (key == "Module Name") {
        copy_word(device.module_name, value);
    } else if (key == "Physical Slot") {
        parse_decimal(value, &device.physical_slot);
    } else if (key == "Slot Description") {
        copy_text_field(device.slot_description, value);
    }
}

// Hands out whole lines only: the rest of a line longer than the reader's
// buffer arrives as further pieces, which are dropped rather than read as
// lines of their own.
class WholeLines {
public:
    explicit WholeLines(const PciListingLines& next_line) : next_line_(next_line) {}

    bool next(std::string_view* line)
    {
        std::string_view piece;
        while (next_line_(&piece)) {
            const bool starts_line = at_line_start_;
            at_line_start_ = !piece.empty() && piece.back() == '\n';
            if (starts_line) {
                *line = piece;
                return true;
            }
        }
        return false;
    }

private:
    const PciListingLines& next_line_;
    bool at_line_start_ = true;
};

}  // namespace

int pci_listing_count_devices(const PciListingLines& next_line)
{
    WholeLines lines(next_line);
    int count = 0;
    std::string_view line;
    Field field;
    while (lines.next(&line)) {
        uint32_t device_class = 0;
        if (split_field(line, &field) && field.key == "Device Class" && parse_hex(field.value, &device_class) &&
            ((device_class >> 8) & 0xFF) != kBridgeClass)
            ++count;
    }
    return count;
}

void pci_listing_parse(const PciListingLines& next_line,
                       const std::function<bool(const PciListingDevice&)>& on_device)
{
    WholeLines lines(next_line);
    PciListingDevice device{};
    bool in_block = false;
    std::string_view line;
    Field field;
    while (lines.next(&line)) {
        if (!split_field(line, &field))
            continue;
        if (field.key == "Address") {
            if (in_block && !on_device(device))
                return;
            device = PciListingDevice{};
            copy_word(device.address, field.value);
            in_block = true;
        } else if (in_block) {
            apply_field(field, device);
        }
    }
    if (in_block)
        on_device(device);
}

bool pci_listing_is_recorded(const PciListingDevice& device)
{
    const uint32_t base_class = (device.device_class >> 8) & 0xFF;
    return base_class != kBridgeClass && base_class != 0;
}
