#include "common/text_scan.h"

#include <limits>

std::string_view next_word(std::string_view& text)
{
    text = skip_blanks(text);
    size_t end = 0;
    while (end < text.size() && !is_blank(text[end]))
        ++end;
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

bool scan_decimal(std::string_view& text, int64_t* value)
{
    std::string_view rest = skip_blanks(text);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty() || rest.front() < '0' || rest.front() > '9')
        return false;

    constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
        const unsigned digit = static_cast<unsigned>(rest.front() - '0');
        magnitude = magnitude > (kLimit + 1 - digit) / 10 ? kLimit + 1 : magnitude * 10 + digit;
        rest.remove_prefix(1);
    }
    if (negative)
        *value = magnitude > kLimit ? std::numeric_limits<int64_t>::min()
                                    : -static_cast<int64_t>(magnitude);
    else
        *value = magnitude > kLimit ? std::numeric_limits<int64_t>::max()
                                    : static_cast<int64_t>(magnitude);
    text = rest;
    return true;
}

int64_t leading_decimal(std::string_view text)
{
    int64_t value = 0;
    return scan_decimal(text, &value) ? value : 0;
}
