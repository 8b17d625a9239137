// Scalar groups: one registration for objects first..last under a group
// OID, each served as instance .0, and the rules every group handler follows.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstddef>

#include "common/mib_group.h"

// Read-only registration named `name`; 0 or -1.
int register_scalar_group(const char* name, Netsnmp_Node_Handler* handler, const oid* group_oid,
                          size_t group_oid_length, oid first_object, oid last_object);

// Sets the value of `object` into `var`; false for an object the group does
// not know.
using ScalarAnswer = bool (*)(netsnmp_variable_list* var, oid object);

// The names a group handler's complaints carry: "unknown mode (%d) in
// <mode>\n" and "unknown object (%lu) in <object>\n" (the same name for most
// groups).
struct ScalarMessageNames {
    const char* mode;
    const char* object;
    ScalarMessageNames(const char* name) : mode(name), object(name) {}
    ScalarMessageNames(const char* mode_name, const char* object_name)
        : mode(mode_name), object(object_name) {}
};

// The body of a group handler: GET only (the scalar-group helper has already
// turned GETNEXT into GET); another mode logs the mode complaint and fails
// with a general error; an unknown object logs the object complaint and gets
// noSuchObject.
int serve_scalar_group(ScalarMessageNames names, netsnmp_agent_request_info* reqinfo,
                       netsnmp_request_info* requests, ScalarAnswer answer);

// The scalar group every MIB group has at tvxEnterprise.<arc>.1: revision
// major (object 1), revision minor (2) and the group's condition (3), as
// INTEGERs. Registered read-only as `name` with the group's own handler,
// whose body is serve_group_scalars; 0 or -1.
int register_group_scalars(const char* name, Netsnmp_Node_Handler* handler,
                           const MibGroup& group);
int serve_group_scalars(const MibGroup& group, ScalarMessageNames names,
                        netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests);
