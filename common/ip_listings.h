// The host's VMkernel IP listings that more than one module reads: the NIC
// store (the IP address table) and the entity module (the management
// address), each through the shared listing snapshots.
#pragma once

inline constexpr char kIpv4InterfacesCommand[] = "localcli network ip interface ipv4 get";
inline constexpr char kIpv6AddressesCommand[] = "localcli network ip interface ipv6 address list";
