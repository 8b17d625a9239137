// The host OS group (tvxEnterprise.11): identity scalars, the status arrays,
// and the start of the group's tables.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "common/host_identity.h"
#include "common/mib_group.h"

// Record 11 of the status array; the host group owns no health slot and its
// condition stays ok.
inline constexpr MibGroup tvxHost_group = {
    .arc = 11, .health_slot = kNoHealthSlot, .revision_major = 1, .revision_minor = 35};

// The group's own copy of the identity record, filled before init_tvxHost.
extern DistroId tvxHost_distro;

// Registers the group's tables and scalars (its status record is announced
// by the module start-up before this runs).
void init_tvxHost();
void shutdown_tvxHost();

u_char* handle_tvxHostOs(struct variable* vp, oid* name, size_t* length, int exact,
                         size_t* var_len, WriteMethod** write_method);

// Scalar matching of old-style variables: the variable's OID with instance
// 0; a GET needs it exactly, a GETNEXT anything before it.
int header_generic(struct variable* vp, oid* name, size_t* length, int exact, size_t* var_len,
                   WriteMethod** write_method);
