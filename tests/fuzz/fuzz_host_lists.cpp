// The host OS group's host text: "ps -cCu" (both running-software loads),
// "df", the two vsish memory listings, and a bulletin file of the image
// database (the installed-software load).
//
// The input is those five texts in that order, separated by NUL bytes.
// The ps, df and vsish loads read pipes; here their text is read from a
// file of a private host root with the same line reader, line size and
// line cutting, and each load's loop (header, accepted lines, rows) is
// repeated over the public line parsers. The bulletin is a host file, so
// its load runs as it stands.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "common/text_field.h"
#include "tests/fuzz/host_text.h"
#include "tvxHost/libtvxhost/filesys.h"
#include "tvxHost/libtvxhost/sw_installed.h"
#include "tvxHost/libtvxhost/sw_installed_rows.h"
#include "tvxHost/libtvxhost/swrun.h"
#include "tvxHost/libtvxhost/vsish_memory.h"

namespace {

enum Text { kPs, kDf, kVsishComprehensive, kVsishScheduler, kBulletin, kTextCount };
// The line sizes the loads open their pipes with.
constexpr size_t kPsLineMax = 1024;
constexpr size_t kDfLineMax = 3072;
constexpr size_t kVsishLineMax = 1024;
constexpr char kBulletinFile[] = "/var/db/esximg/bulletins/fuzz.xml";

netsnmp_container* g_rows = nullptr;

void read_ps(std::string_view text)
{
    const std::vector<std::string> lines = fuzz::cut_lines(text, kPsLineMax);
    size_t command_offset = 0;
    if (lines.empty() || !parse_ps_header(lines[0], &command_offset))
        return;
    int64_t position = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        PsWorld world;
        if (!parse_ps_line(lines[i], command_offset, &world))
            continue;
        HrSWRunEntry* run = hrSWRunTable_createEntry(g_rows, world.world_id);
        SwRunningEntry* running = netsnmp_swrun_entry_create(++position);
        if (!run || !running)
            abort();
        copy_text_field(run->hrSWRunName, world.name);
        copy_text_field(run->hrSWRunPath, world.path);
        copy_text_field(run->hrSWRunParameters, world.parameters);
        insert_row_entry(g_rows, run);  // a repeated world ID is freed here
        copy_text_field(running->name, world.name);
        free(running);
    }
    empty_table_container(g_rows);
}

void read_df(std::string_view text)
{
    const std::vector<std::string> lines = fuzz::cut_lines(text, kDfLineMax);
    int64_t row_number = -1;
    for (size_t i = 1; i < lines.size(); ++i) {  // after the header
        DfLine fields;
        if (!split_df_line(lines[i], &fields))
            continue;
        FileSysEntry* entry = netsnmp_filesys_entry_create(++row_number);
        if (!entry)
            abort();
        fill_filesys_entry(fields, entry);
        insert_row_entry(g_rows, entry);
    }
    empty_table_container(g_rows);
}

void read_vsish(std::string_view text, std::initializer_list<std::string_view> keys)
{
    for (const std::string& line : fuzz::cut_lines(text, kVsishLineMax)) {
        for (std::string_view key : keys) {
            int64_t kilobytes = 0;
            read_memory_key(line, key, &kilobytes);
        }
    }
}

void read_bulletin(std::string_view text)
{
    FILE* file = fopen(host_path(kBulletinFile).c_str(), "wb");
    if (file == nullptr)
        abort();
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
    hrSWInst(g_rows);
    empty_table_container(g_rows);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::make_host_root("host");
    for (const char* dir : {"/var", "/var/db", "/var/db/esximg", "/var/db/esximg/bulletins"})
        mkdir(host_path(dir).c_str(), 0755);
    netsnmp_container_init_list();
    g_rows = create_table_container("fuzz:table_container", "fuzz rows");
    init_sw_installed_table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const std::vector<std::string_view> texts = fuzz::listings(input, size, kTextCount);
    read_ps(texts[kPs]);
    read_df(texts[kDf]);
    read_vsish(texts[kVsishComprehensive], {"Physical memory estimate:", "Free:"});
    read_vsish(texts[kVsishScheduler], {"reserved-memory:", "available-memory:"});
    read_bulletin(texts[kBulletin]);
    return 0;
}
