// The microSD device's traps, 1010 to 1014, and the monitor's periodic
// check: every 60 s, while the device was found, its log is read again and
// each new event that calls for a trap sends it, in the order of the log.
#pragma once

#include <ctime>
#include <span>

#include "tvxSe/data_access/microsd_device.h"

inline constexpr int kUsbDeviceScanSeconds = 60;
extern time_t tvxSeUsb_timeToScan;

// Sends `trap` for the device as `device` shows it: sysName.0 and
// tvxHoTrapFlags.0 (the device's status), then the row's index, OS name,
// product, firmware, serial and part numbers, then the trap's own objects
// (1010: read errors and limits, error SD; 1011: write errors and limits,
// error SD; 1012: failed SD).
void SendUSBTrap(long trap, const TrilloDevice& device);

// Sends the traps the monitor's last reads called for.
void send_usb_device_traps();

// The main loop's microSD step.
int check_usb_device_events();
