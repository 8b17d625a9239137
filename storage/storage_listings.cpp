#include "storage/storage_listings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "common/host_lines.h"
#include "common/text_scan.h"

namespace {

constexpr std::string_view kAtaDiskName = "Local ATA Disk";
constexpr std::string_view kSataTransport = "sata.";

// The text after "Key:" when the line, after its blanks, starts with it.
std::optional<std::string_view> after_key(std::string_view line, std::string_view key)
{
    line = skip_blanks(without_line_end(line));
    if (line.substr(0, key.size()) != key)
        return std::nullopt;
    return line.substr(key.size());
}

std::string_view without_trailing_blanks(std::string_view text)
{
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

int32_t clamped_size(int64_t size)
{
    return static_cast<int32_t>(std::clamp<int64_t>(size, INT32_MIN, INT32_MAX));
}

// The title word of a block's first line.
std::string title_of(std::string_view line)
{
    std::string_view text = without_line_end(line);
    return std::string(next_word(text));
}

template <class Scanner>
auto scan_lines(std::span<const std::string> lines)
{
    Scanner scanner;
    for (const std::string& line : lines)
        scanner.feed(line);
    return scanner.finish();
}

}  // namespace

std::optional<std::string_view> keyed_word(std::string_view line, std::string_view key)
{
    std::optional<std::string_view> rest = after_key(line, key);
    if (!rest)
        return std::nullopt;
    const std::string_view word = next_word(*rest);
    if (word.empty())
        return std::nullopt;
    return word;
}

std::optional<int64_t> keyed_decimal(std::string_view line, std::string_view key)
{
    std::optional<std::string_view> rest = after_key(line, key);
    int64_t value = 0;
    if (!rest || !scan_decimal(*rest, &value))
        return std::nullopt;
    return value;
}

std::optional<std::string_view> keyed_text(std::string_view line, std::string_view key)
{
    std::optional<std::string_view> rest = after_key(line, key);
    if (!rest)
        return std::nullopt;
    return without_trailing_blanks(skip_blanks(*rest));
}

bool is_ata_disk_name(std::string_view display_name)
{
    return display_name.find(kAtaDiskName) != std::string_view::npos;
}

std::optional<std::string_view> parenthesised_uid(std::string_view display_name)
{
    display_name = without_line_end(display_name);
    const size_t open = display_name.find('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = display_name.substr(open + 1);
    rest = rest.substr(0, rest.find_first_of(" \t"));
    while (!rest.empty() && (rest.back() == ')' || rest.back() == ':'))
        rest.remove_suffix(1);
    if (rest.empty())
        return std::nullopt;
    return rest;
}

bool starts_block(std::string_view line)
{
    const std::string_view text = without_trailing_blanks(skip_blanks(without_line_end(line)));
    return !text.empty() && text.back() != ':' &&
           std::none_of(text.begin(), text.end(), is_blank);
}

// ---- the device list -----------------------------------------------------------

void DeviceListScanner::feed(std::string_view line)
{
    if (starts_block(line)) {
        devices_.push_back({});
        devices_.back().uid = title_of(line);
        return;
    }
    if (devices_.empty())
        return;
    StorageDeviceListing& device = devices_.back();
    if (const auto name = keyed_text(line, "Display Name:"))
        device.display_name = *name;
    else if (const auto size = keyed_decimal(line, "Size:"))
        device.size = clamped_size(*size);
    else if (const auto path = keyed_word(line, "Devfs Path:"))
        device.devfs_path = *path;
    else if (const auto vendor = keyed_word(line, "Vendor:"))
        device.vendor = *vendor;
    else if (const auto model = keyed_text(line, "Model:"))
        device.model = *model;
    else if (const auto revision = keyed_word(line, "Revision:"))
        device.revision = *revision;
    else if (const auto ssd = keyed_word(line, "Is SSD:"))
        device.is_ssd = ssd->find("true") != std::string_view::npos;
    else if (const auto boot = keyed_word(line, "Is Boot Device:"))
        device.boot_device = *boot;
}

std::vector<StorageDeviceListing> scan_device_list(std::span<const std::string> lines)
{
    return scan_lines<DeviceListScanner>(lines);
}

bool is_usb_listing(const StorageDeviceListing& device)
{
    return device.display_name.find("USB") != std::string::npos;
}

std::vector<AtaDiskListing> ata_disk_listings(const std::vector<StorageDeviceListing>& devices)
{
    std::vector<AtaDiskListing> disks;
    for (const StorageDeviceListing& device : devices) {
        if (!is_ata_disk_name(device.display_name))
            continue;
        const std::optional<std::string_view> named = parenthesised_uid(device.display_name);
        disks.push_back({named ? std::string(*named) : device.uid, device.size, device.devfs_path,
                         device.model, device.revision, device.is_ssd});
    }
    return disks;
}

// ---- the path list --------------------------------------------------------------

void PathListScanner::feed(std::string_view line)
{
    if (starts_block(line)) {
        paths_.push_back({title_of(line), "", ""});
        return;
    }
    if (paths_.empty())
        return;
    StoragePath& path = paths_.back();
    if (const auto adapter = keyed_word(line, "Adapter:"); adapter && path.adapter.empty())
        path.adapter = *adapter;
    if (const auto state = keyed_word(line, "State:"); state && path.state.empty())
        path.state = *state;
}

std::vector<StoragePath> scan_path_list(std::span<const std::string> lines)
{
    return scan_lines<PathListScanner>(lines);
}

std::string_view path_adapter_identifier(std::string_view path_uid)
{
    return path_uid.substr(0, path_uid.find('-'));
}

const StoragePath* find_sata_path(const std::vector<StoragePath>& paths, std::string_view dev_uid,
                                  const std::vector<std::string>& controller_adapters)
{
    if (dev_uid.empty())
        return nullptr;
    const auto through_controller = [&](std::string_view adapter) {
        if (controller_adapters.empty())
            return adapter.starts_with(kSataTransport);
        return std::find(controller_adapters.begin(), controller_adapters.end(), adapter) !=
               controller_adapters.end();
    };
    for (const StoragePath& path : paths) {
        const std::string_view uid = path.uid;
        if (uid.size() > dev_uid.size() && uid.ends_with(dev_uid) &&
            uid[uid.size() - dev_uid.size() - 1] == '-' &&
            through_controller(path_adapter_identifier(uid)))
            return &path;
    }
    return nullptr;
}

// ---- the adapter list ------------------------------------------------------------

namespace {

// One hexadecimal field of a PCI address ending at `separator` (or the end).
bool hex_field(std::string_view& text, char separator, uint32_t* value)
{
    const size_t end = separator == '\0' ? text.size() : text.find(separator);
    if (end == 0 || end == std::string_view::npos)
        return false;
    const auto [last, error] = std::from_chars(text.data(), text.data() + end, *value, 16);
    if (error != std::errc() || last != text.data() + end)
        return false;
    text.remove_prefix(separator == '\0' ? end : end + 1);
    return true;
}

}  // namespace

std::optional<StorageAdapterLine> parse_storage_adapter_line(std::string_view line)
{
    line = without_line_end(line);
    const size_t open = line.find('(');
    const size_t close = open == std::string_view::npos ? open : line.find(')', open);
    if (close == std::string_view::npos)
        return std::nullopt;
    StorageAdapterLine adapter;
    std::string_view address = line.substr(open + 1, close - open - 1);
    adapter.pci_text = address;
    if (!hex_field(address, ':', &adapter.segment) || !hex_field(address, ':', &adapter.bus) ||
        !hex_field(address, '.', &adapter.device) || !hex_field(address, '\0', &adapter.function))
        return std::nullopt;
    std::string_view words = line.substr(0, open);
    adapter.name = next_word(words);
    next_word(words);  // the driver
    next_word(words);  // the link state
    adapter.uid = next_word(words);
    return adapter;
}

std::vector<StorageAdapterLine> scan_adapter_list(std::span<const std::string> lines)
{
    std::vector<StorageAdapterLine> adapters;
    for (const std::string& line : lines)
        if (std::optional<StorageAdapterLine> adapter = parse_storage_adapter_line(line))
            adapters.push_back(std::move(*adapter));
    return adapters;
}

std::vector<std::string> adapter_uids_at(const std::vector<StorageAdapterLine>& adapters,
                                         uint32_t segment, uint32_t bus, uint32_t device,
                                         uint32_t function)
{
    std::vector<std::string> uids;
    for (const StorageAdapterLine& adapter : adapters)
        if (adapter.segment == segment && adapter.bus == bus && adapter.device == device &&
            adapter.function == function && !adapter.uid.empty())
            uids.push_back(adapter.uid);
    return uids;
}
