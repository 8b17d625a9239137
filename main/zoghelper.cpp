// zoghelper: the AgentX sub-agent that serves the host's view of its
// hardware and operating system to the master agent in the management
// processor.
#include "main/zoghelper.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/host_identity.h"
#include "common/mib_group.h"
#include "common/trap.h"
#include "entityMIB/ent_mib_xml.h"
#include "host/command.h"
#include "host/directory.h"
#include "host/helper_program.h"
#include "host/host_root.h"
#include "host/syslog.h"
#include "main/gates.h"
#include "main/library_files.h"
#include "main/logging.h"
#include "main/main_loop.h"
#include "main/mib_modules.h"
#include "main/options.h"
#include "platform/pci_inventory.h"
#include "platform/smbios.h"
#include "snmplib/transports/snmpZQMPXDomain.h"
#include "tvxFca/data_access/fc_inventory_child.h"
#include "tvxHost/libtvxhost/sw_installed.h"

volatile int keep_running = 0;

namespace {

constexpr char kAppName[] = "zoghelper";
constexpr char kAgentVersion[] = ZOG_AGENT_VERSION;
constexpr int kManagementProcessorKind = 4;

constexpr int kHelloParam = 4;
constexpr int kAgentxTimeoutMicroseconds = 120000000;
constexpr int kAgentxPingIntervalSeconds = 15;
constexpr int kRequestTimeoutSeconds = 3;
constexpr int kRequestRetries = 5;

// The library's lines reach syslog as ident "zoghelpr", facility daemon,
// through the same route as the agent's own messages.
int library_line_to_syslog(int /*major*/, int /*minor*/, void* server_arg, void* /*client_arg*/)
{
    const auto* message = static_cast<const snmp_log_message*>(server_arg);
    if (message && message->msg)
        host_syslog("zoghelpr", LOG_PID, LOG_DAEMON, message->priority, message->msg);
    return 0;
}

void enable_library_syslog()
{
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, library_line_to_syslog,
                           nullptr);
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
}

// A platform check that stops the daemon says why in syslog, and also on
// standard error for a person who started it by hand (a terminal, or -f).
[[noreturn]] void stop_at_platform_check(bool log_to_stderr, const std::string& text)
{
    agent_syslog("%s", text.c_str());
    if (log_to_stderr || isatty(STDERR_FILENO))
        fprintf(stderr, "%s%s", text.c_str(), text.ends_with('\n') ? "" : "\n");
    exit(0);
}

void run_platform_gates(bool log_to_stderr)
{
    if (!component_version_ok())
        stop_at_platform_check(log_to_stderr,
                               "zoghelper: ERROR: Incompatible version of zogdComponent found. "
                               "Please upgrade to zogdComponent version 11.6.0 or newer.\n");
    if (!driver_present())
        stop_at_platform_check(log_to_stderr, "zoghelper: ERROR: Missing mpx driver.\n");
}

[[noreturn]] void check_server_and_exit()
{
    agent_syslog("zog ver %s: Running check for supported server...", kAgentVersion);
    smbios_init(1);
    const int supported = system_is_supported(kManagementProcessorKind);
    smbios_deinit();
    exit(supported ? 0 : 1);
}

void configure_agentx_subagent()
{
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, "zqmpx:");
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_LOG_TIMESTAMP, 1);
}

// The agent answers with numeric OIDs and never prints an object's name, so
// the library is kept from reading MIB files: on a host without them (ESXi
// has none) it would log a complaint for every module it looks for.
void skip_mib_files()
{
    netsnmp_set_mib_directory("");
    setenv("MIBS", "", 1);
}

void configure_session_timing()
{
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, kHelloParamSlot, kHelloParam);
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_TIMEOUT,
                       kAgentxTimeoutMicroseconds);
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                       kAgentxPingIntervalSeconds);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_TIMEOUT, kRequestTimeoutSeconds);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_RETRIES, kRequestRetries);
}

// The helper modes: the agent's program run again by the agent itself
// (host/helper_program.h). A mode's whole life is its entry; none of the
// agent's start-up runs.
struct HelperMode {
    const char* name;
    int (*run)();
};
constexpr HelperMode kHelperModes[] = {
    {kFcInventoryHelperMode, fc_inventory_helper_main},
};

[[noreturn]] void run_helper_mode(const char* name)
{
    for (const HelperMode& mode : kHelperModes) {
        if (strcmp(mode.name, name) != 0)
            continue;
        host_root_init();
        decide_debug_logging();
        exit(mode.run());
    }
    fprintf(stderr, "zoghelper: %s %s: no such helper mode (it is run by the agent itself)\n",
            kHelperModeOption, name);
    exit(2);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && strcmp(argv[1], kHelperModeOption) == 0)
        run_helper_mode(argv[2]);
    helper_program_init(argv[0]);
    const AgentOptions options = parse_options(argc, argv);
    answer_help_or_version(options);
    host_root_init();
    run_platform_gates(options.log_to_stderr);

    decide_debug_logging();
    snmp_disable_log();
    apply_options(options);
    if (options.check_server_only())
        check_server_and_exit();

    smbios_init(0);
    if (!system_is_supported(kManagementProcessorKind))
        stop_at_platform_check(options.log_to_stderr, std::string("mark5 zoghelper ver ") +
                                                           kAgentVersion +
                                                           ": Server not supported.");
    agent_syslog("zoghelper ver %s: Supported Mark5 server detected.", kAgentVersion);
    keep_running = 1;
    install_signal_handlers();
    detect_host_kind();
    if (pci_inventory_init() < 0)
        agent_syslog("zog PCI initialization failed. Some functionality may not exist.");
    init_sw_installed_table();
    host_make_directories(kEntMibXmlDirectory, 0755);

    configure_agentx_subagent();
    if (!options.log_to_stderr)
        enable_library_syslog();
    snmp_log(LOG_INFO, "zog ver %s is running...\n", kAgentVersion);
    clear_host_status_arrays();

    init_agent(kAppName);
    configure_session_timing();
    netsnmp_mpx_ctor();
    place_library_files_under_host_root();
    ent_mib_xml_register_config();
    init_trap_delivery();
    skip_mib_files();
    init_snmp(kAppName);

    init_mib_modules();
    send_cold_start();
    snmp_log(LOG_INFO, "---- zog done with initialize...\n");

    run_main_loop();

    agent_syslog("performing shutdown...");
    shutdown_mib_modules();
    snmp_shutdown(kAppName);
    run_shell_command("rm -f " + shell_quote(host_path("/tmp")) + "/zog*.txt");
    agent_syslog("zog ver %s: zoghelper has shutdown.", kAgentVersion);
    return 0;
}
