// The periodic checks called by the main loop: each keeps a next-scan
// deadline of its own (seconds since the epoch, 0 at start so the first call
// scans; named after its group, such as tvxNic_timeToScan) and returns at
// once while its interval has not passed.
#pragma once

#include <ctime>

#include "common/table_recipe.h"

// True when the deadline has come; the deadline then moves to now + interval
// before any work is done.
bool periodic_scan_due(time_t& deadline, int interval_seconds);

// The check of a table: when due, finds the table's cache by its OID and runs
// the table's container load on the cache's container, so that rows whose
// watched state changed send their traps. Returns 0.
int check_table_status(time_t& deadline, int interval_seconds, const TableDefinition& table);
