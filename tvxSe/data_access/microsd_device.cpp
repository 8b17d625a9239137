#include "tvxSe/data_access/microsd_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/host_lines.h"
#include "common/listing_snapshots.h"
#include "common/text_field.h"
#include "common/text_scan.h"
#include "host/command.h"
#include "host/directory.h"
#include "host/stop.h"
#include "main/logging.h"

namespace {

constexpr char kUsbDeviceList[] = "/vmfs/devices/usbdevices";
constexpr std::string_view kVendorMarker = "ZQ";
constexpr std::string_view kModelMarkers[] = {"TwinCard Type 01", "TwinCard Type 02"};
constexpr std::string_view kUsbVendorId = "0b9e";
constexpr std::string_view kUsbProductId = "0d37";
constexpr size_t kUsbProductMax = 127;
constexpr int kConditionOk = 2;
constexpr int kConditionDegraded = 3;
constexpr int kNonRedundant = 2;
constexpr int kRedundant = 3;
constexpr int kCardActive = 2;
constexpr int kCardNotActive = 3;
constexpr unsigned kTimeStampDirectoryMode = 0755;
constexpr unsigned kTimeStampFileMode = 0644;

struct Monitor {
    TrilloDevice device{};
    std::string log_lun;
    // Known once a read yielded records: how far the events were taken in
    // (the newest event seen, in the session the monitor follows).
    std::optional<LogPosition> last;
    std::vector<UsbDeviceEvent> traps;
};

Monitor g_monitor;

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

std::string time_stamp_path()
{
    return std::string(kTrilloTimeStampDirectory) + "/" + kTrilloTimeStampFile;
}

// ---- words of a record ------------------------------------------------------------

// The first `count` blank-separated words of `text`; fewer when it has fewer.
std::vector<std::string_view> first_words(std::string_view text, size_t count)
{
    std::vector<std::string_view> words;
    while (words.size() < count) {
        const std::string_view word = next_word(text);
        if (word.empty())
            break;
        words.push_back(word);
    }
    return words;
}

// "= <number>": an equals sign after any blanks, then a number.
bool scan_equals_decimal(std::string_view& text, int64_t* value)
{
    std::string_view rest = skip_blanks(text);
    if (rest.empty() || rest.front() != '=')
        return false;
    rest.remove_prefix(1);
    if (!scan_decimal(rest, value))
        return false;
    text = rest;
    return true;
}

// "= (a, b, c, d": the four numbers of an error status, from the first "=".
bool scan_error_status_numbers(std::string_view text, int64_t (&numbers)[4])
{
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return false;
    text = skip_blanks(text.substr(equals + 1));
    if (text.empty() || text.front() != '(')
        return false;
    text.remove_prefix(1);
    for (size_t i = 0; i < 4; ++i) {
        if (!scan_decimal(text, &numbers[i]))
            return false;
        text = skip_blanks(text);
        if (i < 3) {
            if (text.empty() || text.front() != ',')
                return false;
            text.remove_prefix(1);
        }
    }
    return true;
}

// ---- discovery ---------------------------------------------------------------------

std::optional<std::string_view> value_after(std::string_view line, std::string_view key)
{
    const size_t at = line.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    return line.substr(at + key.size());
}

// The state a session of the device starts from, before its start-up
// records say otherwise: both cards working and mirrored.
void start_session_state(TrilloDevice& device)
{
    device.status = kConditionOk;
    device.sdCount = kTrilloCards;
    device.failedSd = -1;
    device.redundancy = kRedundant;
}

void fill_found_device(TrilloDevice& device, const StorageDeviceListing& boot)
{
    agent_debug_log("usb_vmware: Trillo FOUND. Copy data to global table.\n");
    device.found = 1;
    device.rowCount = 1;
    device.size = boot.size;
    copy_text_field(device.bootLunPath, boot.devfs_path);
    copy_text_field(device.vendor, boot.vendor);
    start_session_state(device);
    device.errorSd = -1;
}

void take_usb_identity(TrilloDevice& device)
{
    const HostListing list = [] {
        LineReader reader = LineReader::file(kUsbDeviceList);
        return read_listing(reader);
    }();
    if (!list.ran) {
        agent_debug_log("usb_vmware: Unable to open %s\n", kUsbDeviceList);
        return;
    }
    const UsbIdentity identity = read_usb_identity(list.lines);
    copy_text_field(device.product, identity.product);
    copy_text_field(device.serialNumber, identity.serial);
}

// ---- the time-stamp file ---------------------------------------------------------------

// The saved position: nothing when the file is missing (the first start
// after the host booted) or holds no time stamp.
std::optional<LogPosition> saved_position(bool* file_found)
{
    LineReader file = LineReader::file(time_stamp_path());
    *file_found = file.is_open();
    if (!file.is_open() || !file.next())
        return std::nullopt;
    return parse_log_position(file.view());
}

void save_position(const LogPosition& position)
{
    const std::string text = format_log_position(position);
    if (host_make_directories(kTrilloTimeStampDirectory, kTimeStampDirectoryMode) != 0 ||
        host_replace_file(time_stamp_path().c_str(), text, kTimeStampFileMode) != 0) {
        agent_syslog("usb_vmware: cannot write %s: %s", time_stamp_path().c_str(),
                     strerror(errno));
        return;
    }
    agent_debug_log("Last Time Stamp is [%.*s]\n", static_cast<int>(text.size() - 1),
                    text.c_str());
}

// ---- the event walk ----------------------------------------------------------------------

void log_saved_position(bool file_found, const std::optional<LogPosition>& saved)
{
    if (!file_found) {
        agent_debug_log("lastTStamp file NOT FOUND.  So this is first run after boot. nothing "
                        "to skip. \n");
        return;
    }
    agent_debug_log("lastTStamp file IS FOUND.  So this is a restart of zog. Need to skip "
                    "log entries alraedy reported from prev run. \n");
    if (saved)
        agent_debug_log("Last Time Stamp from file is [%s]\n", format_log_position(*saved).c_str());
}

// The rest of the session the monitor follows: the events after the
// newest one taken in, all reported.
void take_in_rest_of_session(const TrilloSession& session, const LogPosition& last)
{
    const std::span<const TrilloEvent> events = session.events;
    size_t first_new = events.size();
    while (first_new > 0 && event_is_after(events[first_new - 1], last))
        --first_new;
    process_events(g_monitor.device, events.subspan(first_new), std::nullopt, g_monitor.traps);
}

// A session taken in from its start: its start-up information, then its
// events, reported when they come after `reported_after`.
void take_in_session(const TrilloSession& session,
                     const std::optional<LogPosition>& reported_after)
{
    if (reported_after && reported_after->session && *reported_after->session != session.number)
        agent_syslog("usb_vmware: the microSD device started again (session %lld)\n",
                     static_cast<long long>(session.number));
    start_session_state(g_monitor.device);
    get_startup_info(g_monitor.device, session.events);
    process_events(g_monitor.device, session.events, reported_after, g_monitor.traps);
}

// ---- the event rules ------------------------------------------------------------------------

void send_after(TrilloDevice& device, long trap, bool reporting,
                std::vector<UsbDeviceEvent>& traps)
{
    if (reporting)
        traps.push_back({trap, device});
}

void transfer_error(TrilloDevice& device, const TrilloEvent& event, bool reporting,
                    std::vector<UsbDeviceEvent>& traps)
{
    // "<w1> <w2> <w3> <card> <w5> = <write errors> <w7> = <read errors>"
    std::string_view rest = event.text();
    const std::vector<std::string_view> words = first_words(rest, 5);
    for (size_t i = 0; i < words.size(); ++i)
        next_word(rest);
    int64_t written = 0;
    int64_t read = 0;
    if (words.size() < 5 || !scan_equals_decimal(rest, &written) || next_word(rest).empty() ||
        !scan_equals_decimal(rest, &read)) {
        agent_debug_log("usb_vmware: unreadable transfer error [%s]\n", event.record.c_str());
        return;
    }
    const std::optional<int> card = card_named_by(words[3]);
    if (!card) {
        agent_debug_log("usb_vmware: transfer error on no card of the device [%s]\n",
                        event.record.c_str());
        return;
    }
    agent_debug_log("***FOUND %s EVENT***. on SD [%d] rd error [%d] wrt error [%d]\n",
                    "Transfer Error", *card, static_cast<int>(read), static_cast<int>(written));
    device.errorSd = *card + 1;
    if (read > device.readErrors[*card]) {
        device.readErrors[*card] = read;
        send_after(device, kUsbTrapSdReadError, reporting, traps);
    }
    if (written > device.writeErrors[*card]) {
        device.writeErrors[*card] = written;
        send_after(device, kUsbTrapSdWriteError, reporting, traps);
    }
}

void redundancy_lost(TrilloDevice& device, const TrilloEvent& event, bool reporting,
                     std::vector<UsbDeviceEvent>& traps)
{
    // "<w1> <w2> <w3> <w4> <working card>"
    const std::vector<std::string_view> words = first_words(event.text(), 5);
    const std::optional<int> working = words.size() == 5 ? card_named_by(words[4]) : std::nullopt;
    if (working) {
        device.failedSd = *working == 0 ? 2 : 1;
        agent_debug_log("***FOUND %s EVENT****. SD [%d] Active:  SD [%d] FAILED.\n",
                        "Redundancy lost", *working, 1 - *working);
    }
    device.status = kConditionDegraded;
    device.redundancy = kNonRedundant;
    device.sdCount = 1;  // the device runs on one card
    agent_debug_log("   Trillo Status is now changed to Degraded.\n");
    send_after(device, kUsbTrapRedundancyLost, reporting, traps);
}

void redundancy_regained(TrilloDevice& device, bool reporting, std::vector<UsbDeviceEvent>& traps)
{
    device.status = kConditionOk;
    device.failedSd = -1;
    device.sdCount = kTrilloCards;
    device.redundancy = kRedundant;
    agent_debug_log("   Trillo Status is now restored to OK.\n");
    send_after(device, kUsbTrapRedundancyRegained, reporting, traps);
}

// ---- start-up information -------------------------------------------------------------------

struct StartupSeen {
    bool firmware = false;
    bool part_number = false;
    bool system_state = false;
    bool error_status[kTrilloCards] = {};
    bool state[kTrilloCards] = {};
    int64_t card_state[kTrilloCards] = {};

    bool everything() const
    {
        return firmware && part_number && error_status[0] && error_status[1] && state[0] &&
               state[1];
    }
};

void take_startup_record(TrilloDevice& device, std::string_view text, StartupSeen& seen)
{
    if (contains(text, "Trillo part number")) {
        if (const auto words = first_words(text, 4); words.size() == 4) {
            copy_text_field(device.partNumber, words[3]);
            seen.part_number = true;
        }
    }
    if (contains(text, "Active Fw Version")) {
        if (const auto words = first_words(text, 4); words.size() == 4) {
            copy_text_field(device.firmwareVersion, words[3]);
            seen.firmware = true;
        }
    }
    if (contains(text, "System State")) {
        if (const auto words = first_words(text, 4); words.size() == 4) {
            device.redundancy = contains(words[2], "Non-redundant") ? kNonRedundant : kRedundant;
            // Active on one card alone is still a device that lost a card.
            device.status = contains(words[3], "Active") && device.redundancy == kRedundant
                                ? kConditionOk
                                : kConditionDegraded;
            seen.system_state = true;
        }
    }
    if (contains(text, "Error Status")) {
        const std::optional<int> card = card_named_by(text);  // from the first "SD"
        int64_t numbers[4] = {};
        if (card && scan_error_status_numbers(text, numbers)) {
            device.writeErrorLimits[*card] = numbers[0];
            device.readErrorLimits[*card] = numbers[1];
            device.writeErrors[*card] = numbers[2];
            device.readErrors[*card] = numbers[3];
            seen.error_status[*card] = true;
        }
    }
    for (int card = 0; card < kTrilloCards; ++card) {
        const std::string key = "SD" + std::to_string(card) + " State";
        if (!contains(text, key))
            continue;
        if (const auto words = first_words(text, 3); words.size() == 3) {
            seen.card_state[card] = contains(words[2], "Active") ? kCardActive : kCardNotActive;
            seen.state[card] = true;
        }
    }
}

}  // namespace

// ---- the rules ------------------------------------------------------------------------------

std::optional<int> card_named_by(std::string_view word)
{
    const size_t at = word.find("SD");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view number = word.substr(at + 2);
    if (number.empty() || number.front() < '0' || number.front() > '9')
        return std::nullopt;
    int64_t card = 0;
    if (!scan_decimal(number, &card) || card < 0 || card >= kTrilloCards)
        return std::nullopt;
    return static_cast<int>(card);
}

bool is_microsd_listing(const StorageDeviceListing& device)
{
    return contains(device.vendor, kVendorMarker) &&
           std::any_of(std::begin(kModelMarkers), std::end(kModelMarkers),
                       [&](std::string_view marker) { return contains(device.model, marker); });
}

MicroSdLuns find_microsd_luns(const std::vector<StorageDeviceListing>& devices)
{
    MicroSdLuns luns;
    bool compared = false;
    size_t position = 0;
    for (; position < devices.size(); ++position) {
        const StorageDeviceListing& device = devices[position];
        if (!is_usb_listing(device))
            continue;
        agent_debug_log("usb_vmware: Found USB device with size [%d].\n", device.size);
        agent_debug_log("usb_vmware: Found [Devfs] string, value [%s]...\n",
                        device.devfs_path.c_str());
        agent_debug_log("usb_vmware:     bootstr value is [%s] ...\n", device.boot_device.c_str());
        const bool boot = contains(device.boot_device, "true");
        if (boot)
            agent_debug_log("usb_vmware: boot is true...\n");
        else if (device.size >= 1)
            agent_debug_log("usb_vmware: USB size is [%d],  Setting boot to true...\n",
                            device.size);
        if (!boot && device.size < 1 && !compared)
            continue;
        if (is_microsd_listing(device)) {
            agent_debug_log("usb_vmware: Trillo boot FOUND!\n");
            luns.boot = device;
            break;
        }
        compared = true;
    }
    if (!luns.boot)
        return luns;
    for (++position; position < devices.size(); ++position) {
        const StorageDeviceListing& device = devices[position];
        if (is_usb_listing(device) && is_microsd_listing(device)) {
            luns.log_lun_path = device.devfs_path;
            agent_debug_log("usb_vmware: FOUND Trillo LOGFILELUN!!!!  devpath is [%s]...\n",
                            luns.log_lun_path.c_str());
            break;
        }
    }
    return luns;
}

UsbIdentity read_usb_identity(std::span<const std::string> lines)
{
    UsbIdentity identity;
    auto line = lines.begin();
    for (; line != lines.end(); ++line) {
        const auto vendor = value_after(*line, "Vendor=");
        const auto product = value_after(*line, "ProdID=");
        if (!vendor || !product)
            continue;
        std::string_view vendor_rest = *vendor;
        std::string_view product_rest = *product;
        if (contains(next_word(vendor_rest), kUsbVendorId) &&
            contains(next_word(product_rest), kUsbProductId))
            break;
    }
    if (line == lines.end())
        return identity;
    identity.found = true;
    std::string manufacturer;
    std::string product;
    // The device's string lines follow its "P:" line, up to its next line
    // of another kind.
    for (++line; line != lines.end() && without_line_end(*line).starts_with("S:"); ++line) {
        const std::string_view text = without_line_end(*line);
        if (auto value = value_after(text, "Manufacturer=")) {
            manufacturer = next_word(*value);
        } else if (auto named = value_after(text, "Product=")) {
            product = named->substr(0, kUsbProductMax);
        } else if (auto serial = value_after(text, "SerialNumber=")) {
            identity.serial = next_word(*serial);
        }
    }
    identity.product = manufacturer.empty() || product.empty() ? manufacturer + product
                                                               : manufacturer + " " + product;
    return identity;
}

void get_startup_info(TrilloDevice& device, std::span<const TrilloEvent> events)
{
    StartupSeen seen;
    for (size_t i = 0; i < events.size(); ++i) {
        agent_debug_log("processing event [%d]: [%s].\n", static_cast<int>(i),
                        events[i].record.c_str());
        take_startup_record(device, events[i].text(), seen);
        if (seen.everything()) {
            agent_debug_log(" FOUND FW_VERSION, PARTNUMBER, ERROR COUNTS, THRESHOLDS and SD "
                            "STATUS. DONE with STARTUP INFO...\n");
            break;
        }
    }
    // A card works when the session reported its error status and did not
    // report it failed.
    device.sdCount = 0;
    for (int card = 0; card < kTrilloCards; ++card) {
        device.sdPresent[card] = seen.error_status[card] ? 1 : 0;
        const bool working = seen.error_status[card] &&
                             (!seen.state[card] || seen.card_state[card] == kCardActive);
        device.sdCount += working ? 1 : 0;
        if (!working)
            device.failedSd = card + 1;  // card 1 wins when neither works
    }
    if (seen.system_state)
        return;
    // Without the device's own word, the cards say it.
    device.redundancy = device.sdCount == kTrilloCards ? kRedundant : kNonRedundant;
    const bool ok = seen.card_state[0] == kCardActive && seen.card_state[1] == kCardActive &&
                    device.redundancy == kRedundant;
    device.status = ok ? kConditionOk : kConditionDegraded;
    agent_debug_log(ok ? "  startup Trillo Status is OK.\n" : "  startup Trillo Status is DEGRADED.\n");
}

void process_events(TrilloDevice& device, std::span<const TrilloEvent> events,
                    const std::optional<LogPosition>& reported_after,
                    std::vector<UsbDeviceEvent>& traps)
{
    bool reporting = !reported_after;
    for (const TrilloEvent& event : events) {
        if (!reporting && event_is_after(event, *reported_after)) {
            agent_debug_log("process_events() - found first event with newer timestamp.  "
                            "Continue to process event...\n");
            reporting = true;
        } else if (!reporting) {
            agent_debug_log("process_events() - found event with older or same timestamp.  "
                            "Skipping reporting of event...\n");
        }
        const std::string_view text = event.text();
        if (contains(text, "Card Sync Failed"))
            send_after(device, kUsbTrapSdSyncFailed, reporting, traps);
        if (contains(text, "Transfer Error"))
            transfer_error(device, event, reporting, traps);
        if (contains(text, "Redundancy lost"))
            redundancy_lost(device, event, reporting, traps);
        if (contains(text, "Redundancy regained"))
            redundancy_regained(device, reporting, traps);
    }
}

// ---- the monitor ----------------------------------------------------------------------------

void netsnmp_arch_usb_init()
{
    agent_debug_log("usb_vmware: netsnmp_arch_usb_init() start\n");
    g_monitor = Monitor{};
    if (host_stop_requested()) {
        // Stopped while starting: the listings and the log read would only
        // spend the grace the shutdown's goodbye waits within.
        agent_debug_log("usb_vmware: stop requested, the device is not looked for\n");
        return;
    }
    const ListingSnapshot devices = listing_snapshot(kStorageDeviceListCommand);
    if (!devices->ran) {
        agent_debug_log("usb_vmware: Unable to popen storage core device list \n");
        return;
    }
    const MicroSdLuns luns = find_microsd_luns(scan_device_list(devices->lines));
    if (luns.boot) {
        fill_found_device(g_monitor.device, *luns.boot);
        // The identity first: the traps of the first read carry it.
        take_usb_identity(g_monitor.device);
        g_monitor.log_lun = luns.log_lun_path;
        if (!g_monitor.log_lun.empty())
            read_Trillo_error_log();
    }
    agent_debug_log("usb_vmware:  trillo_found [%d]\n", g_monitor.device.found);
    agent_debug_log("usb_vmware: netsnmp_arch_usb_init() end\n");
}

void read_Trillo_error_log()
{
    agent_debug_log("usb_vmware: read_Trillo_error_log() start.\n");
    agent_debug_log("usb_vmware: read_Trillo_error_log():  trillo_LogFileDev is [%s]\n",
                    g_monitor.log_lun.c_str());
    if (g_monitor.log_lun.empty())
        return;  // no log LUN: no records
    if (host_stop_requested())
        return;  // stopping: the read would only spend the goodbye's grace
    const std::string command = "dd if=" + shell_quote(g_monitor.log_lun) + " bs=" +
                                std::to_string(kTrilloLogBlockSize) +
                                " count=" + std::to_string(kTrilloLogBlockCount);
    agent_debug_log("usb_vmware: Reading Trillo error log...\n");
    const CommandBytes log = host_command_bytes(command, kTrilloLogBytes);
    if (!log.ran || log.status != 0) {
        agent_debug_log("usb_vmware: read_Trillo_error_log(): Unable to popen [%s]\n",
                        command.c_str());
        return;
    }
    agent_debug_log("usb_vmware: Number of bytes read from logfile is [%d].\n",
                    static_cast<int>(log.bytes.size()));
    get_latest_events(log.bytes);
    agent_debug_log("usb_vmware: read_Trillo_error_log() end\n");
}

void get_latest_events(std::string_view log)
{
    // The first read with records weighs the events against the saved
    // position (a restart of the agent), later reads against the newest
    // event seen; either way every session that came since is taken in.
    const bool first_read = !g_monitor.last;
    bool file_found = false;
    const std::optional<LogPosition> since =
        first_read ? saved_position(&file_found) : g_monitor.last;
    const std::vector<TrilloSession> sessions =
        collect_sessions(log, since ? since->session : std::nullopt);
    size_t count = 0;
    for (const TrilloSession& session : sessions)
        count += session.events.size();
    agent_debug_log("Total current event count is [%d]\n", static_cast<int>(count));
    if (sessions.empty())
        return;  // nothing read: the session and the saved position stand
    if (first_read)
        log_saved_position(file_found, since);
    for (const TrilloSession& session : sessions) {
        if (!first_read && session.number == since->session)
            take_in_rest_of_session(session, *since);
        else
            take_in_session(session, since);
    }
    const LogPosition newest = position_of(sessions.back().events.back());
    const bool moved = !g_monitor.last || *g_monitor.last != newest;
    g_monitor.last = newest;
    if (moved)
        save_position(newest);
}

const TrilloDevice& trillo_device()
{
    return g_monitor.device;
}

const std::string& trillo_log_lun()
{
    return g_monitor.log_lun;
}

std::vector<UsbDeviceEvent> take_usb_device_events()
{
    return std::exchange(g_monitor.traps, {});
}
