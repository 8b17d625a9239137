#include "tests/unit/tvxHost/host_fixture.h"

#include <fstream>
#include <sstream>

#include "common/listing_snapshots.h"
#include "common/table_rows.h"

namespace {

// Prints the fixture chosen by the arguments, falling back to the
// command's plain fixture; a missing fixture prints nothing.
constexpr char kFixtureCommand[] = R"sh(#!/bin/sh
name=$(basename "$0")
echo "$*" >> "$ZOG_HOST_ROOT/tmp/$name.calls"
variant=$(printf '%s' "$*" | tr ' /' '_%')
for f in "$ZOG_HOST_ROOT/fixtures/$name@$variant" "$ZOG_HOST_ROOT/fixtures/$name"; do
    if [ -f "$f" ]; then cat "$f"; exit "$(cat "$f.status" 2>/dev/null || echo 0)"; fi
done
)sh";

}  // namespace

FixtureHost::FixtureHost()
{
    root_.make_directory("/tmp");
    root_.make_directory("/fixtures");
}

namespace {

// The fixture file of `command` for `variant`, as the script spells the arguments.
std::string fixture_file(const std::string& command, const std::string& variant)
{
    std::string file_name = variant;
    for (char& c : file_name)
        c = c == ' ' ? '_' : c == '/' ? '%' : c;
    return "/fixtures/" + command + (variant.empty() ? "" : "@" + file_name);
}

}  // namespace

void FixtureHost::set_output(const std::string& command, const std::string& output,
                             const std::string& variant)
{
    root_.write_file("/bin/" + command, kFixtureCommand, 0755);
    root_.write_file(fixture_file(command, variant), output);
    forget_listing_snapshots();
}

void FixtureHost::set_exit_status(const std::string& command, int status,
                                  const std::string& variant)
{
    root_.write_file(fixture_file(command, variant) + ".status", std::to_string(status));
    forget_listing_snapshots();
}

int FixtureHost::calls(const std::string& command) const
{
    std::ifstream log(root_.path() + "/tmp/" + command + ".calls");
    int lines = 0;
    for (std::string line; std::getline(log, line);)
        ++lines;
    return lines;
}

namespace {

netsnmp_container* make_test_container()
{
    netsnmp_container_init_list();  // done by the library's start in the daemon
    return create_table_container("test:table_container", "test container");
}

}  // namespace

TestContainer::TestContainer() : container(make_test_container()) {}

TestContainer::~TestContainer()
{
    empty_table_container(container);
    CONTAINER_FREE(container);
}

size_t TestContainer::size() const
{
    return CONTAINER_SIZE(container);
}

std::vector<void*> TestContainer::rows() const
{
    std::vector<void*> rows;
    CONTAINER_FOR_EACH(
        container, [](void* row, void* list) { static_cast<std::vector<void*>*>(list)->push_back(row); },
        &rows);
    return rows;
}

Served serve(const TableDefinition& table, const void* entry, unsigned column)
{
    const TableColumn* description = find_table_column(table, column);
    if (!description)
        return {SNMP_NOSUCHOBJECT, 0, {}};
    netsnmp_variable_list var{};
    set_column_value(&var, *description, entry);
    Served served{var.type, 0, {}};
    if (var.type == ASN_OCTET_STR)
        served.octets.assign(reinterpret_cast<const char*>(var.val.string), var.val_len);
    else if (var.type == ASN_OBJECT_ID) {
        std::ostringstream dotted;
        for (size_t i = 0; i < var.val_len / sizeof(oid); ++i)
            dotted << (i ? "." : "") << var.val.objid[i];
        served.octets = dotted.str();
    } else if (var.val.integer)
        served.integer = *var.val.integer;
    snmp_free_var_internals(&var);
    return served;
}
