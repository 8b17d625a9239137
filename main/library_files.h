// Where the net-snmp library keeps its own files: its configuration and its
// persistent state.
#pragma once

// Under a host root the library's files are the root's, as they would be
// on the host: its configuration comes from the root's "/etc/snmp" (unless
// SNMPCONFPATH says otherwise) and its persistent state goes to the root's
// copy of its persistent folder (unless SNMP_PERSISTENT_DIR names one), so
// nothing of this machine's net-snmp files is read or written. Called
// before init_snmp; on a real host it changes nothing.
void place_library_files_under_host_root();
