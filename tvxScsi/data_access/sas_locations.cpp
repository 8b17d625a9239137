#include "tvxScsi/data_access/sas_locations.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/condition.h"
#include "common/text_field.h"
#include "main/logging.h"
#include "tvxIde/data_access/scsi_commands.h"
#include "tvxScsi/data_access/sas_csmi.h"
#include "tvxScsi/data_access/sas_replies.h"
#include "tvxScsi/data_access/sas_rules.h"
#include "tvxScsi/data_access/sas_ses.h"
#include "tvxScsi/data_access/sas_smp.h"
#include "tvxScsi/data_access/sas_topology.h"

namespace {

constexpr size_t kPerBayStateByte = 54;
constexpr uint8_t kPerBayStateBit = 0x04;
constexpr size_t kDeviceFlagsByte = 41;
constexpr uint8_t kVendorIdentityPageFlag = 0x0C;
constexpr uint8_t kVendorIdentityCdb[6] = {0x12, 0x01, 0xCC, 0x00, 0x74, 0x00};
constexpr size_t kVendorBayLength = 16;
constexpr uint8_t kSlotCodeOk = 1;
constexpr uint8_t kSlotCodeNoncritical = 3;

// The maker's external storage arrays (product identifications and how
// many of their characters are compared). Their boxes carry no SES bays.
struct StorageArray {
    const char* product;
    size_t compared;
};
constexpr StorageArray kStorageArrays[] = {
    {"ZQSA 2000", 9}, {"ZQSA 2500", 9}, {"ZQSA 3000", 9}, {"ZQ D2600 SAS", 12}, {"ZQ D2700 SAS", 12},
};

std::string_view trimmed(std::string_view text)
{
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::string_view inquiry_text(std::span<const uint8_t> data, size_t offset, size_t width)
{
    if (data.size() < offset + width)
        return {};
    return trimmed({reinterpret_cast<const char*>(data.data() + offset), width});
}

SasAddress attached_address(const CsmiPhyEntry& entry)
{
    SasAddress address;
    std::copy(std::begin(entry.attached.sas_address), std::end(entry.attached.sas_address),
              address.begin());
    return address;
}

// ---- requests ----------------------------------------------------------------------

std::span<const uint8_t> read_scsi(const SasControlHandle& control, const CsmiPassthruTarget& target,
                                   std::span<const uint8_t> cdb, std::span<uint8_t> buffer)
{
    size_t transferred = 0;
    if (ssp_passthru(control, target, cdb, buffer, &transferred) != 0)
        return {};
    return buffer.first(transferred);
}

template <size_t N>
void read_serial(const SasControlHandle& control, const CsmiPassthruTarget& target, char (&field)[N])
{
    uint8_t page[kUnitSerialInquiryLength];
    char text[256];
    char serial[41];
    if (!decode_unit_serial(read_scsi(control, target, kUnitSerialInquiryCdb, page), text,
                            sizeof(text)))
        return;
    normalise_serial(text, serial);
    copy_text_field(field, serial);
}

// ---- names -------------------------------------------------------------------------

// GET_CONNECTOR_INFO, asked at most once per use.
struct ConnectorNames {
    const SasControlHandle& control;
    std::unique_ptr<CsmiConnectorInfoBuffer> info;
    bool asked = false;

    bool name(uint32_t phy, char (&text)[5])
    {
        if (!asked) {
            asked = true;
            info = std::make_unique<CsmiConnectorInfoBuffer>();
            if (csmi_request(control, kCsmiGetConnectorInfo, info.get(), sizeof(*info)) != 0)
                info.reset();
        }
        return info != nullptr && sas_connector_name(*info, phy, text);
    }
};

// The port text of a phy: false when the controller names none (the box
// is then named by its index).
bool port_text(const SasController& controller, ConnectorNames& connectors, uint32_t phy,
               char (&text)[5])
{
    if (const char* table = sas_port_table_text(controller.model_code, phy)) {
        copy_text_field(text, table);
        return true;
    }
    return is_current_maker_model(controller.model_code) && connectors.name(phy, text);
}

// ---- storage boxes -------------------------------------------------------------------

SasStorageBox* box_with_address(SasController& controller, const SasAddress& address)
{
    for (SasStorageBox& box : controller.storage_boxes)
        if (box.sas_address == address)
            return &box;
    return nullptr;
}

SasStorageBox* box_numbered(SasController& controller, uint32_t number)
{
    for (SasStorageBox& box : controller.storage_boxes)
        if (box.number == number)
            return &box;
    return nullptr;
}

uint8_t next_number_in_port(const SasController& controller, const char* port)
{
    uint8_t largest = 0;
    for (const SasStorageBox& box : controller.storage_boxes)
        if (strcasecmp(box.port_text, port) == 0)
            largest = std::max(largest, box.number_in_port);
    return static_cast<uint8_t>(largest + 1);
}

SasStorageBox* create_box(SasController& controller, const CsmiPhyEntry& entry, SasPath path,
                          const CsmiPassthruTarget& target)
{
    // Bays are keyed by the low byte of their box's number: a number that
    // would not fit is not given.
    if (controller.object_counter >= 0xFF) {
        agent_debug_log("sashba: controller %u: no box number left for an enclosure\n",
                        controller.position);
        return nullptr;
    }
    SasStorageBox box{};
    box.number = static_cast<uint8_t>(++controller.object_counter);
    box.path = path;
    box.sas_address = attached_address(entry);
    box.phy_identifier = entry.identify.phy_identifier;
    box.port_identifier = entry.port_identifier;
    box.controller_position = controller.position;
    copy_text_field(box.controller_location, controller.HwLocation);

    ConnectorNames connectors{controller.control, nullptr};
    char port_part[16];
    if (port_text(controller, connectors, entry.identify.phy_identifier, box.port_text))
        snprintf(port_part, sizeof(port_part), "Port %s", box.port_text);
    else
        snprintf(port_part, sizeof(port_part), "Index %u", unsigned{box.number});
    box.number_in_port = next_number_in_port(controller, box.port_text);
    snprintf(box.name, sizeof(box.name), "%s Box %u", port_part, unsigned{box.number_in_port});
    read_serial(controller.control, target, box.serial_number);

    auto& boxes = controller.storage_boxes;  // numbers only grow: the list stays in order
    boxes.push_back(box);
    agent_debug_log("sashba: controller %u: storage box %u is %s\n", controller.position,
                    unsigned{box.number}, box.name);
    return &boxes.back();
}

// The identity of a box that does not answer as an enclosure: the
// expander's manufacturer information.
void read_manufacturer_identity(const SasControlHandle& control, const CsmiPassthruTarget& target,
                                SasStorageBox& box)
{
    uint8_t response[kCsmiSmpFrameMax];
    size_t received = 0;
    SmpManufacturerInfo info{};
    if (smp_passthru(control, target, kSmpReportManufacturerRequest, response, &received) != 0 ||
        !decode_manufacturer_info(std::span(response, received), &info))
        return;
    copy_text_field(box.vendor, info.vendor);
    copy_text_field(box.product, info.product);
    copy_text_field(box.revision, info.revision);
}

std::span<const uint8_t> read_ses_page(const SasControlHandle& control,
                                       const CsmiPassthruTarget& target, uint8_t page,
                                       std::vector<uint8_t>& buffer)
{
    uint8_t cdb[6];
    ses_page_cdb(page, cdb);
    buffer.assign(kSesTransferLength, 0);
    return read_scsi(control, target, cdb, buffer);
}

// The vendor's bay request for `drive` in bay `bay` of the box.
void read_vendor_bay(const SasControlHandle& control, const CsmiPassthruTarget& box_target,
                     uint8_t bay, SasDrive& drive)
{
    const uint8_t cdb[10] = {0x26, 0x00, bay, 0x00, 0x00, 0x00, 0x23, 0x00, 0x10, 0x00};
    uint8_t buffer[kVendorBayLength];
    drive.bay = bay;
    const std::span<const uint8_t> data = read_scsi(control, box_target, cdb, buffer);
    const bool values = data.size() > 12 && drive.vendor_state == kVendorStateWithValues;
    drive.vendor_value1 = values ? data[2] : 0;
    drive.vendor_value2 = values ? data[12] : 0;
}

// A drive found in a bay of the box.
void place_bay_drive(SasController& controller, const SasStorageBox& box,
                     const CsmiPassthruTarget& box_target, const SesSlotDevice& slot)
{
    CsmiPhyEntry entry{};
    entry.identify.phy_identifier = box.phy_identifier;
    entry.port_identifier = box.port_identifier;
    entry.attached.device_type = slot.device_type;
    entry.attached.target_protocols = slot.target_protocols;
    std::copy(slot.sas_address.begin(), slot.sas_address.end(), entry.attached.sas_address);
    const SasPath path{kBoxParentKey + box.number, slot.bay};

    SasDrive* drive = sas_drive_with_address(controller, slot.sas_address);
    if (drive == nullptr) {
        sas_dispatch_attached(controller, entry, path, 1);
        return;
    }
    drive->path = path;
    bool no_state_from_slot = false;
    if (box.per_bay_state) {
        const uint8_t code = slot.ordinal < box.slot_code_count ? box.slot_codes[slot.ordinal] : 0;
        drive->vendor_state = code == kSlotCodeNoncritical ? kVendorStateFaultyBay
                              : code == kSlotCodeOk        ? kVendorStateWithValues
                                                           : kVendorStateNotAvailable;
        no_state_from_slot = drive->vendor_state == kVendorStateNotAvailable;
    } else {
        drive->vendor_state = kVendorStateReported;
    }
    const uint8_t bay = slot.bay;
    if (drive->seen) {
        if (!no_state_from_slot)
            read_vendor_bay(controller.control, box_target, bay, *drive);
        sas_settle_drive_status(*drive);
        return;
    }
    if (!no_state_from_slot)
        read_vendor_bay(controller.control, box_target, bay, *drive);
    sas_dispatch_attached(controller, entry, path, 1);
}

void read_ses_bays(SasController& controller, SasStorageBox& box, const CsmiPassthruTarget& target)
{
    std::vector<uint8_t> buffer;
    std::vector<SesTypeHeader> headers;
    if (!decode_ses_type_headers(read_ses_page(controller.control, target, kSesConfigurationPage,
                                               buffer),
                                 &headers)) {
        agent_debug_log("sashba: box %u: configuration page not read\n", unsigned{box.number});
        return;
    }
    std::vector<uint8_t> codes;
    if (!headers.empty() &&
        decode_slot_element_codes(
            read_ses_page(controller.control, target, kSesEnclosureStatusPage, buffer), headers,
            &codes)) {
        box.slot_code_count = static_cast<uint8_t>(std::min(codes.size(), size_t{255}));
        std::copy_n(codes.begin(), box.slot_code_count, box.slot_codes);
    }
    std::vector<SesSlotDevice> slots;
    if (!decode_slot_devices(
            read_ses_page(controller.control, target, kSesAdditionalStatusPage, buffer), &slots))
        return;
    const uint8_t number = box.number;
    for (const SesSlotDevice& slot : slots) {
        if (!slot.attached)
            continue;
        // dispatching may grow the controller's lists: find the box again
        const SasStorageBox* current = box_numbered(controller, number);
        if (current == nullptr)
            return;
        place_bay_drive(controller, *current, target, slot);
    }
}

// ---- other devices ---------------------------------------------------------------------

SasOtherDevice& other_device_record(SasController& controller, uint32_t number, bool* created)
{
    auto& list = controller.other_devices;
    auto at = std::lower_bound(list.begin(), list.end(), number,
                               [](const SasOtherDevice& d, uint32_t n) { return d.number < n; });
    *created = at == list.end() || at->number != number;
    if (!*created)
        return *at;
    SasOtherDevice device{};
    device.number = number;
    return *list.insert(at, device);
}

bool is_maker_vendor(std::string_view vendor)
{
    return (vendor.size() == 6 && strncasecmp(vendor.data(), "TORVEX", 6) == 0) ||
           (vendor.size() == 2 && strncasecmp(vendor.data(), "ZQ", 2) == 0);
}

void fill_other_identity(SasOtherDevice& device, std::span<const uint8_t> identity)
{
    const std::string_view vendor = inquiry_text(identity, 8, 8);
    const std::string_view product = inquiry_text(identity, 16, 16);
    std::string model(vendor);
    if (!product.empty())
        model.append(model.empty() ? "" : " ").append(product);
    copy_text_field(device.model, model);
    copy_text_field(device.revision, inquiry_text(identity, 32, 4));
}

// The place of a drive that is in no box: the controller port its route
// leaves on (the phy it is reached through, also behind expanders), then
// its bay when the controller knows one, else its phy where it is attached.
// Controllers that name no ports give the bay or device alone.
void drive_location_text(const SasController& controller, ConnectorNames& connectors,
                         SasDrive& drive)
{
    char port_part[16] = "";
    const uint8_t phy = drive.bPhyIdentifier;
    if (const char* table = sas_port_table_text(controller.model_code, phy)) {
        snprintf(port_part, sizeof(port_part), "Port %s ", table);
    } else if (is_current_maker_model(controller.model_code)) {
        char name[5];
        snprintf(port_part, sizeof(port_part), "Port %s ",
                 connectors.name(phy, name) ? name : "??");
    }
    if (drive.bay != 0)
        snprintf(drive.LocationString, sizeof(drive.LocationString), "%sBay %u", port_part,
                 unsigned{drive.bay});
    else
        snprintf(drive.LocationString, sizeof(drive.LocationString), "%sDevice %u", port_part,
                 drive.path.position);
}

}  // namespace

const char* sas_port_table_text(uint8_t model_code, uint32_t phy)
{
    const bool low = phy < 4;
    switch (model_code) {
    case 3:
        return low ? "2I" : "1I";
    case 4:
    case 6:
        return low ? "1I" : "??";
    case 5:
        return low ? "2I" : "1E";
    case 7:
        return low ? "1E" : "2E";
    case 8:
        return low ? "2E" : "1E";
    default:
        return nullptr;
    }
}

bool sas_connector_name(const CsmiConnectorInfoBuffer& info, uint32_t phy, char (&name)[5])
{
    // An expander phy's number can run past the controller's own entries.
    if (phy >= kCsmiPhyEntries)
        return false;
    const std::string_view text(info.connectors[phy].name, 4);
    copy_text_field(name, trimmed(text));
    return true;
}

bool sas_is_storage_array(std::span<const uint8_t> product)
{
    const std::string_view text(reinterpret_cast<const char*>(product.data()), product.size());
    return std::any_of(std::begin(kStorageArrays), std::end(kStorageArrays),
                       [text](const StorageArray& array) {
                           return text.size() >= array.compared &&
                                  text.compare(0, array.compared, array.product, array.compared) == 0;
                       });
}

void sas_scan_box(SasController& controller, const CsmiPhyEntry& entry, SasPath path)
{
    const CsmiPassthruTarget target =
        drive_passthru_target(entry.identify.phy_identifier, attached_address(entry));
    uint8_t buffer[kStandardInquiryLength];
    const std::span<const uint8_t> inquiry =
        read_scsi(controller.control, target, kStandardInquiryCdb, buffer);
    const bool enclosure = inquiry.size() >= 36 && inquiry[0] == kPeripheralEnclosure;

    SasStorageBox* box = box_with_address(controller, attached_address(entry));
    if (box == nullptr) {
        box = create_box(controller, entry, path, target);
        if (box == nullptr)
            return;
        if (enclosure && sas_is_storage_array(inquiry.subspan(16, 16))) {
            box->listed = 1;
            box->serial_number[0] = '\0';
        }
    }
    box->seen = 1;
    box->missed_once = 0;
    if (!enclosure) {
        CsmiPassthruTarget smp_target = target;
        smp_target.port_identifier = entry.port_identifier;
        read_manufacturer_identity(controller.control, smp_target, *box);
        return;
    }
    copy_text_field(box->vendor, inquiry_text(inquiry, 8, 8));
    copy_text_field(box->product, inquiry_text(inquiry, 16, 16));
    copy_text_field(box->revision, inquiry_text(inquiry, 32, 4));
    if (box->listed)
        return;
    box->per_bay_state =
        inquiry.size() > kPerBayStateByte && (inquiry[kPerBayStateByte] & kPerBayStateBit) ? 1 : 0;
    read_ses_bays(controller, *box, target);
}

void sas_record_other_device(SasController& controller, const CsmiPhyEntry& entry, SasPath path,
                             std::span<const uint8_t> inquiry)
{
    bool created = false;
    SasOtherDevice& device = other_device_record(controller, path.position + 1, &created);
    const CsmiPassthruTarget target =
        drive_passthru_target(entry.identify.phy_identifier, attached_address(entry));
    if (created) {
        device.controller_position = controller.position;
        copy_text_field(device.controller_location, controller.HwLocation);
        snprintf(device.name, sizeof(device.name), "Device %u", device.number);
        sas_address_text(attached_address(entry), device.sas_address_text);
        std::span<const uint8_t> identity = inquiry;
        uint8_t page[kStandardInquiryLength];
        if (inquiry.size() > kDeviceFlagsByte &&
            (inquiry[kDeviceFlagsByte] & 0x0F) == kVendorIdentityPageFlag) {
            const std::span<const uint8_t> vendor_page =
                read_scsi(controller.control, target, kVendorIdentityCdb, page);
            if (is_maker_vendor(inquiry_text(vendor_page, 8, 8)))
                identity = vendor_page;
        }
        fill_other_identity(device, identity);
    }
    if (device.serial_number[0] == '\0')
        read_serial(controller.control, target, device.serial_number);
    device.state = kOtherDeviceFound;
    device.condition = TVX_CONDITION_OK;
    device.seen = 1;
}

void sas_mark_missing_devices(SasController& controller)
{
    std::erase_if(controller.other_devices, [&controller](SasOtherDevice& device) {
        if (device.seen)
            return false;
        if (device.state == kOtherDeviceNotFound) {
            agent_syslog("sashba: controller %u: %s (%s, serial number %s, SAS address %s) is no "
                         "longer found; removed\n",
                         controller.position, device.name, device.model, device.serial_number,
                         device.sas_address_text);
            return true;
        }
        device.state = kOtherDeviceNotFound;
        device.condition = TVX_CONDITION_FAILED;
        return false;
    });
}

void sas_build_locations(SasController& controller)
{
    std::erase_if(controller.storage_boxes, [](SasStorageBox& box) {
        if (box.seen)
            return false;
        if (box.listed && !box.missed_once) {
            box.missed_once = 1;
            return false;
        }
        return true;
    });

    ConnectorNames connectors{controller.control, nullptr};
    for (SasDrive& drive : controller.drives) {
        if (drive.shown_missing)
            continue;
        const SasStorageBox* box = (drive.path.parent_key & kBoxParentKey) != 0
                                       ? box_numbered(controller, drive.path.parent_key & 0xFF)
                                       : nullptr;
        if (box != nullptr && drive.path.position != 0 && !drive.from_raid_set) {
            drive.bay = static_cast<uint8_t>(drive.path.position);
            snprintf(drive.LocationString, sizeof(drive.LocationString), "%s Bay %u", box->name,
                     unsigned{drive.bay});
            copy_text_field(drive.box_product, box->product);
            copy_text_field(drive.box_revision, box->revision);
            copy_text_field(drive.box_vendor, box->vendor);
            copy_text_field(drive.box_serial_number, box->serial_number);
            continue;
        }
        // Not in a box: no box identity.
        drive.box_product[0] = drive.box_revision[0] = drive.box_vendor[0] = '\0';
        drive.box_serial_number[0] = '\0';
        if (drive.from_raid_set) {
            snprintf(drive.LocationString, sizeof(drive.LocationString), "Unknown (%u)",
                     drive.Index);
            continue;
        }
        drive_location_text(controller, connectors, drive);
    }
}
