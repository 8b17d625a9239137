#include "tvxSe/tvxSeUsbTrap.h"

#include "common/periodic_check.h"
#include "common/trap.h"
#include "main/logging.h"
#include "tvxSe/tvxSeUSBPortTable.h"

time_t tvxSeUsb_timeToScan = 0;

namespace {

// Every trap names the device by the row's index, OS name, product,
// firmware, serial and part numbers first.
constexpr TrapBinding kDeviceBindings[] = {
    row_column_binding(kUsbPortIndexColumn),        row_column_binding(kUsbPortOsNameColumn),
    row_column_binding(kUsbPortProductColumn),      row_column_binding(kUsbPortFwVersionColumn),
    row_column_binding(kUsbPortSerialNumberColumn), row_column_binding(kUsbPortPartNumberColumn),
};
constexpr TrapBinding kReadErrorBindings[] = {
    row_column_binding(kUsbPortIndexColumn),        row_column_binding(kUsbPortOsNameColumn),
    row_column_binding(kUsbPortProductColumn),      row_column_binding(kUsbPortFwVersionColumn),
    row_column_binding(kUsbPortSerialNumberColumn), row_column_binding(kUsbPortPartNumberColumn),
    row_column_binding(kUsbPortSdReadErrorsColumn), row_column_binding(kUsbPortSdReadErrorLimitsColumn),
    row_column_binding(kUsbPortErrorSdColumn),
};
constexpr TrapBinding kWriteErrorBindings[] = {
    row_column_binding(kUsbPortIndexColumn),         row_column_binding(kUsbPortOsNameColumn),
    row_column_binding(kUsbPortProductColumn),       row_column_binding(kUsbPortFwVersionColumn),
    row_column_binding(kUsbPortSerialNumberColumn),  row_column_binding(kUsbPortPartNumberColumn),
    row_column_binding(kUsbPortSdWriteErrorsColumn), row_column_binding(kUsbPortSdWriteErrorLimitsColumn),
    row_column_binding(kUsbPortErrorSdColumn),
};
constexpr TrapBinding kRedundancyLostBindings[] = {
    row_column_binding(kUsbPortIndexColumn),        row_column_binding(kUsbPortOsNameColumn),
    row_column_binding(kUsbPortProductColumn),      row_column_binding(kUsbPortFwVersionColumn),
    row_column_binding(kUsbPortSerialNumberColumn), row_column_binding(kUsbPortPartNumberColumn),
    row_column_binding(kUsbPortFailedSdColumn),
};

std::span<const TrapBinding> bindings_of(long trap)
{
    switch (trap) {
    case kUsbTrapSdReadError:
        return kReadErrorBindings;
    case kUsbTrapSdWriteError:
        return kWriteErrorBindings;
    case kUsbTrapRedundancyLost:
        return kRedundancyLostBindings;
    default:
        return kDeviceBindings;
    }
}

}  // namespace

void SendUSBTrap(long trap, const TrilloDevice& device)
{
    agent_debug_log("Send SNMP trap start\n");
    tvxSeUSBPortEntry row{};
    set_row_index(row.row, {1});
    fill_usb_port_entry(&row, device);
    send_row_trap(trap, static_cast<int>(device.status), tvxSeUSBPortTable_definition, &row,
                  bindings_of(trap));
}

void send_usb_device_traps()
{
    for (const UsbDeviceEvent& event : take_usb_device_events())
        SendUSBTrap(event.trap, event.device);
}

int check_usb_device_events()
{
    if (!trillo_device().found ||
        !periodic_scan_due(tvxSeUsb_timeToScan, kUsbDeviceScanSeconds))
        return 0;
    agent_debug_log("usb_vmware: check_usb_device_events() inside timeToScan...\n");
    read_Trillo_error_log();
    send_usb_device_traps();
    return 0;
}
