#include "tests/unit/tvxIde/ide_fixture.h"

#include "common/text_field.h"
#include "platform/pci_inventory.h"
#include "tvxIde/data_access/ide_disks.h"
#include "tvxIde/data_access/sata_hosts.h"

namespace {

std::string joined(const std::vector<std::string>& blocks)
{
    std::string text;
    for (const std::string& block : blocks)
        text += (text.empty() ? "" : "\n") + block;
    return text;
}

}  // namespace

IdeHost::IdeHost()
{
    // The controller counts as found, as after the first search.
    SataHostTbl = {};
    SataHostTbl.bus = 0;
    SataHostTbl.device = 0x17;
    SataHostTbl.class_code = 0x01;
    SataHostTbl.subclass_code = 0x06;
    copy_text_field(SataHostTbl.product_name, "C620 Series Chipset Family SATA Controller");
    NumSataHost = 1;
    ssd.serial = "S3Z1NB0K123456";
    ssd.firmware = "RVT04B6Q";
    hdd.serial = "ZA1B2C3D";
    hdd.firmware = "SN05";
    hdd.percentage_used = -1;
    hdd.temperature = 34;
    hdd.max_temperature = 60;
    install_fake_disk(kSsdPath, &ssd);
    install_fake_disk(kHddPath, &hdd);
    host.set_output("localcli", kSataAdapterLines, "storage core adapter list");
    list_both();
}

IdeHost::~IdeHost()
{
    remove_fake_disks();
    tvxIde_deinit();
}

void IdeHost::list(const std::vector<std::string>& disk_blocks,
                   const std::vector<std::string>& paths)
{
    std::vector<std::string> blocks = {other_blocks()};
    blocks.insert(blocks.end(), disk_blocks.begin(), disk_blocks.end());
    host.set_output("localcli", joined(blocks), "storage core device list");
    host.set_output("localcli", joined(paths), "storage core path list");
}

void IdeHost::list_both()
{
    list({ssd_block(), hdd_block()}, {sata_path(kSsdId, 0, "active"), sata_path(kHddId, 1, "active")});
}
