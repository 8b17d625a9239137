# net-snmp's agent and SNMP libraries, as Debian ships them (libsnmp-dev).
# The MIB module library (netsnmpmibs) is deliberately not linked: the agent
# serves only its own modules.
find_path(NETSNMP_INCLUDE_DIR net-snmp/net-snmp-config.h REQUIRED)
find_library(NETSNMP_LIBRARY netsnmp REQUIRED)
find_library(NETSNMP_AGENT_LIBRARY netsnmpagent REQUIRED)

add_library(netsnmp_agent INTERFACE)
target_include_directories(netsnmp_agent SYSTEM INTERFACE ${NETSNMP_INCLUDE_DIR})
target_link_libraries(netsnmp_agent INTERFACE ${NETSNMP_AGENT_LIBRARY} ${NETSNMP_LIBRARY})
