// The host memory scalars (tvxEnterprise.11.2.13), refreshed from vsish at
// start-up and then by the main loop at most every 300 seconds.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>
#include <ctime>

// The served figures, in megabytes; 0 until the first refresh.
extern int32_t TotalPhysMem;
extern int32_t FreePhysMem;
extern int32_t TotalPagingMem;
extern int32_t FreePagingMem;

// No refresh before this time (seconds since the epoch); 0 at start.
extern time_t timeToScanMem;
inline constexpr int kMemoryRefreshSeconds = 300;

void init_tvxHostOsMem();
Netsnmp_Node_Handler handle_tvxHostOsMem;

// Refreshes the figures when timeToScanMem has come; returns 0.
int update_mem_info();
