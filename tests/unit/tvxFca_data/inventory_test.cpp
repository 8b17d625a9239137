// The records the HBA child hands the agent, taken here in process over the
// virtual host's vendor libraries: what is whole is read back, what was cut
// short or is not what may come there is refused, and what came before it
// stays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/tvxFca_data/fca_fixture.h"
#include "tvxFca/data_access/fc_inventory.h"

namespace {

// Takes an FC inventory as a run of bytes, cuts or alters it in known ways and checks what
// read_fc_inventory makes of the result. Header mirrors the eight bytes in front of a record's
// payload, so a test can walk a run with record_ends or put records together by hand.
// inventory_records sets up the virtual host first and only then lets FcInventoryWriter collect
// the answers. A run cut between two records is merely incomplete; a torn or foreign one is also
// malformed. In both cases the adapters read before that point are kept.
struct Header {
    uint32_t kind;
    uint32_t length;
};

// Where each record of a run ends.
std::vector<size_t> record_ends(const std::string& bytes)
{
    std::vector<size_t> ends;
    for (size_t at = 0; at + sizeof(Header) <= bytes.size();) {
        Header header;
        // Payload lengths vary, so a header may start at an unaligned address; copying it out
        // avoids reading through a misaligned pointer.
        memcpy(&header, bytes.data() + at, sizeof(header));
        // The length is taken as it stands, so an end can lie past the bytes. A caller that needs
        // a well-formed run compares the last end with the size.
        at += sizeof(header) + header.length;
        ends.push_back(at);
    }
    return ends;
}

std::string inventory_records(FcHost& fc)
{
    fc.write();
    FcInventoryWriter out;
    take_fc_inventory(out);
    return out.bytes();
}

TEST(FcInventoryRecords, AWholeRunReadsBackAsTheLibrariesAnswered)
{
    FcHost fc;
    // Only the extended call fails, so the run stays complete and the adapter carries both facts:
    // the call was made, and it returned an error status.
    fc.libraries[0].adapters[0].fails = "GetAdapterAttributes2";
    const FcInventory inventory = read_fc_inventory(inventory_records(fc));
    ASSERT_TRUE(inventory.complete);
    EXPECT_FALSE(inventory.malformed);
    EXPECT_TRUE(inventory.libraryListRead);
    EXPECT_FALSE(inventory.everyLibraryUnusable);
    ASSERT_EQ(inventory.adapters.size(), 2u);
    const FcAdapterReading& qlogic = inventory.adapters[0];
    EXPECT_STREQ(qlogic.adapter.libraryPath, "/usr/lib/vmware/libqlfc.so");
    EXPECT_STREQ(qlogic.adapter.name, "qlogic-qle2742-0");
    EXPECT_STREQ(qlogic.adapter.attributes.SerialNumber, "RFD1924M42367");
    EXPECT_EQ(qlogic.adapter.extendedCall, FcExtendedCall::Made);
    EXPECT_EQ(qlogic.adapter.extendedStatus, HBA_STATUS_ERROR);
    ASSERT_EQ(qlogic.ports.size(), 2u);
    EXPECT_EQ(qlogic.ports[1].attributes.PortWWN.wwn[7], 0x2d);
    EXPECT_EQ(inventory.adapters[1].adapter.extended.subsystemId, 0x020410dfu);
    // The note before the last vendor call: the second library's unloading.
    ASSERT_TRUE(inventory.lastCallStarted);
    EXPECT_EQ(inventory.lastCallStarted->libraryPath, "/usr/lib/vmware/libelxfc.so");
    EXPECT_EQ(inventory.lastCallStarted->call, "dlclose");
}

TEST(FcInventoryRecords, ACutRunKeepsWhatCameBeforeTheCut)
{
    FcHost fc;
    fc.libraries.push_back({"missing", "/usr/lib/vmware/libmissing.so", "", {}, ""});
    const std::string bytes = inventory_records(fc);
    const std::vector<size_t> ends = record_ends(bytes);
    ASSERT_EQ(ends.back(), bytes.size());
    size_t adapters_seen = 0;
    // Stops before the last record: with it the run would be whole and the checks for an
    // incomplete one would not hold.
    for (size_t i = 0; i + 1 < ends.size(); ++i) {
        SCOPED_TRACE(i);
        // At a record's end: what came is read, nothing is refused.
        const FcInventory cut = read_fc_inventory(std::string_view(bytes).substr(0, ends[i]));
        EXPECT_FALSE(cut.complete);
        EXPECT_FALSE(cut.malformed);
        adapters_seen = std::max(adapters_seen, cut.adapters.size());
        EXPECT_LE(cut.adapters.size(), 2u);
        // Inside the next record: refused from there on.
        const FcInventory torn = read_fc_inventory(std::string_view(bytes).substr(0, ends[i] + 5));
        // Five bytes are less than the eight of a header, so the reader meets a torn header here,
        // not a short payload.
        EXPECT_FALSE(torn.complete);
        EXPECT_TRUE(torn.malformed);
        EXPECT_EQ(torn.adapters.size(), cut.adapters.size());
    }
    // Shows that some cut already held both adapters; the upper bound inside the loop would also
    // pass if none were ever kept.
    EXPECT_EQ(adapters_seen, 2u);
    const FcInventory whole = read_fc_inventory(bytes);
    ASSERT_EQ(whole.failedCalls.size(), 1u);  // the front end's report of the missing library
    EXPECT_EQ(whole.failedCalls[0].call, "dlopen");
    EXPECT_EQ(whole.failedCalls[0].libraryPath, "/usr/lib/vmware/libmissing.so");
}

TEST(FcInventoryRecords, RecordsThatMayNotComeThereAreRefused)
{
    FcHost fc;
    const std::string whole = inventory_records(fc);
    const auto header = [](uint32_t kind, uint32_t length) {
        const Header h{kind, length};
        return std::string(reinterpret_cast<const char*>(&h), sizeof(h));
    };
    // One port more than the limit. The adapter itself is in order, so the case below expects it
    // to be kept and the run refused.
    FcAdapterReading many_ports{};
    many_ports.ports.resize(kFcMaxPortsPerAdapter + 1);
    for (size_t j = 0; j < many_ports.ports.size(); ++j)
        many_ports.ports[j].index = static_cast<HBA_UINT32>(j);
    FcInventoryWriter too_many;
    too_many.format();
    too_many.adapter(many_ports);
    // Every run starts with the record of the build that wrote it.
    const std::string format = whole.substr(0, record_ends(whole)[0]);
    std::string other_build = format;
    // Flipping the lowest bit changes the text but not the record's length, so the refusal comes
    // from the content and not from the framing.
    other_build[sizeof(Header)] ^= 1;  // another version's first character

    struct Case {
        const char* what;
        std::string bytes;
        size_t adapters;
    };
    // The note's payload is given with its length of 4 because it holds zero bytes: "a" and "b",
    // each with its terminator, make two texts and not three.
    const Case cases[] = {
        {"more after the last record", whole + "x", 2},
        {"a port before any adapter", format + header(4, sizeof(FcPortRecord)) +
                                          std::string(sizeof(FcPortRecord), '\0'), 0},
        {"an adapter of another size", format + header(3, 12) + std::string(12, 'a'), 0},
        {"a kind no record has", format + header(9, 0), 0},
        {"a note without its three texts", format + header(1, 4) + std::string("a\0b\0", 4), 0},
        {"a length beyond the bytes", format + header(2, 1000) + "x", 0},
        {"more ports than an adapter has", too_many.bytes(), 1},
        {"records without the build's record", whole.substr(format.size()), 0},
        {"another build's records", other_build + whole.substr(format.size()), 0},
    };
    for (const Case& c : cases) {
        const FcInventory inventory = read_fc_inventory(c.bytes);
        EXPECT_FALSE(inventory.complete) << c.what;
        EXPECT_TRUE(inventory.malformed) << c.what;
        EXPECT_EQ(inventory.adapters.size(), c.adapters) << c.what;
    }
    // The first character was altered above, so both sides drop it. The rest must still name the
    // version and the two record sizes, joined by a slash.
    EXPECT_EQ(read_fc_inventory(other_build).otherBuild.substr(1),
              std::string(ZOG_AGENT_VERSION).substr(1) + " " +
                  std::to_string(sizeof(FcAdapterRecord)) + "/" +
                  std::to_string(sizeof(FcPortRecord)));
}

}  // namespace
