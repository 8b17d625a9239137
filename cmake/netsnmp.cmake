# net-snmp's agent and SNMP libraries, one of two ways (ZOG_NETSNMP):
#   system  - Debian's shared libraries (libsnmp-dev): quick to set up, the
#             developer's default;
#   bundled - a minimal static build from Debian's source package, made by
#             tools/netsnmp-bundled: the daemon then needs nothing but the C
#             library, as on an ESXi host, which has no net-snmp.
# The MIB module library (netsnmpmibs) is deliberately not linked: the agent
# serves only its own modules.
set(ZOG_NETSNMP system CACHE STRING "net-snmp to link: system (Debian's shared libraries) or bundled (static, built from source)")
set_property(CACHE ZOG_NETSNMP PROPERTY STRINGS system bundled)

add_library(netsnmp_agent INTERFACE)

if(ZOG_NETSNMP STREQUAL "system")
  find_path(NETSNMP_INCLUDE_DIR net-snmp/net-snmp-config.h REQUIRED)
  find_library(NETSNMP_LIBRARY netsnmp REQUIRED)
  find_library(NETSNMP_AGENT_LIBRARY netsnmpagent REQUIRED)
  target_include_directories(netsnmp_agent SYSTEM INTERFACE ${NETSNMP_INCLUDE_DIR})
  target_link_libraries(netsnmp_agent INTERFACE ${NETSNMP_AGENT_LIBRARY} ${NETSNMP_LIBRARY})
elseif(ZOG_NETSNMP STREQUAL "bundled")
  # Built (or found in its cache, build-netsnmp/) while configuring, with
  # this build's compiler: for ESXi's glibc, the library must ask for no
  # newer symbol version than the agent.
  message(STATUS "net-snmp: the bundled static build (tools/netsnmp-bundled)")
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/tools/netsnmp-bundled
            --cc ${CMAKE_C_COMPILER} --ar ${CMAKE_AR} --ranlib ${CMAKE_RANLIB}
    OUTPUT_VARIABLE netsnmp_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE netsnmp_result)
  if(NOT netsnmp_result EQUAL 0)
    message(FATAL_ERROR "tools/netsnmp-bundled failed")
  endif()
  string(REGEX REPLACE ".*\n" "" netsnmp_prefix "${netsnmp_prefix}")
  message(STATUS "net-snmp: ${netsnmp_prefix}")
  # The bundled headers come first, before any installed libsnmp-dev.
  target_include_directories(netsnmp_agent SYSTEM BEFORE INTERFACE ${netsnmp_prefix}/include)
  target_link_libraries(netsnmp_agent INTERFACE
    ${netsnmp_prefix}/lib/libnetsnmpagent.a ${netsnmp_prefix}/lib/libnetsnmp.a m)
else()
  message(FATAL_ERROR "ZOG_NETSNMP must be system or bundled, not ${ZOG_NETSNMP}")
endif()

# A program that goes onto the host: with the bundled net-snmp it carries the
# C++ runtime too and leaves out what no one calls, so that it needs nothing
# but glibc; it stays dynamically linked, so dlopen (glibc's, for the
# vendors' HBA libraries) works. With the host's compiler, test programs keep
# the shared runtime that their test libraries were built with; the ESXi
# toolchain links its own runtime statically into every program.
function(zog_host_program target)
  if(ZOG_NETSNMP STREQUAL "bundled")
    if(NOT ZOG_STATIC_CXX_RUNTIME)
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
    target_link_options(${target} PRIVATE LINKER:--gc-sections)
  endif()
endfunction()
