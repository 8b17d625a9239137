#include "tests/unit/tvxScsi_data/fake_csmi.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <scsi/sg.h>

#include "common/byte_order.h"
#include "host/device.h"
#include "tvxScsi/data_access/csmi.h"

namespace {

constexpr uint32_t kNotSupported = 3;  // any non-zero return code

std::map<std::string, std::vector<FakeController>*> g_by_device;
const std::vector<FakeScsiGenericNode>* g_nodes = nullptr;
std::map<int, const FakeScsiGenericNode*> g_node_by_fd;
std::map<int, std::vector<FakeController>*> g_by_fd;
int g_next_fd = 7000;

std::vector<uint8_t> text_bytes(const std::string& text, size_t size)
{
    std::vector<uint8_t> bytes(size, ' ');
    std::copy_n(text.begin(), std::min(text.size(), size), bytes.begin());
    return bytes;
}

// What the drive answers to a SCSI command, or false for CHECK CONDITION.
bool scsi_reply(const FakeDrive& drive, const uint8_t* cdb, std::vector<uint8_t>* data)
{
    data->assign(256, 0);
    std::vector<uint8_t>& d = *data;
    switch (cdb[0]) {
    case 0x12:
        d[0] = drive.peripheral;
        if (cdb[1] & 1) {
            if (cdb[2] != 0x80)
                return false;
            d[1] = 0x80;
            d[3] = static_cast<uint8_t>(drive.serial.size());
            std::copy(drive.serial.begin(), drive.serial.end(), d.begin() + 4);
            d.resize(4 + drive.serial.size());
            return true;
        } else {
            const auto vendor = text_bytes(drive.vendor, 8), product = text_bytes(drive.product, 16),
                       revision = text_bytes(drive.revision, 4);
            std::copy(vendor.begin(), vendor.end(), d.begin() + 8);
            std::copy(product.begin(), product.end(), d.begin() + 16);
            std::copy(revision.begin(), revision.end(), d.begin() + 32);
            d.resize(96);
            return true;
        }
    case 0x25:
        put_be32(d.data(), drive.last_lba > 0xFFFFFFFE ? 0xFFFFFFFF : uint32_t(drive.last_lba));
        put_be32(d.data() + 4, drive.block_length);
        d.resize(8);
        return true;
    case 0x9E:
        put_be32(d.data(), uint32_t(drive.last_lba >> 32));
        put_be32(d.data() + 4, uint32_t(drive.last_lba));
        put_be32(d.data() + 8, drive.block_length);
        d.resize(32);
        return true;
    case 0x1A:
        if (cdb[2] == 0x04) {
            d[4] = 0x04;
            d[5] = 22;
            put_be16(d.data() + 24, drive.ssd ? 1 : drive.rpm);
            d.resize(28);
        } else {
            d[4] = 0x1C;
            d[5] = 10;
            d.resize(16);
        }
        return true;
    case 0x4D:
        switch (cdb[2] & 0x3F) {
        case 0x00: {
            std::vector<uint8_t> pages = {0x00, 0x0D, 0x2F};
            if (drive.ssd)
                pages.insert(pages.end(), {0x11, 0x36});
            put_be16(d.data() + 2, uint16_t(pages.size()));
            std::copy(pages.begin(), pages.end(), d.begin() + 4);
            d.resize(4 + pages.size());
            return true;
        }
        case 0x2F:
            d[0] = 0x2F;
            d[3] = 8;
            d[7] = 4;
            d[8] = drive.ie_asc;
            d.resize(12);
            return true;
        case 0x36:
            if (!drive.ssd)
                return false;
            d.resize(128);
            put_be16(d.data() + 18, drive.usage_hours);
            put_be16(d.data() + 26, drive.wear_used);
            d[14] = drive.worn_out ? 0x08 : 0;
            memcpy(d.data() + 64, "ZQ03", 4);
            return true;
        default:
            return false;
        }
    case 0x37:
        d[1] = 0x0D;
        put_be16(d.data() + 2, 16);
        d.resize(4);
        return true;
    default:
        return false;
    }
}

// What a SATA drive answers to an ATA command, or false when it aborts it.
bool ata_reply(const FakeDrive& drive, const uint8_t* fis, std::vector<uint8_t>* data)
{
    data->assign(512, 0);
    if (fis[2] == 0xEC) {
        put_le16(data->data() + 2 * 217, drive.ssd ? 1 : 7200);
        return true;
    }
    if (fis[2] == 0x2F && fis[4] == 0x00) {
        put_le16(data->data(), 1);
        put_le16(data->data() + 2 * 0xB6, drive.ssd ? 1 : 0);
        return true;
    }
    if (fis[2] == 0x2F && fis[4] == 0xB6 && drive.ssd) {
        put_be16(data->data() + 18, drive.usage_hours);
        put_be16(data->data() + 26, drive.wear_used);
        data->at(14) = drive.worn_out ? 0x08 : 0;
        memcpy(data->data() + 64, "ZQ03", 4);
        return true;
    }
    return false;
}

FakeDrive* drive_at(FakeController& controller, const uint8_t* address)
{
    for (FakeDrive& drive : controller.drives)
        if (drive.present && std::equal(drive.address.begin(), drive.address.end(), address))
            return &drive;
    return nullptr;
}

FakeExpander* expander_at(FakeController& controller, const uint8_t* address)
{
    for (FakeExpander& expander : controller.expanders)
        if (std::equal(expander.address.begin(), expander.address.end(), address))
            return &expander;
    return nullptr;
}

FakeExpander* enclosure_at(FakeController& controller, const uint8_t* address)
{
    for (FakeExpander& expander : controller.expanders)
        if (expander.enclosure && std::equal(expander.enclosure_address.begin(),
                                             expander.enclosure_address.end(), address))
            return &expander;
    return nullptr;
}

const FakeDrive* drive_in_bay(const FakeController& controller, const FakeExpander& expander,
                              uint8_t bay)
{
    const auto index = static_cast<int>(&expander - controller.expanders.data());
    for (const FakeDrive& drive : controller.drives)
        if (drive.present && drive.expander == index && drive.bay == bay)
            return &drive;
    return nullptr;
}

void put_page_header(std::vector<uint8_t>& page, uint8_t code)
{
    page[0] = code;
    put_be16(page.data() + 2, uint16_t(page.size() - 4));
}

// The SES target's pages: one enclosure with one Array Device Slot type.
bool ses_reply(const FakeController& controller, const FakeExpander& expander, const uint8_t* cdb,
               std::vector<uint8_t>* data)
{
    std::vector<uint8_t>& d = *data;
    if (cdb[0] == 0x12 && (cdb[1] & 1) == 0) {
        d.assign(96, 0);
        d[0] = 0x0D;
        memcpy(d.data() + 8, "ZQ      D3700 Enclosure 0131", 28);
        d[54] = expander.per_bay_state ? 0x04 : 0;
        return true;
    }
    if (cdb[0] == 0x12 && cdb[2] == 0x80) {
        d.assign(14, 0);
        d[1] = 0x80;
        d[3] = 10;
        memcpy(d.data() + 4, "2M2 1234AB", 10);
        return true;
    }
    if (cdb[0] == 0x26) {
        d.assign(16, 0);
        d[2] = 7;
        d[12] = 9;
        return true;
    }
    if (cdb[0] != 0x1C)
        return false;
    const uint8_t bays = expander.bays;
    switch (cdb[2]) {
    case 0x01:
        d.assign(52, 0);
        d[10] = 1;   // type descriptor headers
        d[11] = 36;  // enclosure descriptor bytes after byte 11
        d[48] = 0x17;
        d[49] = bays;
        put_page_header(d, 0x01);
        return true;
    case 0x02:
        d.assign(8 + 4 + 4 * size_t{bays}, 0);
        d[8] = 1;
        for (uint8_t bay = 1; bay <= bays; ++bay) {
            const auto code = expander.slot_codes.find(bay);
            d[8 + 4 * bay] = code != expander.slot_codes.end() ? code->second
                             : drive_in_bay(controller, expander, bay) ? 1
                                                                       : 5;
        }
        put_page_header(d, 0x02);
        return true;
    case 0x0A:
        d.assign(8, 0);
        for (uint8_t bay = 1; bay <= bays; ++bay) {
            std::vector<uint8_t> descriptor(36, 0);
            descriptor[0] = 0x16;  // EIP, SAS
            descriptor[1] = 34;
            descriptor[3] = bay;
            descriptor[4] = 1;
            descriptor[7] = bay;
            if (const FakeDrive* drive = drive_in_bay(controller, expander, bay)) {
                descriptor[8] = 0x10;
                descriptor[11] = drive->sata ? 0x01 : 0x08;
                std::copy(expander.address.begin(), expander.address.end(), descriptor.begin() + 12);
                std::copy(drive->address.begin(), drive->address.end(), descriptor.begin() + 20);
            }
            d.insert(d.end(), descriptor.begin(), descriptor.end());
        }
        put_page_header(d, 0x0A);
        if (expander.additional_page_length >= 0)
            put_be16(d.data() + 2, uint16_t(expander.additional_page_length));
        if (expander.additional_page_cut >= 0)
            d.resize(std::min(d.size(), size_t(expander.additional_page_cut)));
        return true;
    default:
        return false;
    }
}

void answer_ssp(FakeController& controller, uint8_t* b, size_t size)
{
    const FakeDrive* drive = drive_at(controller, b + 24);
    if (const FakeExpander* expander = enclosure_at(controller, b + 24)) {
        std::vector<uint8_t> data;
        if (!ses_reply(controller, *expander, b + 44, &data)) {
            b[97] = 2;
            return;
        }
        const size_t length = std::min({size_t(get_le32(b + 88)), size - 360, data.size()});
        put_le32(b + 356, uint32_t(length));
        std::copy_n(data.begin(), length, b + 360);
        return;
    }
    if (drive == nullptr) {
        b[92] = 3;  // no destination
        return;
    }
    ++controller.scsi_commands[b[44]];
    std::vector<uint8_t> data;
    if (!scsi_reply(*drive, b + 44, &data)) {
        b[97] = 2;
        return;
    }
    const size_t room = std::min<size_t>(get_le32(b + 88), size - 360);
    const size_t length = std::min(room, data.size());
    put_le32(b + 356, uint32_t(length));
    std::copy_n(data.begin(), length, b + 360);
}

void answer_stp(FakeController& controller, uint8_t* b, size_t size)
{
    const FakeDrive* drive = drive_at(controller, b + 24);
    if (drive == nullptr || !drive->sata) {
        b[64] = 3;
        return;
    }
    std::vector<uint8_t> data;
    if (!ata_reply(*drive, b + 36, &data)) {
        b[68 + 2] = 0x51;
        return;
    }
    b[68 + 2] = 0x50;
    const size_t room = std::min<size_t>(get_le32(b + 60), size - 156);
    const size_t length = std::min(room, data.size());
    put_le32(b + 152, uint32_t(length));
    std::copy_n(data.begin(), length, b + 156);
}

// The controller phy an expander's chain hangs on.
uint8_t root_phy(const FakeController& controller, const FakeExpander& expander)
{
    const FakeExpander* at = &expander;
    while (at->parent >= 0)
        at = &controller.expanders[size_t(at->parent)];
    return at->phy;
}

// What one expander phy is attached to: a DISCOVER response.
void discover(const FakeController& controller, const FakeExpander& expander, uint8_t phy,
              uint8_t* r)
{
    const auto self = static_cast<int>(&expander - controller.expanders.data());
    std::copy(expander.address.begin(), expander.address.end(), r + 16);
    r[9] = phy;
    for (const FakeDrive& drive : controller.drives)
        if (drive.present && drive.expander == self && drive.expander_phy == phy) {
            r[12] = 0x10;
            r[13] = 0x0A;
            r[15] = drive.sata ? 0x01 : 0x08;
            std::copy(drive.address.begin(), drive.address.end(), r + 24);
            return;
        }
    for (const FakeExpander& child : controller.expanders)
        if (child.parent == self && child.parent_phy == phy) {
            r[12] = 0x20;
            r[13] = 0x0A;
            r[15] = 0x02;
            std::copy(child.address.begin(), child.address.end(), r + 24);
            return;
        }
    if (expander.enclosure && phy == expander.phy_count - 1) {
        r[12] = 0x10;
        r[15] = 0x08;
        std::copy(expander.enclosure_address.begin(), expander.enclosure_address.end(), r + 24);
        r[43] = 0x80;  // virtual phy
    }
}

void answer_smp(FakeController& controller, uint8_t* b)
{
    FakeExpander* expander = expander_at(controller, b + 24);
    const bool routed = expander != nullptr && b[20] == root_phy(controller, *expander) &&
                        (b[21] == 0xFF || b[21] == root_phy(controller, *expander));
    if (!routed) {
        if (expander != nullptr)
            ++expander->refused_smp_requests;
        b[1056] = 3;  // no destination on that route
        return;
    }
    ++expander->smp_requests;
    const uint8_t* request = b + 36;
    uint8_t* r = b + 1064;
    r[0] = 0x41;
    r[1] = request[1];
    if (request[1] == 0x00) {
        r[9] = expander->phy_count;
        put_le32(b + 1060, 32);
    } else if (request[1] == 0x10 && request[9] < expander->phy_count) {
        discover(controller, *expander, request[9], r);
        put_le32(b + 1060, 60);
    } else {
        r[2] = 0x02;  // unknown function / phy does not exist
        put_le32(b + 1060, 4);
    }
}

void answer_connectors(const FakeController& controller, uint8_t* b)
{
    for (size_t phy = 0; phy < controller.connector_names.size() && phy < 32; ++phy) {
        const auto name = text_bytes(controller.connector_names[phy], 4);
        std::copy(name.begin(), name.end(), b + 24 + 36 * phy);
    }
}

void answer_phys(FakeController& controller, uint8_t* b)
{
    uint8_t phys = 0;
    for (const FakeExpander& expander : controller.expanders) {
        if (expander.parent >= 0)
            continue;
        uint8_t* entry = b + 24 + 64 * expander.phy;
        entry[0] = 0x10;
        entry[20] = expander.phy;
        entry[28] = expander.phy;  // the port, numbered after its phy
        entry[29] = 0x0A;
        entry[36] = 0x20;
        entry[39] = 0x02;
        std::copy(expander.address.begin(), expander.address.end(), entry + 48);
        ++phys;
    }
    for (const FakeDrive& drive : controller.drives) {
        if (!drive.present || drive.phy >= 32 || drive.expander >= 0)
            continue;
        uint8_t* entry = b + 24 + 64 * drive.phy;
        entry[0] = 0x10;  // the controller's own phy: an initiator
        entry[20] = drive.phy;
        entry[36] = 0x10;
        entry[39] = drive.sata ? 0x01 : 0x08;
        std::copy(drive.address.begin(), drive.address.end(), entry + 48);
        ++phys;
    }
    b[20] = controller.phy_count >= 0 ? uint8_t(controller.phy_count) : phys;
}

bool answer_raid_config(FakeController& controller, uint8_t* b, size_t size)
{
    const uint32_t index = get_le32(b + 20);
    if (index >= controller.raid_sets.size())
        return false;
    const auto& set = controller.raid_sets[index];
    b[35] = controller.raid_drive_count >= 0 ? uint8_t(controller.raid_drive_count)
                                             : uint8_t(set.size());
    for (size_t i = 0; i < set.size() && 56 + 136 * (i + 1) <= size; ++i) {
        const FakeDrive& drive = controller.drives[set[i].drive];
        uint8_t* entry = b + 56 + 136 * i;
        const auto model = text_bytes(drive.vendor + " " + drive.product, 40);
        std::copy(model.begin(), model.end(), entry);
        const auto serial = text_bytes(drive.serial, 40);
        std::copy(serial.begin(), serial.end(), entry + 48);
        std::copy(drive.address.begin(), drive.address.end(), entry + 88);
        entry[104] = set[i].status;
        entry[105] = set[i].usage;
    }
    return true;
}

void location_record(uint8_t* record, const FakeDrive& drive)
{
    put_le32(record, 0x21);  // SAS address and bay valid
    std::copy(drive.address.begin(), drive.address.end(), record + 4);
    record[92] = static_cast<uint8_t>(drive.phy + 1);
    record[95] = static_cast<uint8_t>(drive.phy + 10);
}

void answer_location(FakeController& controller, uint8_t* b)
{
    const uint8_t target = b[22];
    uint8_t count = 0;
    if (target == controller.volume_target && !controller.raid_sets.empty()) {
        for (const FakeRaidEntry& entry : controller.raid_sets[0])
            location_record(b + 28 + 96 * count++, controller.drives[entry.drive]);
    } else {
        for (const FakeDrive& drive : controller.drives)
            if (drive.present && drive.phy == target)
                location_record(b + 28 + 96 * count++, drive);
    }
    b[25] = count;
}

bool answer_scsi_address(FakeController& controller, uint8_t* b)
{
    const FakeDrive* drive = drive_at(controller, b + 20);
    if (drive == nullptr)
        return false;
    b[36] = static_cast<uint8_t>(controller.host_number);
    b[38] = drive->phy;
    return true;
}

// The answer's return code.
uint32_t answer(FakeController& controller, uint32_t code, uint8_t* b, size_t size)
{
    switch (code) {
    case kCsmiGetControllerConfig:
        put_le32(b + 32, controller.board_id);
        b[39] = kCsmiBusTypePci;
        b[40] = controller.pci_bus;
        memcpy(b + 72, "PXXXX0ARH8D0", 12);
        put_le16(b + 154, 16);
        return 0;
    case kCsmiGetControllerStatus:
        put_le32(b + 20, controller.status_word);
        return 0;
    case kCsmiGetPhyInfo:
        answer_phys(controller, b);
        return 0;
    case kCsmiSspPassthru:
        answer_ssp(controller, b, size);
        return 0;
    case kCsmiStpPassthru:
        answer_stp(controller, b, size);
        return 0;
    case kCsmiSmpPassthru:
        answer_smp(controller, b);
        return 0;
    case kCsmiGetConnectorInfo:
        if (controller.connector_names.empty())
            return kNotSupported;
        answer_connectors(controller, b);
        return 0;
    case kCsmiGetRaidInfo:
        if (!controller.raid_supported)
            return kNotSupported;
        put_le32(b + 20, uint32_t(controller.raid_sets.size()));
        put_le32(b + 24, controller.raid_max_drives);
        return 0;
    case kCsmiGetRaidConfig:
        return controller.raid_supported && answer_raid_config(controller, b, size) ? 0
                                                                                  : kNotSupported;
    case kCsmiGetScsiAddress:
        return answer_scsi_address(controller, b) ? 0 : kNotSupported;
    case kCsmiGetLocation:
        answer_location(controller, b);
        return 0;
    default:
        return kNotSupported;
    }
}

int fake_open(const char* path, int)
{
    const auto found = g_by_device.find(path);
    if (found == g_by_device.end()) {
        errno = ENOENT;
        return -1;
    }
    g_by_fd[g_next_fd] = found->second;
    return g_next_fd++;
}

int fake_ioctl(int fd, unsigned long request, void* buffer, size_t size)
{
    std::vector<FakeController>& controllers = *g_by_fd.at(fd);
    auto* b = static_cast<uint8_t*>(buffer);
    if (request == kMptAdapterInfoRequest && size == sizeof(MptAdapterInfoBuffer)) {
        const uint32_t number = get_le32(b);
        if (number >= controllers.size()) {
            errno = EINVAL;
            return -1;
        }
        put_le16(b + 30, controllers[number].host_number);
        return 0;
    }
    if ((request >> 16) != 0xCC77 || size < sizeof(CsmiIoctlHeader)) {
        errno = ENOTTY;
        return -1;
    }
    const uint32_t number = get_le32(b);
    if (number >= controllers.size() || get_le32(b + 4) != size - sizeof(CsmiIoctlHeader)) {
        errno = EINVAL;
        return -1;
    }
    FakeController& controller = controllers[number];
    ++controller.requests[uint32_t(request)];
    put_le32(b + 8, answer(controller, uint32_t(request), b, size));
    return 0;
}

int fake_close(int fd)
{
    g_by_fd.erase(fd);
    return 0;
}

const DeviceOps kFakeControllerOps = {fake_open, nullptr, nullptr, fake_ioctl,
                                      nullptr,   nullptr, fake_close};

int node_open(const char* path, int)
{
    const int number = atoi(path + strlen("/dev/sg"));
    if (g_nodes == nullptr || number < 0 || static_cast<size_t>(number) >= g_nodes->size()) {
        errno = ENOENT;
        return -1;
    }
    g_node_by_fd[g_next_fd] = &(*g_nodes)[static_cast<size_t>(number)];
    return g_next_fd++;
}

int node_ioctl(int fd, unsigned long request, void* buffer, size_t size)
{
    if (request != kSgGetScsiId || size != sizeof(sg_scsi_id)) {
        errno = ENOTTY;
        return -1;
    }
    const FakeScsiGenericNode& node = *g_node_by_fd.at(fd);
    sg_scsi_id id{};
    id.host_no = node.host;
    id.scsi_id = node.target;
    id.scsi_type = node.type;
    memcpy(buffer, &id, sizeof(id));
    return 0;
}

int node_close(int fd)
{
    g_node_by_fd.erase(fd);
    return 0;
}

const DeviceOps kFakeNodeOps = {node_open, nullptr, nullptr, node_ioctl, nullptr, nullptr, node_close};

std::vector<std::string> g_node_paths;

}  // namespace

void install_fake_scsi_generic_nodes(const std::vector<FakeScsiGenericNode>* nodes)
{
    g_nodes = nodes;
    for (size_t i = 0; i < nodes->size(); ++i) {
        g_node_paths.push_back("/dev/sg" + std::to_string(i));
        host_device_install_fake(g_node_paths.back().c_str(), &kFakeNodeOps);
    }
}

void install_fake_controllers(const std::string& device, std::vector<FakeController>* controllers)
{
    g_by_device[device] = controllers;
    host_device_install_fake(device.c_str(), &kFakeControllerOps);
}

void remove_fake_controllers()
{
    for (const auto& [device, controllers] : g_by_device)
        host_device_install_fake(device.c_str(), nullptr);
    for (const std::string& path : g_node_paths)
        host_device_install_fake(path.c_str(), nullptr);
    g_node_paths.clear();
    g_nodes = nullptr;
    g_node_by_fd.clear();
    g_by_device.clear();
    g_by_fd.clear();
}
