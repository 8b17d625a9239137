#include "tvxHost/libtvxhost/sw_installed.h"

#include <dirent.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/host_lines.h"
#include "common/text_field.h"
#include "common/text_scan.h"
#include "host/command.h"
#include "host/host_root.h"
#include "main/logging.h"

namespace {

constexpr size_t kBulletinLineMax = 4096;
constexpr size_t kVendorWidth = 128;

pthread_mutex_t g_swtbl_mutex;
bool g_swtbl_mutex_ready = false;

SoftwareComponent* g_components = nullptr;
int g_component_count = 0;

void free_component_list()
{
    free(g_components);
    g_components = nullptr;
    g_component_count = 0;
}

// The text between `open` and the next `close` on the line.
bool text_between(std::string_view line, std::string_view open, std::string_view close,
                  std::string_view* text)
{
    const size_t start = line.find(open);
    if (start == std::string_view::npos)
        return false;
    const size_t end = line.find(close, start + open.size());
    if (end == std::string_view::npos)
        return false;
    *text = line.substr(start + open.size(), end - start - open.size());
    return true;
}

// The quoted value of `attribute` (such as "name=") after `tag` on the line:
// from after the opening quote mark up to the next one, or to the line end
// when none follows.
bool quoted_attribute(std::string_view line, std::string_view tag, std::string_view attribute,
                      std::string_view* value)
{
    const size_t tag_at = line.find(tag);
    if (tag_at == std::string_view::npos)
        return false;
    const size_t attribute_at = line.find(attribute, tag_at + tag.size());
    if (attribute_at == std::string_view::npos)
        return false;
    std::string_view rest = line.substr(attribute_at + attribute.size());
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\''))
        return false;
    const char quote = rest.front();
    rest.remove_prefix(1);
    const size_t end = rest.find(quote);
    *value = end == std::string_view::npos ? without_line_end(rest) : rest.substr(0, end);
    return true;
}

// False when the file cannot be opened (it then gives no record).
bool read_component_file(const std::string& host_file, SoftwareComponent* component)
{
    LineReader reader = LineReader::file(host_file, kBulletinLineMax);
    if (!reader.is_open())
        return false;
    CutLines lines(reader, kBulletinLineMax);
    std::string_view line;
    while (lines.next(line))
        read_component_line(line, component);
    return true;
}

int visible_name(const struct dirent* entry)
{
    return entry->d_name[0] != '.';
}

// Two decimal digits (or four for the year) of the joined date text, as
// atoi reads them: what is not a number gives 0.
unsigned date_number(std::string_view joined, size_t at, size_t width)
{
    if (at >= joined.size())
        return 0;
    const int64_t value = leading_decimal(joined.substr(at, width));
    return value < 0 ? 0 : static_cast<unsigned>(value);
}

}  // namespace

void read_component_line(std::string_view line, SoftwareComponent* component)
{
    std::string_view text;
    if (quoted_attribute(line, "<componentNameSpec", "name=", &text))
        copy_text_field(component->name, text);
    if (quoted_attribute(line, "<componentVersionSpec", "version=", &text))
        copy_text_field(component->version, text);
    if (text_between(line, "<releaseDate>", "</releaseDate>", &text))
        copy_text_field(component->releaseDate, text);
    if (text_between(line, "<vendor>", "</vendor>", &text))
        copy_text_field(component->vendor, kVendorWidth + 1, text);
    if (text_between(line, "<summary>", "</summary>", &text))
        copy_text_field(component->summary, text);
    if (text_between(line, "<description>", "</description>", &text))
        copy_text_field(component->description, text);
}

SoftwareComponent* get_software_installed_table(int* count)
{
    free_component_list();
    *count = 0;

    struct dirent** names = nullptr;
    const int entries = scandir(host_path(kBulletinDirectory).c_str(), &names, visible_name,
                                alphasort);
    if (entries <= 0) {
        free(names);
        return nullptr;
    }
    agent_debug_log("swCount [%d]. Allocating mem...\n", entries);
    g_components =
        static_cast<SoftwareComponent*>(calloc(static_cast<size_t>(entries), sizeof(*g_components)));

    for (int i = 0; i < entries; ++i) {
        // Matched on the host's own path, so that the host root's location
        // plays no part.
        const std::string host_file = std::string(kBulletinDirectory) + names[i]->d_name;
        free(names[i]);
        if (!g_components || host_file.find("unstable") != std::string::npos)
            continue;
        if (read_component_file(host_file, &g_components[g_component_count]))
            ++g_component_count;
    }
    free(names);
    *count = g_component_count;
    return g_components;
}

int init_sw_installed_table()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    g_swtbl_mutex_ready = pthread_mutex_init(&g_swtbl_mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);

    int count = 0;
    if (!get_software_installed_table(&count)) {
        agent_syslog(" init_sw_installed_table(): get_software_installed_table() returned NULL "
                     "table.\n");
        return -1;
    }
    return 0;
}

int lock_swtbl_mutex()
{
    return g_swtbl_mutex_ready ? pthread_mutex_lock(&g_swtbl_mutex) : EINVAL;
}

void unlock_swtbl_mutex()
{
    if (g_swtbl_mutex_ready)
        pthread_mutex_unlock(&g_swtbl_mutex);
}

void free_sw_installed_table()
{
    free_component_list();
    if (g_swtbl_mutex_ready) {
        pthread_mutex_destroy(&g_swtbl_mutex);
        g_swtbl_mutex_ready = false;
    }
}

void release_date_to_date_and_time(std::string_view release_date, unsigned char bytes[8])
{
    // Split at the first "-", the next "-", the next "T", the next ":" and
    // the next ":"; what remains, cut to two characters, is the seconds. A
    // part the text runs out before is "YYYY" (year) or "XX".
    constexpr char kSeparators[] = {'-', '-', 'T', ':', ':'};
    std::string joined;
    std::string_view rest = release_date;
    bool ran_out = release_date.empty();
    for (size_t part = 0; part < 6; ++part) {
        if (ran_out) {
            joined += part == 0 ? "YYYY" : "XX";
            continue;
        }
        if (part == 5) {
            joined += rest.substr(0, 2);
            continue;
        }
        const size_t separator = rest.find(kSeparators[part]);
        if (separator == std::string_view::npos) {
            joined += rest;
            ran_out = true;
            continue;
        }
        joined += rest.substr(0, separator);
        rest.remove_prefix(separator + 1);
    }

    const unsigned year = date_number(joined, 0, 4);
    bytes[0] = static_cast<unsigned char>((year >> 8) & 0xFF);
    bytes[1] = static_cast<unsigned char>(year & 0xFF);
    for (size_t i = 0; i < 5; ++i)
        bytes[2 + i] = static_cast<unsigned char>(date_number(joined, 4 + 2 * i, 2) & 0xFF);
    bytes[7] = 0;
}

bool is_maker_vendor(const char* vendor)
{
    return strcmp(vendor, "ZQE") == 0 || strcmp(vendor, "Zenquill Enterprise") == 0;
}
