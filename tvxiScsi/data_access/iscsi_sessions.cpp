#include "tvxiScsi/data_access/iscsi_sessions.h"

#include <optional>
#include <string_view>

#include "common/text_field.h"

namespace {

bool is_key_line(const KeyValueWords& words)
{
    return words.key.size() > 1 && words.key.back() == ':';
}

// The key lines of one block, in listing order.
using KeyedBlock = std::vector<KeyValueWords>;

const KeyValueWords* find_key(const KeyedBlock& block, std::string_view key)
{
    for (const KeyValueWords& words : block)
        if (words.key == key)
            return &words;
    return nullptr;
}

std::vector<KeyedBlock> keyed_blocks(const ListingLines& lines)
{
    std::vector<KeyedBlock> blocks;
    bool open = false;
    for (const std::string& line : lines) {
        const KeyValueWords words = key_value_words(line);
        if (!is_key_line(words)) {
            open = false;
            continue;
        }
        if (!open || find_key(blocks.back(), words.key))
            blocks.emplace_back();
        open = true;
        blocks.back().push_back(words);
    }
    return blocks;
}

// Reads a block's values into a record; the first required key that is
// missing (or whose value does not read) is remembered, and the record is
// then not used.
class BlockReader {
public:
    explicit BlockReader(const KeyedBlock& block) : block_(block) {}

    template <size_t N>
    void text(std::string_view key, char (&field)[N])
    {
        if (const auto value = required(key))
            copy_text_field(field, *value);
    }
    void integer(std::string_view key, int32_t* field)
    {
        std::optional<std::string_view> value = required(key);
        if (value && !scan_int32(*value, field))
            missing_ = key;
    }
    void classified(std::string_view key, int32_t* field, int32_t (*classify)(std::string_view))
    {
        if (const auto value = required(key))
            *field = classify(*value);
    }

    bool complete() const { return missing_.empty(); }
    std::string_view missing() const { return missing_; }

    // "vmhba64,iqn...,00023d000001": the values of these keys the block has.
    std::string names(std::initializer_list<std::string_view> keys) const
    {
        std::string text;
        for (std::string_view key : keys) {
            if (key != *keys.begin())
                text += ',';
            if (const KeyValueWords* words = find_key(block_, key))
                text += words->value;
        }
        return text;
    }

private:
    std::optional<std::string_view> required(std::string_view key)
    {
        const KeyValueWords* words = find_key(block_, key);
        if (!words || words->value.empty()) {
            if (missing_.empty())
                missing_ = key;
            return std::nullopt;
        }
        return words->value;
    }

    const KeyedBlock& block_;
    std::string_view missing_;
};

// Reads each block with `read(reader, record)` into the next free record,
// up to `room`; a block the reader found incomplete leaves the record
// empty and goes to `skipped`. Returns how many records were filled.
template <class Record, class Read>
int read_blocks(const ListingLines& lines, Record* records, int room,
                std::vector<IscsiSkippedBlock>* skipped,
                std::initializer_list<std::string_view> name_keys, Read&& read)
{
    int filled = 0;
    for (const KeyedBlock& block : keyed_blocks(lines)) {
        if (filled == room)
            break;
        BlockReader reader(block);
        Record record{};
        read(reader, record);
        if (!reader.complete()) {
            if (skipped)
                skipped->push_back({std::string(reader.missing()), reader.names(name_keys)});
            continue;
        }
        records[filled++] = record;
    }
    return filled;
}

}  // namespace

int parse_iscsi_session_blocks(const ListingLines& lines, IscsiSessionRecord* sessions, int room,
                               std::vector<IscsiSkippedBlock>* skipped)
{
    return read_blocks(
        lines, sessions, room, skipped, {"Adapter:", "Target:", "ISID:"},
        [](BlockReader& block, IscsiSessionRecord& session) {
            block.text("Adapter:", session.hbaName);
            block.text("Target:", session.target);
            block.text("ISID:", session.isid);
            block.classified("DataPduInOrder:", &session.dataPduInOrder, iscsi_truth_value);
            block.classified("DataSequenceInOrder:", &session.dataSequenceInOrder,
                             iscsi_truth_value);
            block.integer("ErrorRecoveryLevel:", &session.errorRecoveryLevel);
            block.classified("ImmediateData:", &session.immediateData, iscsi_truth_value);
            block.classified("InitialR2T:", &session.initialR2T, iscsi_truth_value);
            block.integer("MaxBurstLength:", &session.maxBurstLength);
            block.integer("MaxOutstandingR2T:", &session.maxOutstandingR2T);
            block.integer("TSIH:", &session.tsih);
        });
}

int parse_iscsi_connection_blocks(const ListingLines& lines, IscsiConnectionRecord* connections,
                                  int room, std::vector<IscsiSkippedBlock>* skipped)
{
    return read_blocks(
        lines, connections, room, skipped, {"Adapter:", "Target:", "ISID:", "CID:"},
        [](BlockReader& block, IscsiConnectionRecord& connection) {
            block.text("Adapter:", connection.hbaName);
            block.text("Target:", connection.target);
            block.text("ISID:", connection.isid);
            block.integer("CID:", &connection.cid);
            block.classified("DataDigest:", &connection.dataDigest, iscsi_digest);
            block.classified("HeaderDigest:", &connection.headerDigest, iscsi_digest);
            block.classified("IFMarker:", &connection.ifMarker, iscsi_truth_value);
            block.integer("MaxRecvDataSegmentLength:", &connection.maxRecvDataSegmentLength);
            block.integer("MaxTransmitDataSegmentLength:",
                          &connection.maxTransmitDataSegmentLength);
            block.classified("OFMarker:", &connection.ofMarker, iscsi_truth_value);
            block.text("RemoteAddress:", connection.remoteAddress);
            block.classified("RemoteAddress:", &connection.remoteAddressType, iscsi_address_type);
            block.text("LocalAddress:", connection.localAddress);
            block.classified("LocalAddress:", &connection.localAddressType, iscsi_address_type);
            block.classified("State:", &connection.state, iscsi_connection_state);
        });
}
