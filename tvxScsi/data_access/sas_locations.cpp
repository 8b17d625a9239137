#include "tvxScsi/data_access/sas_locations.h"

#include <algorithm>

#include "main/logging.h"

void sas_found_storage_box(SasController& controller, const CsmiPhyEntry& entry, SasPath path)
{
    agent_debug_log("sashba: controller %u phy %u: enclosure services target not scanned "
                    "(parent %u position %u)\n",
                    controller.position, entry.identify.phy_identifier, path.parent_key,
                    path.position);
}

void sas_found_other_device(SasController& controller, const CsmiPhyEntry& entry, SasPath path,
                            uint8_t peripheral)
{
    agent_debug_log("sashba: controller %u phy %u: device type %02Xh not recorded "
                    "(parent %u position %u)\n",
                    controller.position, entry.identify.phy_identifier, peripheral,
                    path.parent_key, path.position);
}

void sas_build_locations(SasController& controller)
{
    std::erase_if(controller.storage_boxes, [](const SasStorageBox& box) { return !box.seen; });
    for (SasDrive& drive : controller.drives)
        drive.LocationString[0] = '\0';
}
