// Start and release of every MIB module, in their fixed orders.
#pragma once

void init_mib_modules();
void shutdown_mib_modules();
