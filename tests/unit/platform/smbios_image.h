// Builds SMBIOS data as the host's device hands it out: a 2.x entry point
// ("_SM_") followed by the structure table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SmBiosImage {
public:
    // One structure: `fields` are the formatted-area bytes after the 4-byte
    // header (type, length, handle); `strings` its string set.
    SmBiosImage& add(uint8_t type, uint16_t handle, const std::vector<uint8_t>& fields,
                     const std::vector<std::string>& strings = {})
    {
        table_.push_back(type);
        table_.push_back(static_cast<uint8_t>(4 + fields.size()));
        table_.push_back(static_cast<uint8_t>(handle));
        table_.push_back(static_cast<uint8_t>(handle >> 8));
        table_.insert(table_.end(), fields.begin(), fields.end());
        for (const std::string& s : strings) {
            table_.insert(table_.end(), s.begin(), s.end());
            table_.push_back(0);
        }
        if (strings.empty())
            table_.push_back(0);
        table_.push_back(0);
        return *this;
    }

    // Raw bytes appended to the table as they are (for damaged tables).
    SmBiosImage& add_raw(const std::vector<uint8_t>& bytes)
    {
        table_.insert(table_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    const std::vector<uint8_t>& table() const { return table_; }

    // `padding` bytes of zeros before the entry point; the table length in
    // the entry point is the table's own unless given.
    std::vector<uint8_t> bytes(size_t padding = 0, int table_length = -1) const
    {
        const uint16_t length = static_cast<uint16_t>(table_length < 0 ? table_.size() : table_length);
        std::vector<uint8_t> out(padding, 0);
        const std::vector<uint8_t> entry = {
            '_', 'S', 'M', '_', 0, kEntryPointLength, 2, 8, 0, 1, 0, 0, 0, 0, 0, 0,
            '_', 'D', 'M', 'I', '_', 0, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
            0, 0, 0x0F, 0, 1, 0, 0x28};
        out.insert(out.end(), entry.begin(), entry.end());
        out.insert(out.end(), table_.begin(), table_.end());
        return out;
    }

    static constexpr uint8_t kEntryPointLength = 0x1F;

private:
    std::vector<uint8_t> table_;
};

inline std::vector<uint8_t> le16(uint16_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

// Concatenates byte groups: fields({1, 2}, le16(0x1234), ...).
inline std::vector<uint8_t> fields(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
