// The checks that decide whether the daemon may run on this host.
#pragma once

// 1 unless the first bulletin naming the companion component is of the
// one incompatible version.
int component_version_ok();
// The management-processor driver's presence node exists.
bool driver_present();
// 1 when the host carries the management processor of `kind` (4 is the
// only kind asked for).
int system_is_supported(int kind);
