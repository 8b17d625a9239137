// What the host hands the microSD monitor: the event log as dd prints the
// log LUN (zero bytes, separators, any bytes), the time-stamp file's text,
// and the storage device list with the USB device list.
//
// The first byte picks how the rest is read: 0 the event log (the walk, the
// start-up information and the events weighed against a saved position),
// 1 the time-stamp file, anything else text: the device list, then a NUL
// byte, then the USB device list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage_listings.h"
#include "tvxSe/data_access/microsd_device.h"
#include "tvxSe/data_access/microsd_event_log.h"

namespace {

volatile size_t g_sink;

std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end == std::string_view::npos ? text.size() : end + 1));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

void read_log(std::string_view log)
{
    log = log.substr(0, kTrilloLogBytes);
    const std::vector<TrilloSession> newest = collect_sessions(log, std::nullopt);
    if (newest.empty())
        return;
    const std::vector<TrilloEvent>& events = newest.back().events;
    TrilloDevice device{};
    get_startup_info(device, events);
    std::vector<UsbDeviceEvent> traps;
    const std::optional<LogPosition> half = position_of(events[events.size() / 2]);
    process_events(device, events, half, traps);
    // Back to another session, and on through the newer ones.
    for (const TrilloSession& session : collect_sessions(log, events.front().session ^ 1)) {
        get_startup_info(device, session.events);
        process_events(device, session.events, half, traps);
    }
    g_sink = traps.size() + static_cast<size_t>(device.sdCount);
}

void read_listings(std::string_view text)
{
    const size_t split = text.find('\0');
    DeviceListScanner scanner;
    for (const std::string& line : lines_of(text.substr(0, split)))
        scanner.feed(line);
    const MicroSdLuns luns = find_microsd_luns(scanner.finish());
    const std::vector<std::string> usb =
        lines_of(split == std::string_view::npos ? std::string_view() : text.substr(split + 1));
    const UsbIdentity identity = read_usb_identity(usb);
    g_sink = luns.log_lun_path.size() + identity.product.size() + identity.serial.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view data(reinterpret_cast<const char*>(input) + 1, size - 1);
    switch (input[0]) {
    case 0:
        read_log(data);
        break;
    case 1:
        if (const std::optional<LogPosition> position = parse_log_position(data))
            g_sink = format_log_position(*position).size();
        break;
    default:
        read_listings(data);
        break;
    }
    return 0;
}
