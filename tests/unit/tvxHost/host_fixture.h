// A temporary host root whose commands print fixture text: every command
// installed here appends its arguments to "/tmp/<name>.calls" and prints the
// fixture file of its name (and first arguments), so a test sets the host's
// output and counts how often the agent asked. Setting an output is a
// change of the host: the shared listing snapshots taken before are
// dropped.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/table_recipe.h"
#include "tests/unit/support/test_support.h"

class FixtureHost {
public:
    FixtureHost();

    // `command` prints `output`; `variant` selects the output by the
    // command's arguments joined with "_" ("-e_get_/memory/comprehensive").
    void set_output(const std::string& command, const std::string& output,
                    const std::string& variant = "");
    // The exit status of `command` for `variant` (0 until set), after it
    // prints its output.
    void set_exit_status(const std::string& command, int status, const std::string& variant = "");
    // How often `command` ran.
    int calls(const std::string& command) const;
    const TemporaryHostRoot& root() const { return root_; }

private:
    TemporaryHostRoot root_;
};

// A sorted container of the kind the tables use; emptied and freed on
// destruction.
struct TestContainer {
    TestContainer();
    ~TestContainer();
    size_t size() const;
    // The rows in index order.
    std::vector<void*> rows() const;
    netsnmp_container* container;
};

// A column's value as the table's handler serves it.
struct Served {
    u_char type;
    long integer;
    std::string octets;
};
Served serve(const TableDefinition& table, const void* entry, unsigned column);
