// One IDE disk load (the device, path and adapter listings, then every
// disk's serial number and health through SCSI pass-through) on hosts of 2
// and 32 local ATA disks: wall time, CPU time of the listing commands
// (child processes) and of the agent itself, the commands per load, and the
// device opens and ioctl round trips per disk. The host's localcli is a
// shell script that prints fixture files and the disks answer in process,
// the cheapest host there can be, so the agent's share shown is an upper
// bound of its share on a real host.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/container.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "host/clock.h"
#include "host/host_root.h"
#include "tests/unit/tvxIde/fake_disk.h"
#include "tests/unit/storage/storage_fixtures.h"
#include "tvxIde/data_access/ide_disks.h"
#include "tvxIde/data_access/sata_hosts.h"
#include "tvxIde/tvxIdeAtaDiskTable.h"

namespace {

constexpr int kLoads = 5;

constexpr char kLocalcli[] = R"sh(#!/bin/sh
echo "$*" >> "$ZOG_HOST_ROOT/tmp/commands"
f="$ZOG_HOST_ROOT/fixtures/$(printf '%s' "$*" | tr ' ' '_')"
[ -f "$f" ] && cat "$f"
exit 0
)sh";

// The loader's refresh deadline runs on this clock: each load moves it on.
time_t g_now = 1000000;
time_t bench_now()
{
    return g_now;
}
void bench_sleep(unsigned long long) {}
const ClockOps kBenchClock = {bench_now, bench_sleep};

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

std::string disk_id(int i)
{
    char serial[16];
    snprintf(serial, sizeof(serial), "ZA%06d", i);
    return std::string("t10.ATA_____ST2000NM00552D1V4104__________________________") + serial;
}

std::string make_host(int disks)
{
    char pattern[] = "/tmp/zog-idebench-XXXXXX";
    const std::string root = mkdtemp(pattern);
    for (const char* dir : {"/bin", "/tmp", "/fixtures"})
        mkdir((root + dir).c_str(), 0755);
    write_file(root + "/bin/localcli", kLocalcli, 0755);
    std::string devices = other_blocks();
    std::string paths;
    for (int i = 0; i < disks; ++i) {
        devices += "\n" + (i % 2 ? hdd_block(disk_id(i)) : ssd_block(disk_id(i)));
        paths += (i ? "\n" : "") + sata_path(disk_id(i), i, "active");
    }
    write_file(root + "/fixtures/storage_core_device_list", devices);
    write_file(root + "/fixtures/storage_core_path_list", paths);
    write_file(root + "/fixtures/storage_core_adapter_list", kSataAdapterLines);
    setenv("ZOG_HOST_ROOT", root.c_str(), 1);
    host_root_init();
    return root;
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
    int disks;
    double wall, children, agent;  // seconds per load
    double commands, opens_per_disk, round_trips_per_disk;
};

Figures measure(int count)
{
    const std::string root = make_host(count);
    std::vector<std::unique_ptr<FakeAtaDisk>> disks;
    for (int i = 0; i < count; ++i) {
        disks.push_back(std::make_unique<FakeAtaDisk>());
        install_fake_disk("/vmfs/devices/disks/" + disk_id(i), disks.back().get());
    }
    NumSataHost = 1;  // the controller was found at start-up, at the adapter's address
    SataHostTbl.device = 0x17;
    netsnmp_container* container = create_table_container("bench:table_container", "bench");

    g_now += kIdeDiskRefreshInterval;
    netsnmp_arch_idedisk_container_load(container);  // the first load makes the rows
    const int commands_before = count_lines(root + "/tmp/commands");
    int opens_before = 0, trips_before = 0;
    for (const auto& disk : disks) {
        opens_before += disk->opens_seen;
        trips_before += disk->round_trips;
    }
    const double wall = wall_seconds();
    const double children = cpu_seconds(RUSAGE_CHILDREN);
    const double agent = cpu_seconds(RUSAGE_SELF);
    for (int i = 0; i < kLoads; ++i) {
        g_now += kIdeDiskRefreshInterval;
        netsnmp_arch_idedisk_container_load(container);
    }
    int opens = -opens_before, trips = -trips_before;
    for (const auto& disk : disks) {
        opens += disk->opens_seen;
        trips += disk->round_trips;
    }
    const double loads_and_disks = static_cast<double>(kLoads) * count;
    Figures figures{count,
                    (wall_seconds() - wall) / kLoads,
                    (cpu_seconds(RUSAGE_CHILDREN) - children) / kLoads,
                    (cpu_seconds(RUSAGE_SELF) - agent) / kLoads,
                    static_cast<double>(count_lines(root + "/tmp/commands") - commands_before) / kLoads,
                    opens / loads_and_disks,
                    trips / loads_and_disks};
    empty_table_container(container);
    CONTAINER_FREE(container);
    remove_fake_disks();
    tvxIde_deinit();
    std::filesystem::remove_all(root);
    return figures;
}

}  // namespace

int main()
{
    netsnmp_container_init_list();
    host_clock_install_fake(&kBenchClock);
    printf("IDE disk load (mean of %d loads; half the disks SSDs)\n", kLoads);
    printf("%6s %10s %13s %10s %12s %9s %12s %16s\n", "disks", "wall ms", "children ms",
           "agent ms", "agent share", "commands", "opens/disk", "round trips/disk");
    std::vector<Figures> results;
    for (int disks : {2, 32}) {
        const Figures f = measure(disks);
        results.push_back(f);
        printf("%6d %10.1f %13.1f %10.2f %11.1f%% %9.0f %12.1f %16.1f\n", f.disks, f.wall * 1e3,
               f.children * 1e3, f.agent * 1e3, 100 * f.agent / f.wall, f.commands,
               f.opens_per_disk, f.round_trips_per_disk);
        fflush(stdout);
    }
    printf("growth 2 -> 32 disks (linear: 16.0x): agent %.1fx, wall %.1fx, commands %.1fx\n",
           results[1].agent / results[0].agent, results[1].wall / results[0].wall,
           results[1].commands / results[0].commands);
    return 0;
}
