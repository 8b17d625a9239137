#include "tests/unit/tvxSe/microsd_fixture.h"

namespace {

// The device ends a record with a zero byte and keeps other non-printable
// bytes between records.
const std::string kSeparator("\0\r\n\x1e", 4);
constexpr size_t kLogBytes = 64 * 1024;

}  // namespace

std::string log_record(int session, int minute, int second, const std::string& text)
{
    return "2024:5:2:8:" + std::to_string(minute) + ":" + std::to_string(second) + ":" +
           std::to_string(session) + ":" + text;
}

std::vector<std::string> session_start(int session, int minute, int second)
{
    return {
        log_record(session, minute, second, "Trillo part number: P21868-001"),
        log_record(session, minute, second, "Active Fw Version: 1.0.6"),
        log_record(session, minute, second, "SD0 State: Active"),
        log_record(session, minute, second, "SD1 State: Active"),
        log_record(session, minute, second, "SD0 Error Status = (50, 40, 1, 2)"),
        log_record(session, minute, second, "SD1 Error Status = (60, 30, 0, 3)"),
        log_record(session, minute, second, "System State: Redundant Active"),
    };
}

std::string log_bytes(const std::vector<std::string>& records)
{
    std::string bytes;
    for (const std::string& record : records)
        bytes += record + kSeparator;
    if (bytes.size() < kLogBytes)
        bytes.resize(kLogBytes, '\0');
    return bytes;
}

MicroSdHost::MicroSdHost()
{
    list(stick_block() + "\n" + boot_lun_block() + "\n" + log_lun_block());
    host.root().write_file("/vmfs/devices/usbdevices", kFixtureUsbDevices);
    records = session_start(7, 0);
    write_log();
}

void MicroSdHost::write_log()
{
    host.set_output("dd", log_bytes(records));
}

void MicroSdHost::list(const std::string& device_list)
{
    host.set_output("localcli", device_list, "storage core device list");
}

void MicroSdHost::log_read_fails()
{
    host.root().write_file("/bin/dd", "#!/bin/sh\necho \"$*\" >> \"$ZOG_HOST_ROOT/tmp/dd.calls\"\n"
                                      "echo \"dd: can't open\" >&2\nexit 1\n",
                           0755);
}
