// One SAS engine refresh (controller identity, phys, every drive through
// SSP and STP pass-through, RAID sets, locations) on hosts of 1 controller
// with 8 drives and 4 controllers with 16 drives each (64 drives), half of
// them SAS disks and half SATA SSDs: wall time and the agent's own CPU per
// drive, and the CSMI requests per drive. The controllers answer in
// process, the cheapest there can be, so the agent's own CPU is what a
// refresh costs beyond the driver's round trips; the last column is the
// cost of one request round trip through the device seam to such a
// controller, the floor of a real pass-through round trip. With
// ZOG_SAS_BENCH_HOST set to the host root of a running virtual host
// (zog-sim up --agent none) it also times one SSP pass-through INQUIRY to
// the first drive there, a round trip as the agent pays it on that host.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/device.h"
#include "host/host_root.h"
#include "tests/unit/tvxScsi_data/fake_csmi.h"
#include "tvxScsi/data_access/csmi.h"
#include "tvxScsi/data_access/sas_controllers.h"
#include "tvxScsi/data_access/sas_csmi.h"
#include "tvxScsi/data_access/sas_rules.h"
#include "tvxScsi/data_access/sas_topology.h"

namespace {

constexpr int kRefreshes = 20;

double seconds(const timeval& t)
{
    return t.tv_sec + t.tv_usec / 1e6;
}

double cpu_seconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double wall_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

FakeController controller_with(int drives, int controller)
{
    FakeController fake;
    for (int i = 0; i < drives; ++i) {
        FakeDrive drive;
        drive.address = {0x50, 0, 0, 0, 0, 0, static_cast<uint8_t>(controller),
                         static_cast<uint8_t>(i + 1)};
        drive.phy = static_cast<uint8_t>(i);
        drive.serial = "SN" + std::to_string(controller * 100 + i);
        drive.sata = i % 2 == 1;
        drive.ssd = drive.sata;
        drive.usage_hours = 1000;
        drive.wear_used = 2500;
        fake.drives.push_back(drive);
    }
    fake.raid_sets = {{{0, 0, 1}, {2, 0, 1}}};
    return fake;
}

int total_requests(const std::vector<FakeController>& fakes)
{
    int total = 0;
    for (const FakeController& fake : fakes)
        for (const auto& [code, count] : fake.requests)
            total += count;
    return total;
}

void refresh(std::vector<SasController>& controllers)
{
    for (SasController& controller : controllers) {
        sas_scan_controller_identity(controller);
        sas_scan_topology(controller);
        controller.OverallCondition = controller_overall_condition(controller);
    }
}

struct Figures {
    int controllers, drives;
    double wall_ms, agent_us_per_drive, requests_per_drive, round_trip_us;
};

Figures measure(int controller_count, int drives_each)
{
    std::vector<FakeController> fakes;
    for (int c = 0; c < controller_count; ++c)
        fakes.push_back(controller_with(drives_each, c));
    install_fake_controllers(kMpt2ControlDevice, &fakes);
    std::vector<SasController> controllers =
        sas_enumerate_controllers(controller_count, controller_count);
    refresh(controllers);  // the first refresh reads the facts that are kept
    const int requests_before = total_requests(fakes);
    const double wall = wall_seconds();
    const double cpu = cpu_seconds();
    for (int i = 0; i < kRefreshes; ++i)
        refresh(controllers);
    const double wall_per = (wall_seconds() - wall) / kRefreshes;
    const double cpu_per = (cpu_seconds() - cpu) / kRefreshes;
    const int drives = controller_count * drives_each;
    const double requests =
        static_cast<double>(total_requests(fakes) - requests_before) / kRefreshes / drives;

    // One status request, the smallest round trip, many times.
    constexpr int kTrips = 20000;
    CsmiControllerStatusBuffer status{};
    const double trip_start = cpu_seconds();
    for (int i = 0; i < kTrips; ++i)
        csmi_request(controllers[0].control, kCsmiGetControllerStatus, &status, sizeof(status));
    const double trip = (cpu_seconds() - trip_start) / kTrips;

    remove_fake_controllers();
    return {controller_count, drives, wall_per * 1e3, cpu_per / drives * 1e6, requests, trip * 1e6};
}

// The mean wall time of one SSP INQUIRY to the first drive of the first
// controller of the host root `root`; 0 when there is none.
double virtual_round_trip_us(const char* root)
{
    setenv("ZOG_HOST_ROOT", root, 1);
    host_root_init();
    std::vector<SasController> controllers = sas_enumerate_controllers(4, 4);
    double trip = 0;
    for (SasController& controller : controllers) {
        sas_scan_controller_identity(controller);
        sas_scan_topology(controller);
        if (controller.drives.empty())
            continue;
        const SasDrive& drive = controller.drives.front();
        const CsmiPassthruTarget target = drive_passthru_target(drive.bPhyIdentifier, drive.sas_address);
        const uint8_t inquiry[6] = {0x12, 0, 0, 0, 0x74, 0};
        uint8_t data[116];
        size_t transferred = 0;
        constexpr int kTrips = 200;
        const double start = wall_seconds();
        for (int i = 0; i < kTrips; ++i)
            ssp_passthru(controller.control, target, inquiry, data, &transferred);
        trip = (wall_seconds() - start) / kTrips * 1e6;
        break;
    }
    for (SasController& controller : controllers)
        host_device_close(controller.control.fd);
    return trip;
}

}  // namespace

int main()
{
    char pattern[] = "/tmp/zog-sasbench-XXXXXX";
    const std::string root = mkdtemp(pattern);
    setenv("ZOG_HOST_ROOT", root.c_str(), 1);
    host_root_init();
    printf("SAS engine refresh (mean of %d; half the drives SAS disks, half SATA SSDs)\n",
           kRefreshes);
    printf("%12s %7s %10s %17s %15s %16s\n", "controllers", "drives", "wall ms",
           "agent us/drive", "requests/drive", "round trip us");
    const Figures small = measure(1, 8);
    const Figures large = measure(4, 16);
    for (const Figures& f : {small, large})
        printf("%12d %7d %10.2f %17.1f %15.1f %16.2f\n", f.controllers, f.drives, f.wall_ms,
               f.agent_us_per_drive, f.requests_per_drive, f.round_trip_us);
    printf("growth 8 -> 64 drives (linear: 8.0x): wall %.1fx\n", large.wall_ms / small.wall_ms);
    std::filesystem::remove_all(root);
    if (const char* host = getenv("ZOG_SAS_BENCH_HOST")) {
        const double trip = virtual_round_trip_us(host);
        printf("one SSP pass-through round trip on the virtual host: %.1f us "
               "(agent per drive: %.1f%% of it)\n",
               trip, trip > 0 ? 100 * large.agent_us_per_drive / trip : 0.0);
    }
    return 0;
}
