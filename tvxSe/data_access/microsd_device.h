// The maker's dual (mirrored) microSD boot device: two USB LUNs, the boot
// LUN and the log LUN whose first 64 KB hold the device's own event log.
//
// netsnmp_arch_usb_init finds the device once, at start-up, in the storage
// device list (vendor "ZQ", model "TwinCard Type 01" or "... 02", by the
// boot rules below), takes its USB identity from the USB device list, and
// reads its log; read_Trillo_error_log reads the log again (the monitor's
// periodic check). The device starts a new session whenever it starts (as
// it does after a fault); the monitor follows it from session to session.
// A session's start-up records give the firmware, the part number, the
// cards' counts and limits and the device's state; its events change the
// state and call for traps.
//
// Which events were reported survives a restart of the agent in the
// time-stamp file: a restarted agent takes the old events in without
// reporting them and reports what came after, in the session it followed
// and in the sessions since. A read that yields no record changes nothing,
// the saved position included.
//
// Events that call for a trap are kept, each with the device record as it
// stood right after the event, for the MIB side to send
// (take_usb_device_events); nothing here sends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage_listings.h"
#include "tvxSe/data_access/microsd_event_log.h"

inline constexpr int kTrilloCards = 2;

// The traps the device's events call for.
inline constexpr long kUsbTrapSdReadError = 1010;
inline constexpr long kUsbTrapSdWriteError = 1011;
inline constexpr long kUsbTrapRedundancyLost = 1012;
inline constexpr long kUsbTrapRedundancyRegained = 1013;
inline constexpr long kUsbTrapSdSyncFailed = 1014;

inline constexpr char kTrilloTimeStampDirectory[] = "/opt/zoghelpr/tmp";
inline constexpr char kTrilloTimeStampFile[] = "zogusb-tstamp.txt";

// The device record (the USB port table's row). Counts and limits are kept
// whole; the table serves each as one byte (modulo 256).
struct TrilloDevice {
    int found;
    int rowCount;  // 1 once found
    char bootLunPath[256];
    int64_t size;  // MB, as the device list gives it
    char vendor[256];
    char product[256];  // USB manufacturer and product, "%s %s"
    char firmwareVersion[256];
    char serialNumber[256];
    char partNumber[256];
    int64_t sdCount;  // cards known to work
    int64_t readErrors[kTrilloCards];
    int64_t writeErrors[kTrilloCards];
    int64_t readErrorLimits[kTrilloCards];
    int64_t writeErrorLimits[kTrilloCards];
    int64_t status;      // 2 ok, 3 degraded
    int64_t failedSd;    // card number + 1, or -1
    int64_t errorSd;     // card number + 1 of the last transfer error, or -1
    int64_t redundancy;  // 2 non-redundant, 3 redundant
    int64_t sdPresent[kTrilloCards];  // 1 when the card's error status was found at start-up
};

// One trap to send: its number and the device as the event left it.
struct UsbDeviceEvent {
    long trap;
    TrilloDevice device;
};

// ---- the monitor --------------------------------------------------------

// Start-up: clears the record, finds the device and its log LUN, reads the
// log once, and takes the USB identity.
void netsnmp_arch_usb_init();
// Reads the log LUN ("dd if=<log LUN> bs=512 count=128") and takes in
// what is new.
void read_Trillo_error_log();
// Takes in a log read from the log LUN: the rest of the session followed
// so far (after the newest event seen; on the first read with records,
// after the time-stamp file's position), then each newer session from its
// start-up information on, its events reported. The time-stamp file
// follows the newest event.
void get_latest_events(std::string_view log);

const TrilloDevice& trillo_device();
// The log LUN's devfs path; empty when it was not found.
const std::string& trillo_log_lun();
// The traps called for since the last call, oldest first.
std::vector<UsbDeviceEvent> take_usb_device_events();

// ---- the rules, over text --------------------------------------------------

// The device's two LUNs among the device list's blocks. A USB device is a
// candidate for the boot LUN when its "Is Boot Device:" value says true,
// when its size is at least 1 MB, or when an earlier USB candidate was
// compared already; the first candidate with the device's vendor and model
// is the boot LUN. The log LUN is the first later USB device with them.
struct MicroSdLuns {
    std::optional<StorageDeviceListing> boot;
    std::string log_lun_path;  // empty when there is none
};
MicroSdLuns find_microsd_luns(const std::vector<StorageDeviceListing>& devices);
bool is_microsd_listing(const StorageDeviceListing& device);

// The device's USB identity in the USB device list (the "T:"/"P:"/"S:"
// line layout): the "S:" lines after the "P:" line of vendor 0b9e,
// product 0d37. Product is "<manufacturer> <product>".
struct UsbIdentity {
    bool found = false;
    std::string product;
    std::string serial;
};
UsbIdentity read_usb_identity(std::span<const std::string> lines);

// The device's state from the start-up records of a session, oldest
// first: firmware, part number, each card's error status (limits and
// counts) and state, the system state; then the status, the card count,
// the present bytes and the failed card. A card works when its error
// status was reported and its state, if reported, is active; a device
// not running on both is not redundant and is degraded.
void get_startup_info(TrilloDevice& device, std::span<const TrilloEvent> events);

// Applies the events, oldest first, to the record; an event after
// `reported_after` (every event when there is none), and every one after
// it, calls for its trap.
void process_events(TrilloDevice& device, std::span<const TrilloEvent> events,
                    const std::optional<LogPosition>& reported_after,
                    std::vector<UsbDeviceEvent>& traps);

// The number after "SD" in a word naming a card ("SD1", "SD1:"), when it
// names one of the device's cards (0 or 1).
std::optional<int> card_named_by(std::string_view word);
