#include "tvxiScsi/data_access/iscsi_adapters.h"

#include "common/text_field.h"
#include "common/text_scan.h"

namespace {

constexpr int kHeadingLines = 2;
constexpr char kDescriptionHeading[] = "Description";
// Lines after the adapter's name line.
constexpr size_t kVendorLine = 3;
constexpr size_t kDriverVersionLine = 12;

std::string_view trimmed(std::string_view text)
{
    text = skip_blanks(text);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The value of a "Key: value" line whose key is `key`: the text after the
// first colon and one blank. False for another key or a line without a
// colon.
bool keyed_value(std::string_view line, std::string_view key, std::string_view* value)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != key)
        return false;
    std::string_view rest = line.substr(colon + 1);
    if (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    *value = rest;
    return true;
}

}  // namespace

int iscsi_count_from_line_count(int64_t lines)
{
    if (lines <= kHeadingLines)
        return 0;
    const int64_t count = lines - kHeadingLines;
    return count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(count);
}

size_t iscsi_description_column(std::string_view heading)
{
    return heading.find(kDescriptionHeading);
}

bool parse_iscsi_adapter_line(std::string_view line, size_t description_column,
                              IscsiAdapterLine* adapter)
{
    *adapter = {};
    std::string_view rest = line;
    adapter->name = next_word(rest);
    if (adapter->name.empty())
        return false;
    adapter->driver = next_word(rest);
    adapter->link = next_word(rest);
    adapter->uid = next_word(rest);
    if (description_column < line.size())
        adapter->description = line.substr(description_column);
    return true;
}

uint8_t iscsi_link_online(std::string_view link)
{
    return link.find("online") != std::string_view::npos ? 1 : 0;
}

void fill_iscsi_hba(IscsiHbaRecord* hba, int hba_index, const IscsiAdapterLine& adapter)
{
    hba->hbaIndex = hba_index;
    copy_text_field(hba->name, adapter.name);
    copy_text_field(hba->driver, adapter.driver);
    copy_text_field(hba->description, adapter.description);
    hba->linkOnline = iscsi_link_online(adapter.link);
}

void parse_iscsi_adapter_details(const ListingLines& lines, IscsiHbaRecord* hba)
{
    const std::string_view name = hba->name;
    if (name.empty())
        return;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (trimmed(lines[i]) != name)
            continue;
        std::string_view value;
        if (i + kVendorLine < lines.size() &&
            keyed_value(lines[i + kVendorLine], "Vendor", &value))
            copy_text_field(hba->vendor, value);
        if (i + kDriverVersionLine < lines.size() &&
            keyed_value(lines[i + kDriverVersionLine], "Driver Version", &value))
            copy_text_field(hba->driverVersion, next_word(value));
    }
}
