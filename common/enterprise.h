// The enterprise subtree every MIB object and trap of the agent lives under.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/types.h>

#include <cstddef>

#ifndef ZOG_ENTERPRISE_NUMBER
#error "ZOG_ENTERPRISE_NUMBER comes from the build"
#endif

// 1.3.6.1.4.1.<enterprise>: tvxEnterprise.
#define TVX_ENTERPRISE_OID 1, 3, 6, 1, 4, 1, ZOG_ENTERPRISE_NUMBER

inline constexpr oid tvxEnterprise[] = {TVX_ENTERPRISE_OID};
inline constexpr size_t tvxEnterprise_len = sizeof(tvxEnterprise) / sizeof(oid);
