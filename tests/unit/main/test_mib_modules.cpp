// The module registry: the three orders the daemon runs its modules in, and
// what running a table of rows does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "common/condition.h"
#include "entityMIB/ent_mib_xml.h"
#include "main/logging.h"
#include "main/mib_modules.h"
#include "platform/pci_inventory.h"
#include "platform/smbios.h"
#include "tests/unit/support/test_support.h"
#include "tvxFca/tvxFca.h"
#include "tvxFca/tvxFcaHostCntlrTable.h"
#include "tvxHost/libtvxhost/sw_installed.h"
#include "tvxHost/tvxHost.h"
#include "tvxHost/tvxHostOsMem.h"
#include "tvxIde/tvxIde.h"
#include "tvxIde/tvxIdeAtaDiskTable.h"
#include "tvxNic/tvxNic.h"
#include "tvxNic/tvxNicLinkMonitor.h"
#include "tvxScsi/tvxSasPhyDrvTable.h"
#include "tvxScsi/tvxScsi.h"
#include "tvxSe/data_access/nvme_disks.h"
#include "tvxSe/data_access/pci_snapshot.h"
#include "tvxSe/tvxSe.h"
#include "tvxSe/tvxSePcieDiskTable.h"
#include "tvxSe/tvxSeUsbTrap.h"
#include "tvxiScsi/tvxiScsi.h"

namespace {

TEST(ModuleRegistry, TheDaemonsOrders)
{
    const std::vector<std::string> start_lines = {
        "zogd: ****CALLING INIT_TVXNIC()...****\n",
        "zogd: ****CALLING INIT_TVXSCSI()...****\n",
        "zogd: ****CALLING INIT_TVXIDE()...****\n",
        "zogd: ****CALLING INIT_TVXFIBREARRAY()...****\n",
        "zogd: ****CALLING INIT_TVXSTDPCITABLE()...****\n",
        "zogd: ****CALLING INIT_TVXPCI()...****\n",
        "zogd: ****CALLING INIT_TVXISCI()...****\n",
        "zogd: ****CALLING INIT_TVXSEUSBPORTTABLE()...****\n",
        "zogd: ****CALLING INIT_ENTITY()...****\n",
    };
    ASSERT_EQ(kModuleStarts.size(), start_lines.size());
    for (size_t i = 0; i < start_lines.size(); ++i)
        EXPECT_EQ(kModuleStarts[i].debug_line, start_lines[i]);
    EXPECT_EQ(kModuleStarts[0].group, &tvxNic_group);
    EXPECT_EQ(kModuleStarts[0].init, init_tvxNic);
    EXPECT_EQ(kModuleStarts[1].group, &tvxScsi_group);
    EXPECT_EQ(kModuleStarts[1].init, init_tvxScsi);
    EXPECT_EQ(kModuleStarts[2].group, &tvxIde_group);
    EXPECT_EQ(kModuleStarts[2].init, init_tvxIde);
    EXPECT_EQ(kModuleStarts[3].group, &tvxFca_group);
    EXPECT_EQ(kModuleStarts[3].init, init_tvxFibreArray);
    EXPECT_EQ(kModuleStarts[4].group, &tvxSe_group);
    EXPECT_EQ(kModuleStarts[4].init, init_tvxStdPciTable);
    EXPECT_EQ(kModuleStarts[5].group, &tvxHost_group);
    EXPECT_NE(kModuleStarts[5].init, nullptr);
    EXPECT_EQ(kModuleStarts[6].group, &tvxiScsi_group);
    EXPECT_EQ(kModuleStarts[6].init, init_tvxiScsi);
    EXPECT_EQ(kModuleStarts[7].group, nullptr);  // the system expansion group, announced at 4
    EXPECT_EQ(kModuleStarts[7].init, init_tvxSeUSBPortTable);
    EXPECT_NE(kModuleStarts[8].init, nullptr);

    std::vector<std::vector<int (*)()>> steps(kPeriodicStepCount);
    for (const PeriodicCheck& check : kPeriodicChecks) {
        ASSERT_GE(check.step, 0);
        ASSERT_LT(check.step, kPeriodicStepCount);
        steps[check.step].push_back(check.check);
    }
    EXPECT_EQ(steps[0], std::vector<int (*)()>{check_nic_link_status});
    EXPECT_EQ(steps[1], std::vector<int (*)()>{check_sasdrv_status});
    EXPECT_EQ(steps[2], std::vector<int (*)()>{check_ide_drv_status});
    EXPECT_EQ(steps[3], std::vector<int (*)()>{check_FcaHostCntlr_status});
    EXPECT_EQ(steps[4], std::vector<int (*)()>{check_nvme_status});
    EXPECT_EQ(steps[5], std::vector<int (*)()>{check_usb_device_events});
    EXPECT_EQ(steps[6], (std::vector<int (*)()>{update_mem_info, update_ent_mib_xml}));

    const std::vector<ModuleShutdown> shutdown = {shutdown_tvxiScsi, shutdown_tvxScsi, tvxIde_deinit,
                                                  pci_vmware_deinit, pcie_disk_data_deinit,
                                                  shutdown_tvxNic, shutdown_tvxHost,
                                                  shutdown_tvxFibreArray,
                                                  free_sw_installed_table, pci_inventory_deinit,
                                                  smbios_deinit};
    EXPECT_EQ(std::vector<ModuleShutdown>(kModuleShutdowns.begin(), kModuleShutdowns.end()),
              shutdown);
}

// What the fake modules below saw, in order.
std::vector<std::string> g_calls;

constexpr MibGroup kFirstGroup = {.arc = 3, .health_slot = 9, .revision_major = 2,
                                  .revision_minor = 7};

void init_first()
{
    // Announced before its start: flag, condition, revision; slot ok.
    const bool announced = tvxHostMibStatusArray[4 * 3] == 1 &&
                           tvxHostMibStatusArray[4 * 3 + 3] == 7 &&
                           tvxHostMibHealthStatusArray[9] == TVX_CONDITION_OK;
    g_calls.push_back(announced ? "init first, announced" : "init first");
}
void init_last() { g_calls.push_back("init last"); }
int check_a() { g_calls.push_back("check a"); return 0; }
int check_b() { g_calls.push_back("check b"); return 0; }
int check_c() { g_calls.push_back("check c"); return 0; }
void release_a() { g_calls.push_back("release a"); }
void release_b() { g_calls.push_back("release b"); }

std::string text_of(const std::string& message)
{
    const size_t colon = message.find("]: ");
    return colon == std::string::npos ? message : message.substr(colon + 3);
}

TEST(ModuleRegistry, RunningATable)
{
    TemporaryHostRoot root;
    VirtualSyslog syslog(root);
    root.write_file("/tmp/zogdebug.text", "");
    ASSERT_EQ(chown((root.path() + "/tmp/zogdebug.text").c_str(), 0, 0), 0);
    root.write_file("/tmp/zogAll.text", "");
    decide_debug_logging();
    clear_host_status_arrays();
    g_calls.clear();

    const ModuleStart starts[] = {
        {"fake: first\n", &kFirstGroup, init_first},
        {"fake: not built yet\n", nullptr, nullptr},
        {"fake: last\n", nullptr, init_last},
    };
    start_modules(starts);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init first, announced", "init last"}));
    std::vector<std::string> lines;
    for (const std::string& message : syslog.messages())
        lines.push_back(text_of(message));
    EXPECT_EQ(lines, (std::vector<std::string>{"fake: first\n", "fake: not built yet\n",
                                               "fake: last\n"}));
    debug_logging_enabled = 0;

    g_calls.clear();
    const PeriodicCheck checks[] = {{6, check_a}, {0, check_b}, {6, check_c}};
    run_periodic_checks(checks, 6);
    run_periodic_checks(checks, 3);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"check a", "check c"}));

    g_calls.clear();
    const ModuleShutdown releases[] = {release_b, release_a};
    shut_down_modules(releases);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"release b", "release a"}));
}

}  // namespace
