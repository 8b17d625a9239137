#include "tvxScsi/data_access/sas_csmi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "host/device.h"

namespace {

// The bytes of a reply that are data: what the request asked for, cut to
// what the device reports it transferred.
size_t transferred_bytes(uint32_t reported, size_t asked)
{
    return std::min<size_t>(reported, asked);
}

}  // namespace

long csmi_request(const SasControlHandle& handle, uint32_t code, void* buffer, size_t size)
{
    if (size < sizeof(CsmiIoctlHeader)) {
        errno = EINVAL;
        return -1;
    }
    CsmiIoctlHeader header{};
    header.controller_number = handle.controller_number;
    header.length = static_cast<uint32_t>(size - sizeof(CsmiIoctlHeader));
    header.return_code = 0;
    header.timeout = kCsmiTimeoutSeconds;
    header.direction = 0;
    memcpy(buffer, &header, sizeof(header));

    const int result = host_device_ioctl(handle.fd, code, buffer, size);
    if (result != 0)
        return result;
    memcpy(&header, buffer, sizeof(header));
    return header.return_code != 0 ? -1 : 0;
}

CsmiPassthruTarget drive_passthru_target(uint8_t phy_identifier, const SasAddress& address)
{
    CsmiPassthruTarget target{};
    target.phy_identifier = phy_identifier;
    target.port_identifier = kCsmiAnyPort;
    target.connection_rate = 0;
    std::copy(address.begin(), address.end(), target.destination);
    return target;
}

long ssp_passthru(const SasControlHandle& handle, const CsmiPassthruTarget& target,
                  std::span<const uint8_t> cdb, std::span<uint8_t> data, size_t* transferred)
{
    *transferred = 0;
    std::fill(data.begin(), data.end(), 0);
    if (cdb.empty() || cdb.size() > sizeof(CsmiSspPassthruBuffer::cdb) ||
        data.size() > kCsmiSspDataMax) {
        errno = EINVAL;
        return -1;
    }
    auto request = std::make_unique<CsmiSspPassthruBuffer>();
    request->target = target;
    request->cdb_length = static_cast<uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), request->cdb);
    request->flags = kCsmiSspRead;
    request->data_length = static_cast<uint32_t>(data.size());

    const long result = csmi_request(handle, kCsmiSspPassthru, request.get(),
                                     csmi_ssp_size(data.size()));
    if (result != 0)
        return result;
    if (request->connection_status != 0 || request->scsi_status != 0)
        return kCsmiDeviceFailed;
    *transferred = transferred_bytes(request->data_bytes, data.size());
    std::copy_n(request->data, *transferred, data.begin());
    return 0;
}

long smp_passthru(const SasControlHandle& handle, const CsmiPassthruTarget& target,
                  std::span<const uint8_t> request, std::span<uint8_t> response,
                  size_t* received)
{
    *received = 0;
    std::fill(response.begin(), response.end(), 0);
    if (request.empty() || request.size() > kCsmiSmpFrameMax) {
        errno = EINVAL;
        return -1;
    }
    auto buffer = std::make_unique<CsmiSmpPassthruBuffer>();
    buffer->target = target;
    buffer->request_length = static_cast<uint32_t>(request.size());
    std::copy(request.begin(), request.end(), buffer->request);

    const long result = csmi_request(handle, kCsmiSmpPassthru, buffer.get(), sizeof(*buffer));
    if (result != 0)
        return result;
    if (buffer->connection_status != 0)
        return kCsmiDeviceFailed;
    *received = transferred_bytes(buffer->response_length,
                                  std::min(response.size(), kCsmiSmpFrameMax));
    std::copy_n(buffer->response, *received, response.begin());
    return 0;
}

long stp_passthru(const SasControlHandle& handle, const CsmiPassthruTarget& target,
                  const AtaRegisterCommand& command, std::span<uint8_t> data,
                  size_t* transferred)
{
    *transferred = 0;
    std::fill(data.begin(), data.end(), 0);
    if (data.size() > kCsmiStpDataMax) {
        errno = EINVAL;
        return -1;
    }
    auto request = std::make_unique<CsmiStpPassthruBuffer>();
    request->target = target;
    uint8_t* fis = request->command_fis;
    fis[0] = kFisRegisterHostToDevice;
    fis[1] = kFisCommandBit;
    fis[2] = command.command;
    fis[4] = command.lba_low;
    fis[12] = command.count;
    request->flags = kCsmiStpReadPio;
    request->data_length = static_cast<uint32_t>(data.size());

    const long result = csmi_request(handle, kCsmiStpPassthru, request.get(),
                                     csmi_stp_size(data.size()));
    if (result != 0)
        return result;
    const uint8_t ata_status = request->status_fis[2];
    if (request->connection_status != 0 || (ata_status & kAtaStatusError) != 0)
        return kCsmiDeviceFailed;
    *transferred = transferred_bytes(request->data_bytes, data.size());
    std::copy_n(request->data, *transferred, data.begin());
    return 0;
}
