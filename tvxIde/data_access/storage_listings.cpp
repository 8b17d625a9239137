#include "tvxIde/data_access/storage_listings.h"

#include <algorithm>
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
    std::string_view value = skip_blanks(*rest);
    while (!value.empty() && is_blank(value.back()))
        value.remove_suffix(1);
    return value;
}

bool is_ata_disk_line(std::string_view line)
{
    return line.find(kAtaDiskName) != std::string_view::npos;
}

std::optional<std::string_view> parenthesised_uid(std::string_view line)
{
    line = without_line_end(line);
    const size_t open = line.find('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(open + 1);
    rest = rest.substr(0, rest.find_first_of(" \t"));
    while (!rest.empty() && (rest.back() == ')' || rest.back() == ':'))
        rest.remove_suffix(1);
    if (rest.empty())
        return std::nullopt;
    return rest;
}

bool starts_block(std::string_view line)
{
    line = without_line_end(line);
    return !line.empty() && !is_blank(line.front());
}

// ---- the device list -----------------------------------------------------------

void AtaDeviceListScanner::feed(std::string_view line)
{
    if (!open_) {
        if (is_ata_disk_line(line)) {
            open_.emplace();
            if (const auto uid = parenthesised_uid(line))
                open_->dev_uid = *uid;
        }
        return;
    }
    if (starts_block(line) || without_line_end(line).empty()) {
        close_disk();
        return;
    }
    AtaDiskListing& disk = *open_;
    if (const auto size = keyed_decimal(line, "Size:"))
        disk.size = static_cast<int32_t>(std::clamp<int64_t>(*size, INT32_MIN, INT32_MAX));
    if (const auto path = keyed_word(line, "Devfs Path:"))
        disk.devfs_path = *path;
    if (const auto model = keyed_word(line, "Model:"))
        disk.model = *model;
    if (const auto revision = keyed_word(line, "Revision:"))
        disk.revision = *revision;
    if (const auto ssd = keyed_word(line, "Is SSD:")) {
        disk.is_ssd = ssd->find("true") != std::string_view::npos;
        close_disk();
    }
}

void AtaDeviceListScanner::close_disk()
{
    disks_.push_back(std::move(*open_));
    open_.reset();
}

std::vector<AtaDiskListing> AtaDeviceListScanner::finish()
{
    if (open_)
        close_disk();
    return std::move(disks_);
}

void DeviceListScanner::feed(std::string_view line)
{
    if (starts_block(line)) {
        std::string_view text = without_line_end(line);
        devices_.push_back({});
        devices_.back().uid = next_word(text);
        return;
    }
    if (devices_.empty())
        return;
    StorageDeviceListing& device = devices_.back();
    if (const auto name = keyed_text(line, "Display Name:"))
        device.display_name = *name;
    else if (const auto size = keyed_decimal(line, "Size:"))
        device.size = static_cast<int32_t>(std::clamp<int64_t>(*size, INT32_MIN, INT32_MAX));
    else if (const auto path = keyed_word(line, "Devfs Path:"))
        device.devfs_path = *path;
    else if (const auto vendor = keyed_word(line, "Vendor:"))
        device.vendor = *vendor;
    else if (const auto model = keyed_text(line, "Model:"))
        device.model = *model;
    else if (const auto boot = keyed_word(line, "Is Boot Device:"))
        device.boot_device = *boot;
}

bool is_usb_listing(const StorageDeviceListing& device)
{
    return device.display_name.find("USB") != std::string::npos;
}

// ---- the path list --------------------------------------------------------------

void PathListScanner::feed(std::string_view line)
{
    if (starts_block(line)) {
        std::string_view text = without_line_end(line);
        paths_.push_back({std::string(next_word(text)), "", ""});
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

const StoragePath* find_sata_path(const std::vector<StoragePath>& paths, std::string_view dev_uid)
{
    if (dev_uid.empty())
        return nullptr;
    for (const StoragePath& path : paths) {
        const std::string_view uid = path.uid;
        const bool on_sata = uid.find(kSataTransport) != std::string_view::npos;
        if (on_sata && uid.size() > dev_uid.size() && uid.ends_with(dev_uid) &&
            uid[uid.size() - dev_uid.size() - 1] == '-')
            return &path;
    }
    return nullptr;
}

// ---- the adapter list ------------------------------------------------------------

std::string adapter_pci_text(const std::vector<std::string>& adapter_lines,
                             std::string_view adapter)
{
    if (adapter.empty())
        return {};
    for (const std::string& line : adapter_lines) {
        if (line.find(adapter) == std::string::npos)
            continue;
        std::string_view rest = line;
        for (int field = 0; field < 4; ++field)
            next_word(rest);
        std::string_view address = next_word(rest);
        if (address.size() < 2 || address.front() != '(' || address.back() != ')')
            return {};
        return std::string(address.substr(1, address.size() - 2));
    }
    return {};
}
