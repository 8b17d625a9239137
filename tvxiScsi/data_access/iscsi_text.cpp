#include "tvxiScsi/data_access/iscsi_text.h"

#include <limits>

#include "common/host_lines.h"
#include "common/text_scan.h"
#include "tvxiScsi/data_access/iscsi_records.h"

namespace {

bool holds(std::string_view text, std::string_view word)
{
    return text.find(word) != std::string_view::npos;
}

}  // namespace

KeyValueWords key_value_words(std::string_view line)
{
    KeyValueWords words;
    words.key = next_word(line);
    words.value = next_word(line);
    return words;
}

bool scan_int32(std::string_view& text, int32_t* value)
{
    int64_t number = 0;
    if (!scan_decimal(text, &number))
        return false;
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    *value = static_cast<int32_t>(number < kMin ? kMin : number > kMax ? kMax : number);
    return true;
}

int32_t iscsi_integer(std::string_view value, int32_t fallback)
{
    int32_t number = fallback;
    scan_int32(value, &number);
    return number;
}

int32_t iscsi_truth_value(std::string_view value)
{
    return holds(value, "true") ? kIscsiTrue : kIscsiFalse;
}

int32_t iscsi_address_type(std::string_view address)
{
    return holds(address, ".") ? kIscsiAddressIpv4 : kIscsiAddressIpv6;
}

int32_t iscsi_digest(std::string_view value)
{
    return holds(value, "NONE") ? kIscsiDigestNone : kIscsiDigestCrc32c;
}

int32_t iscsi_connection_state(std::string_view value)
{
    return holds(value, "logged_in") ? kIscsiLoggedIn : kIscsiNotLoggedIn;
}

ListingLines listing_lines_of(std::string_view text)
{
    ListingLines lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        lines.emplace_back(without_line_end(line));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

bool read_listing(const char* command, ListingLines* lines)
{
    lines->clear();
    return for_each_output_line(command, [&](std::string_view line) {
        lines->emplace_back(without_line_end(line));
    });
}
