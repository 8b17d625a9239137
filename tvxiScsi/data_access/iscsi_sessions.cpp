#include "tvxiScsi/data_access/iscsi_sessions.h"

#include <string_view>

#include "common/text_field.h"

namespace {

constexpr std::string_view kAdapterKey = "Adapter:";

bool is_indented(std::string_view line)
{
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// The value lines of one block, by position from 1; a line the block does
// not have reads as absent.
class BlockValues {
public:
    BlockValues(const ListingLines& lines, size_t adapter_line, int count)
        : lines_(lines), first_(adapter_line + 1)
    {
        while (available_ < count && first_ + available_ < lines.size()) {
            const std::string_view line = lines[first_ + available_];
            if (!is_indented(line) || key_value_words(line).key == kAdapterKey)
                break;
            ++available_;
        }
    }

    // The value word of line `n`; false when the block has no such line.
    bool value(int n, std::string_view* word) const
    {
        if (n < 1 || n > available_)
            return false;
        *word = key_value_words(lines_[first_ + n - 1]).value;
        return true;
    }

    template <size_t N>
    void text(int n, char (&field)[N]) const
    {
        std::string_view word;
        if (value(n, &word))
            copy_text_field(field, word);
    }
    void integer(int n, int32_t* field) const
    {
        std::string_view word;
        if (value(n, &word))
            *field = iscsi_integer(word, *field);
    }
    void classified(int n, int32_t* field, int32_t (*classify)(std::string_view)) const
    {
        std::string_view word;
        if (value(n, &word))
            *field = classify(word);
    }

private:
    const ListingLines& lines_;
    size_t first_;
    int available_ = 0;
};

// Calls `read(adapter, values)` for each block, up to `room`; returns how
// many.
template <class Read>
int for_each_block(const ListingLines& lines, int value_lines, int room, Read&& read)
{
    int blocks = 0;
    for (size_t i = 0; i < lines.size() && blocks < room; ++i) {
        const KeyValueWords words = key_value_words(lines[i]);
        if (words.key != kAdapterKey)
            continue;
        read(words.value, BlockValues(lines, i, value_lines), blocks);
        ++blocks;
    }
    return blocks;
}

}  // namespace

int parse_iscsi_session_blocks(const ListingLines& lines, IscsiSessionRecord* sessions, int room)
{
    return for_each_block(
        lines, kIscsiSessionValueLines, room,
        [&](std::string_view adapter, const BlockValues& values, int n) {
            IscsiSessionRecord& session = sessions[n];
            copy_text_field(session.hbaName, adapter);
            values.text(1, session.target);
            values.text(2, session.isid);
            values.classified(5, &session.dataPduInOrder, iscsi_truth_value);
            values.classified(6, &session.dataSequenceInOrder, iscsi_truth_value);
            values.integer(9, &session.errorRecoveryLevel);
            values.classified(11, &session.immediateData, iscsi_truth_value);
            values.classified(12, &session.initialR2T, iscsi_truth_value);
            values.integer(13, &session.maxBurstLength);
            values.integer(15, &session.maxOutstandingR2T);
            values.integer(16, &session.tsih);
        });
}

int parse_iscsi_connection_blocks(const ListingLines& lines, IscsiConnectionRecord* connections,
                                  int room)
{
    return for_each_block(
        lines, kIscsiConnectionValueLines, room,
        [&](std::string_view adapter, const BlockValues& values, int n) {
            IscsiConnectionRecord& connection = connections[n];
            copy_text_field(connection.hbaName, adapter);
            values.text(1, connection.target);
            values.text(2, connection.isid);
            values.integer(3, &connection.cid);
            values.classified(4, &connection.dataDigest, iscsi_digest);
            values.classified(5, &connection.headerDigest, iscsi_digest);
            values.classified(6, &connection.ifMarker, iscsi_truth_value);
            values.integer(8, &connection.maxRecvDataSegmentLength);
            values.integer(9, &connection.maxTransmitDataSegmentLength);
            values.classified(10, &connection.ofMarker, iscsi_truth_value);
            values.text(13, connection.remoteAddress);
            values.classified(13, &connection.remoteAddressType, iscsi_address_type);
            values.text(14, connection.localAddress);
            values.classified(14, &connection.localAddressType, iscsi_address_type);
            values.classified(18, &connection.state, iscsi_connection_state);
        });
}
