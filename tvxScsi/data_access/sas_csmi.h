// CSMI requests to a controller through the device seam: one request
// helper that fills the header and checks the driver's answer, and the SSP,
// STP and SMP pass-through requests built on it. A reply is read only after its
// checks, and only as many data bytes as both the request asked for and the
// device says it transferred.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tvxScsi/data_access/csmi.h"
#include "tvxScsi/data_access/sas_records.h"

// The pass-through request reached the controller, but the connection or
// the command failed (a non-zero connection status, SCSI status or ATA
// error).
inline constexpr long kCsmiDeviceFailed = -2;

// Sends `buffer` (`size` bytes, a CSMI header first) with request `code` to
// the controller: fills the header's controller number, length and
// time-out and clears its return code. 0; the ioctl's own result (-1) when
// the call failed; -1 when the driver's return code is not 0. `size` must
// cover the header.
long csmi_request(const SasControlHandle& handle, uint32_t code, void* buffer, size_t size);

// Where a drive is: the phy and port to send through and its SAS address.
CsmiPassthruTarget drive_passthru_target(uint8_t phy_identifier, const SasAddress& address);

// One SCSI command with data from the device (at most kCsmiSspDataMax
// bytes): 0 with the transferred bytes in `data` and their number in
// `transferred`, -1 (request failed) or kCsmiDeviceFailed.
long ssp_passthru(const SasControlHandle& handle, const CsmiPassthruTarget& target,
                  std::span<const uint8_t> cdb, std::span<uint8_t> data, size_t* transferred);

// One SMP request frame (without its CRC) to an expander: 0 with the
// response in `response` and its length in `received` (at most what both
// the buffer and the frame room hold), -1 (request failed) or
// kCsmiDeviceFailed.
long smp_passthru(const SasControlHandle& handle, const CsmiPassthruTarget& target,
                  std::span<const uint8_t> request, std::span<uint8_t> response,
                  size_t* received);

// One ATA PIO data-in command (at most kCsmiStpDataMax bytes): command,
// LBA bits 7:0 and sector count bits 7:0 in the register FIS. Results as
// ssp_passthru.
struct AtaRegisterCommand {
    uint8_t command;
    uint8_t lba_low;
    uint8_t count;
};
long stp_passthru(const SasControlHandle& handle, const CsmiPassthruTarget& target,
                  const AtaRegisterCommand& command, std::span<uint8_t> data,
                  size_t* transferred);
