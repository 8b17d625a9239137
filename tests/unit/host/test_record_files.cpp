// The stand-ins' record files: parsed once, and again after every change,
// however closely the change follows a read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/esxi/record_blocks.h"
#include "tests/unit/support/test_support.h"

namespace {

constexpr char kRecords[] = "/var/run/zogtest/records";

struct Seen {
    bool present;
    std::string value;  // key "k" of block "[a]"
};

int g_parses = 0;

Seen seen_of(RecordBlocks file)
{
    ++g_parses;
    Seen seen{file.present, ""};
    for (const auto& [name, block] : file.blocks)
        if (name == "a")
            seen.value = std::string(record_value(block, "k"));
    return seen;
}

void write_in_place(const TemporaryHostRoot& root, const std::string& text)
{
    std::ofstream(root.path() + kRecords, std::ios::binary | std::ios::trunc) << text;
}

void write_and_rename(const TemporaryHostRoot& root, const std::string& text)
{
    const std::string path = root.path() + kRecords;
    std::ofstream(path + ".tmp", std::ios::binary) << text;
    std::filesystem::rename(path + ".tmp", path);
}

}  // namespace

TEST(RecordFiles, EveryChangeShowsAtTheNextCallAndNothingElseIsReadAgain)
{
    TemporaryHostRoot root;
    root.write_file(kRecords, "[a]\nk=1\n");
    CachedRecordFile<Seen> records(kRecords, 256, seen_of);
    g_parses = 0;
    EXPECT_EQ(records.current().value, "1");
    EXPECT_EQ(records.current().value, "1");
    EXPECT_EQ(g_parses, 1);

    // Each change comes right after a read: same size, same second.
    const struct {
        const char* what;
        void (*change)(const TemporaryHostRoot&);
        bool present;
        const char* value;
    } changes[] = {
        {"rewritten in place", [](const TemporaryHostRoot& r) { write_in_place(r, "[a]\nk=2\n"); },
         true, "2"},
        {"replaced by a new file",
         [](const TemporaryHostRoot& r) { write_and_rename(r, "[a]\nk=3\n"); }, true, "3"},
        {"replaced again", [](const TemporaryHostRoot& r) { write_and_rename(r, "[a]\nk=4\n"); },
         true, "4"},
        {"removed", [](const TemporaryHostRoot& r) { std::remove((r.path() + kRecords).c_str()); },
         false, ""},
        {"created again", [](const TemporaryHostRoot& r) { write_in_place(r, "[a]\nk=5\n"); },
         true, "5"},
    };
    for (const auto& step : changes) {
        step.change(root);
        g_parses = 0;
        EXPECT_EQ(records.current().present, step.present) << step.what;
        EXPECT_EQ(records.current().value, step.value) << step.what;
        EXPECT_EQ(g_parses, 1) << step.what;
    }
}

TEST(RecordFiles, WithoutAFolderToWatchEveryCallReads)
{
    TemporaryHostRoot root;
    CachedRecordFile<Seen> records(kRecords, 256, seen_of);
    g_parses = 0;
    EXPECT_FALSE(records.current().present);
    EXPECT_FALSE(records.current().present);
    EXPECT_EQ(g_parses, 2);

    root.write_file(kRecords, "[a]\nk=1\n");  // the folder appears with the file
    EXPECT_EQ(records.current().value, "1");
    g_parses = 0;
    EXPECT_EQ(records.current().value, "1");
    EXPECT_EQ(g_parses, 0);
}

TEST(RecordFiles, ANewHostRootIsANewFile)
{
    CachedRecordFile<Seen> records(kRecords, 256, seen_of);
    {
        TemporaryHostRoot first;
        first.write_file(kRecords, "[a]\nk=first\n");
        EXPECT_EQ(records.current().value, "first");
    }
    TemporaryHostRoot second;
    second.write_file(kRecords, "[a]\nk=second\n");
    EXPECT_EQ(records.current().value, "second");
}
