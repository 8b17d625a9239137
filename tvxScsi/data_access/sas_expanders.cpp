#include "tvxScsi/data_access/sas_expanders.h"

#include <algorithm>

#include "main/logging.h"
#include "tvxScsi/data_access/csmi.h"
#include "tvxScsi/data_access/sas_csmi.h"
#include "tvxScsi/data_access/sas_locations.h"
#include "tvxScsi/data_access/sas_smp.h"
#include "tvxScsi/data_access/sas_topology.h"

namespace {

CsmiPassthruTarget expander_target(const SasExpander& expander)
{
    CsmiPassthruTarget target{};
    target.phy_identifier = expander.phy_identifier;
    target.port_identifier = expander.port_identifier;
    target.connection_rate = expander.connection_rate;
    std::copy(expander.sas_address.begin(), expander.sas_address.end(), target.destination);
    return target;
}

std::span<const uint8_t> smp_request(const SasControlHandle& control, const SasExpander& expander,
                                     std::span<const uint8_t> request,
                                     std::span<uint8_t> response)
{
    size_t received = 0;
    if (smp_passthru(control, expander_target(expander), request, response, &received) != 0)
        return {};
    return response.first(received);
}

// An expander behind `parent`. Requests to it leave the controller on the
// same phy and port as the parent's, at the parent's rate: the route to it
// starts where the parent's does, as it stands in this scan.
void record_cascaded_expander(SasController& controller, const SasExpander& parent, uint8_t phy,
                              const SmpDiscoverReply& reply)
{
    SasExpander& expander = sas_found_expander(controller, reply.attached_address);
    expander.path = {static_cast<uint32_t>(parent.number), phy};
    expander.phy_identifier = parent.phy_identifier;
    expander.port_identifier = parent.port_identifier;
    expander.connection_rate = parent.connection_rate;
    expander.target_protocols = reply.target_protocols;
}

// The phy entry of a device attached to an expander phy: reached through
// the expander's own phy and port.
CsmiPhyEntry attached_entry(const SasExpander& expander, const SmpDiscoverReply& reply)
{
    CsmiPhyEntry entry{};
    entry.identify.phy_identifier = expander.phy_identifier;
    entry.port_identifier = expander.port_identifier;
    entry.negotiated_link_rate = reply.link_rate;
    entry.attached.device_type = reply.device_type;
    entry.attached.target_protocols = reply.target_protocols;
    std::copy(reply.attached_address.begin(), reply.attached_address.end(),
              entry.attached.sas_address);
    return entry;
}

void found_end_device(SasController& controller, const SasExpander& expander, uint8_t phy,
                      const SmpDiscoverReply& reply)
{
    const SasPath path{static_cast<uint32_t>(expander.number), phy};
    const CsmiPhyEntry entry = attached_entry(expander, reply);
    if (reply.virtual_phy) {
        sas_scan_box(controller, entry, path);
        return;
    }
    if ((reply.target_protocols & (kCsmiProtocolSata | kCsmiProtocolSsp)) == 0)
        return;
    SasDrive* drive = sas_drive_with_address(controller, reply.attached_address);
    if (drive != nullptr && drive->seen)
        return;
    if (drive != nullptr)
        drive->path = path;
    sas_dispatch_attached(controller, entry, path, 1);
}

void walk_expander(SasController& controller, SasExpander expander)
{
    if ((expander.target_protocols & kCsmiProtocolSmp) == 0)
        return;
    uint8_t response[kCsmiSmpFrameMax];
    uint8_t phys = 0;
    if (!decode_report_general(smp_request(controller.control, expander,
                                           kSmpReportGeneralRequest, response),
                               &phys)) {
        agent_debug_log("sashba: controller %u: expander %d does not report its phys\n",
                        controller.position, expander.number);
        return;
    }
    for (SasExpander& stored : controller.expanders)
        if (stored.number == expander.number)
            stored.phy_count = phys;
    for (unsigned i = 0; i < phys; ++i) {
        uint8_t request[kSmpDiscoverRequestLength];
        smp_discover_request(static_cast<uint8_t>(i), request);
        SmpDiscoverReply reply{};
        if (!decode_discover(smp_request(controller.control, expander, request, response), &reply))
            continue;
        if (reply.attached_address == expander.sas_address || reply.device_type == 0)
            continue;
        const auto phy = static_cast<uint8_t>(i);
        if (reply.device_type == kCsmiEndDevice)
            found_end_device(controller, expander, phy, reply);
        else if (reply.device_type >= kCsmiEdgeExpander)
            record_cascaded_expander(controller, expander, phy, reply);
    }
}

}  // namespace

void sas_walk_expanders(SasController& controller)
{
    for (;;) {
        auto next = std::find_if(controller.expanders.begin(), controller.expanders.end(),
                                 [](const SasExpander& e) { return e.found && !e.processed; });
        if (next == controller.expanders.end())
            break;
        next->processed = 1;
        walk_expander(controller, *next);  // a copy: the walk may add expanders
    }
    // An expander no phy leads to any more has no route: what hung on it is
    // shown missing, and it is a new expander when it is cabled again.
    std::erase_if(controller.expanders, [&controller](const SasExpander& e) {
        if (!e.found)
            agent_debug_log("sashba: controller %u: expander %d no longer found\n",
                            controller.position, e.number);
        return !e.found;
    });
}
