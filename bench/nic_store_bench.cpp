// The NIC store on hosts of 8 to 64 adapters (and half as many VMkernel
// interfaces):
//
// * one rebuild: wall time, CPU time of the commands it runs (child
//   processes), of the NIC management library (the stand-in, which stands
//   for a library of the host) and of the agent itself, and the commands
//   run per rebuild. The host's localcli is a shell script that prints
//   fixture files, the cheapest host there can be, so the agent's share
//   shown is an upper bound of its share on a real host;
// * one rebuild on a slowed host, where every localcli takes 0.7 s (real
//   hosts are far slower than the virtual one): its wall time against one
//   command's;
// * an idle hour: the host commands the link monitor runs in an hour of
//   its 30 s checks when no request comes and no link changes, on a clock
//   the benchmark moves.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/listing_snapshots.h"
#include "host/clock.h"
#include "host/esxi/nicmgmt.h"
#include "host/host_root.h"
#include "tvxNic/data_access/nic_pci_table.h"
#include "tvxNic/data_access/tvxnic.h"
#include "tvxNic/tvxNicLinkMonitor.h"

extern "C" int __real_NicMgmtCall(int command, const char* adapter, void* buffer);

namespace {

double g_library_seconds = 0;  // CPU time inside NicMgmtCall

double process_cpu_seconds()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

}  // namespace

// The agent's calls of the NIC management library, timed.
extern "C" int __wrap_NicMgmtCall(int command, const char* adapter, void* buffer)
{
    const double start = process_cpu_seconds();
    const int result = __real_NicMgmtCall(command, adapter, buffer);
    g_library_seconds += process_cpu_seconds() - start;
    return result;
}

namespace {

constexpr int kRebuilds = 5;
constexpr int kSlowRebuilds = 3;
constexpr double kSlowCommandSeconds = 0.7;
constexpr int kIdleSeconds = 3600;

constexpr char kLocalcli[] = R"sh(#!/bin/sh
echo "$*" >> "$ZOG_HOST_ROOT/tmp/commands"
[ -n "$ZOG_BENCH_COMMAND_DELAY" ] && sleep "$ZOG_BENCH_COMMAND_DELAY"
f="$ZOG_HOST_ROOT/fixtures/$(printf '%s' "$*" | tr ' ' '_')"
[ -f "$f" ] && cat "$f"
exit 0
)sh";

// The clock the idle hour runs on.
time_t g_bench_now = 1700000000;
time_t bench_now()
{
    return g_bench_now;
}
void bench_sleep(unsigned long long) {}
const ClockOps kBenchClock = {bench_now, bench_sleep};

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

std::string nic_name(int i)
{
    return std::string("vmnic") + std::to_string(i);
}

std::string pci_address(int i)
{
    char text[24];
    snprintf(text, sizeof(text), "0000:%02x:00.%x", 0x10 + i / 4, i % 4);
    return text;
}

void write_fixtures(const std::string& root, int adapters, int interfaces)
{
    const std::string fixtures = root + "/fixtures/";
    std::string nics = "Name PCI Driver Admin Link Speed Duplex MAC MTU Description\n-- -- -- -- -- -- -- -- -- --\n";
    std::string records;
    for (int i = 0; i < adapters; ++i) {
        nics += nic_name(i) + "  " + pci_address(i) +
                "  i40en  Up  Up  10000  Full  3c:fd:fe:00:00:01  1500  Intel(R) Ethernet Controller X710\n";
        records += std::string("[") + nic_name(i) + "]\nlink=Up\nduplex=Full\nmac=3c:fd:fe:00:00:01\nspeed=10000\n"
                   "description=Intel X710\nsupported_ports=FIBRE\nadvertised_modes=10000baseSR/Full\n"
                   "wake_on=MAGIC\ndriver=i40en\ndriver_version=2.1.5.0\nfirmware=8.50\n"
                   "stat.0x08=1\nstat.0x10=2\nstat.0x18=3\nstat.0x38=4\n";
    }
    std::string ipv4 = "Name IPv4 Netmask Broadcast Type Gateway DNS\n-- -- -- -- -- -- --\n";
    std::string ipv6 = "Interface Address Netmask Type Status\n-- -- -- -- --\n";
    std::string list = "\n";
    std::string switches;
    std::string routes = "Network Netmask Gateway Interface Source\n-- -- -- -- --\n";
    for (int v = 0; v < interfaces; ++v) {
        const std::string vmk = std::string("vmk") + std::to_string(v);
        const std::string vswitch = std::string("vSwitch") + std::to_string(v);
        const std::string net = std::string("10.") + std::to_string(v) + ".0.";
        ipv4 += vmk + "  " + net + "40  255.255.255.0  " + net + "255  STATIC  " + net + "1  false\n";
        ipv6 += vmk + "  fe80::" + std::to_string(v + 1) + "  64  STATIC  PREFERRED\n";
        list += vmk + "\n   Name: " + vmk + "\n   MAC Address: 00:50:56:00:00:01\n   Enabled: true\n"
                "   Portset: " + vswitch + "\n   Portgroup: pg\n   Netstack Instance: defaultTcpipStack\n"
                "   VDS Name: N/A\n   VDS UUID: N/A\n\n";
        switches += vswitch + "\n   Name: " + vswitch +
                    "\n   Class: cswitch\n   Num Ports: 2560\n   Used Ports: 4\n   Configured Ports: 128\n"
                    "   MTU: 1500\n   CDP Status: listen\n   Beacon Enabled: false\n   Beacon Interval: 1\n"
                    "   Beacon Threshold: 3\n   Beacon Required By: \n   Uplinks: " +
                    nic_name((2 * v) % adapters) + ", " + nic_name((2 * v + 1) % adapters) +
                    "\n   Portgroups: pg\n\n";
        routes += net + "0  255.255.255.0  0.0.0.0  " + vmk + "  MANUAL\n";
    }
    write_file(fixtures + "network_nic_list", nics);
    write_file(fixtures + "network_ip_interface_ipv4_get", ipv4);
    write_file(fixtures + "network_ip_interface_ipv6_address_list", ipv6);
    write_file(fixtures + "network_ip_interface_list", list);
    write_file(fixtures + "network_vswitch_standard_list", switches);
    write_file(fixtures + "network_vswitch_dvs_vmware_list", "");
    write_file(fixtures + "network_ip_route_ipv4_list", routes);
    write_file(root + "/var/run/nicmgmt/adapters", records);
}

std::string make_host(int adapters, int interfaces)
{
    char pattern[] = "/tmp/zog-nicbench-XXXXXX";
    const std::string root = mkdtemp(pattern);
    for (const char* dir : {"/bin", "/tmp", "/fixtures", "/var", "/var/run", "/var/run/nicmgmt"})
        mkdir((root + dir).c_str(), 0755);
    write_file(root + "/bin/localcli", kLocalcli, 0755);
    write_fixtures(root, adapters, interfaces);
    setenv("ZOG_HOST_ROOT", root.c_str(), 1);
    host_root_init();
    return root;
}

void use_nic_pci_table(int adapters)
{
    std::vector<NicPciEntry> entries(adapters);
    for (int i = 0; i < adapters; ++i) {
        PciDeviceInfo& pci = entries[i].pci;
        pci.vendor_id = 0x8086;
        pci.device_id = 0x1572;
        pci.bus = 0x10 + i / 4;
        pci.function = i % 4;
        pci.slot = 1 + i / 4;
        pci.class_code = 2;
    }
    derive_nic_pci_entries(entries.data(), adapters);
    set_nic_pci_table(entries.data(), adapters);
}

double seconds(const timeval& t)
{
    return t.tv_sec + t.tv_usec / 1e6;
}

double cpu_seconds(int who)
{
    rusage usage;
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double wall_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

int count_lines(const std::string& path)
{
    std::ifstream file(path);
    int lines = 0;
    for (std::string line; std::getline(file, line);)
        ++lines;
    return lines;
}

struct Figures {
    int adapters, interfaces;
    double wall, children, library, agent;  // seconds per rebuild; agent without library
    double commands;
};

Figures measure(int adapters, int interfaces)
{
    const std::string root = make_host(adapters, interfaces);
    InitLibTvxNic();
    use_nic_pci_table(adapters);
    iGetLogicalInfo();  // reads the adapter list once, as at start-up
    const int commands_before = count_lines(root + "/tmp/commands");
    const double wall = wall_seconds();
    const double children = cpu_seconds(RUSAGE_CHILDREN);
    const double self = cpu_seconds(RUSAGE_SELF);
    const double library = g_library_seconds;
    for (int i = 0; i < kRebuilds; ++i) {
        iTimeToRecache = 0;  // as the link monitor forces it
        forget_listing_snapshots();  // one poll apart: the listings are taken anew
        iGetLogicalInfo();
    }
    const double library_seconds = g_library_seconds - library;
    Figures figures{adapters,
                    interfaces,
                    (wall_seconds() - wall) / kRebuilds,
                    (cpu_seconds(RUSAGE_CHILDREN) - children) / kRebuilds,
                    library_seconds / kRebuilds,
                    (cpu_seconds(RUSAGE_SELF) - self - library_seconds) / kRebuilds,
                    static_cast<double>(count_lines(root + "/tmp/commands") - commands_before) / kRebuilds};
    DeinitLibTvxNic();
    std::filesystem::remove_all(root);
    return figures;
}

// Wall time of one forced rebuild when every localcli takes
// kSlowCommandSeconds.
double slowed_rebuild_seconds(int adapters)
{
    const std::string root = make_host(adapters, adapters / 2);
    InitLibTvxNic();
    use_nic_pci_table(adapters);
    iGetLogicalInfo();
    char delay[16];
    snprintf(delay, sizeof(delay), "%.1f", kSlowCommandSeconds);
    setenv("ZOG_BENCH_COMMAND_DELAY", delay, 1);
    const double wall = wall_seconds();
    for (int i = 0; i < kSlowRebuilds; ++i) {
        iTimeToRecache = 0;
        forget_listing_snapshots();
        iGetLogicalInfo();
    }
    const double per_rebuild = (wall_seconds() - wall) / kSlowRebuilds;
    unsetenv("ZOG_BENCH_COMMAND_DELAY");
    DeinitLibTvxNic();
    std::filesystem::remove_all(root);
    return per_rebuild;
}

// Host commands the link monitor runs in an idle hour: the loop turns every
// second and each check keeps its 30 s interval; the store was built at
// start-up.
int idle_hour_commands(int adapters)
{
    const std::string root = make_host(adapters, adapters / 2);
    host_clock_install_fake(&kBenchClock);
    InitLibTvxNic();
    use_nic_pci_table(adapters);
    iGetLogicalInfo();
    const int before = count_lines(root + "/tmp/commands");
    for (int second = 0; second < kIdleSeconds; ++second, ++g_bench_now)
        check_nic_link_status();
    const int commands = count_lines(root + "/tmp/commands") - before;
    DeinitLibTvxNic();
    host_clock_install_fake(nullptr);
    std::filesystem::remove_all(root);
    return commands;
}

}  // namespace

int main()
{
    const int sizes[] = {8, 16, 32, 64};
    std::vector<Figures> results;
    printf("NIC store rebuild (mean of %d forced rebuilds)\n", kRebuilds);
    printf("%8s %6s %12s %14s %12s %12s %12s %9s\n", "adapters", "vmk", "wall ms", "children ms",
           "library ms", "agent ms", "agent share", "commands");
    for (int adapters : sizes) {
        const Figures f = measure(adapters, adapters / 2);
        results.push_back(f);
        printf("%8d %6d %12.1f %14.1f %12.2f %12.2f %11.1f%% %9.0f\n", f.adapters, f.interfaces,
               f.wall * 1e3, f.children * 1e3, f.library * 1e3, f.agent * 1e3,
               100 * f.agent / f.wall, f.commands);
        fflush(stdout);
    }
    const Figures& small = results.front();
    const Figures& large = results.back();
    const double agent_growth = large.agent / small.agent;
    printf("growth 8 -> 64 adapters (linear: 8.0x): agent %.1fx (%s), NIC management library "
           "%.1fx, children %.1fx, commands %.1fx\n",
           agent_growth, agent_growth <= 8.0 ? "linear or better" : "WORSE THAN LINEAR",
           large.library / small.library, large.children / small.children,
           large.commands / small.commands);
    printf("(agent ms: the agent's own CPU, without the library's; library ms: CPU inside "
           "NicMgmtCall, the host's library on a real host)\n");

    const double slowed = slowed_rebuild_seconds(8);
    printf("\nslowed host, %.1f s per localcli, 8 adapters (mean of %d forced rebuilds): "
           "%.2f s per rebuild, %.2fx one command\n",
           kSlowCommandSeconds, kSlowRebuilds, slowed, slowed / kSlowCommandSeconds);
    fflush(stdout);

    printf("\nidle hour (no requests, no link change), link checks every 30 s: "
           "%d host commands (8 adapters)\n", idle_hour_commands(8));
    return 0;
}
