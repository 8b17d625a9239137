// Scalar groups: one registration for objects first..last under a group
// OID, each served as instance .0, and the rules every group handler follows.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstddef>

// Read-only registration named `name`; 0 or -1.
int register_scalar_group(const char* name, Netsnmp_Node_Handler* handler, const oid* group_oid,
                          size_t group_oid_length, oid first_object, oid last_object);

// Sets the value of `object` into `var`; false for an object the group does
// not know.
using ScalarAnswer = bool (*)(netsnmp_variable_list* var, oid object);

// The body of a group handler: GET only (the scalar-group helper has already
// turned GETNEXT into GET); another mode logs "unknown mode (%d) in <name>\n"
// and fails with a general error; an unknown object logs
// "unknown object (%lu) in <name>\n" and gets noSuchObject.
int serve_scalar_group(const char* message_name, netsnmp_agent_request_info* reqinfo,
                       netsnmp_request_info* requests, ScalarAnswer answer);
