#include "tvxSe/data_access/microsd_event_log.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "common/text_scan.h"

namespace {

constexpr int kRecordNumbers = 7;  // six of the time, then the session

bool is_printable(char c)
{
    return c >= 0x20 && c <= 0x7E;
}

// Up to `count` numbers, each followed by ":"; how many were read.
int scan_colon_numbers(std::string_view& text, int64_t* numbers, int count)
{
    int read = 0;
    while (read < count) {
        std::string_view rest = text;
        if (!scan_decimal(rest, &numbers[read]) || rest.empty() || rest.front() != ':')
            break;
        rest.remove_prefix(1);
        text = rest;
        ++read;
    }
    return read;
}

EventTime time_of(const int64_t* numbers)
{
    return {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
}

// Numbers the events of a session that share a second, in log order.
void number_within_seconds(std::vector<TrilloEvent>& events)
{
    for (size_t i = 0; i < events.size(); ++i)
        events[i].ordinal =
            i > 0 && events[i - 1].time == events[i].time ? events[i - 1].ordinal + 1 : 1;
}

// The records of the log from the newest back, at most kTrilloEventSlots;
// `wanted` says, for each record in turn, whether the walk goes on to it.
template <class Wanted>
std::vector<TrilloEvent> walk_back(std::string_view log, Wanted&& wanted)
{
    std::vector<TrilloEvent> newest_first;
    size_t end = log.size();
    while (newest_first.size() < kTrilloEventSlots) {
        while (end > 0 && !is_printable(log[end - 1]))
            --end;
        if (end == 0)
            break;
        size_t start = end;
        while (start > 0 && is_printable(log[start - 1]))
            --start;
        std::optional<TrilloEvent> event = parse_event_record(log.substr(start, end - start));
        end = start;
        if (!event)
            continue;  // printable bytes that are no record
        if (!wanted(*event))
            break;
        newest_first.push_back(std::move(*event));
    }
    return newest_first;
}

}  // namespace

std::optional<TrilloEvent> parse_event_record(std::string_view record)
{
    record = record.substr(0, kTrilloEventTextMax);
    std::string_view rest = record;
    int64_t numbers[kRecordNumbers] = {};
    if (scan_colon_numbers(rest, numbers, kRecordNumbers) != kRecordNumbers)
        return std::nullopt;
    TrilloEvent event;
    event.record = record;
    event.time = time_of(numbers);
    event.session = numbers[6];
    event.text_offset = record.size() - rest.size();
    return event;
}

std::vector<TrilloSession> collect_sessions(std::string_view log,
                                            std::optional<int64_t> followed)
{
    std::optional<int64_t> current;
    std::vector<TrilloEvent> newest_first = walk_back(log, [&](const TrilloEvent& event) {
        const bool session_ended = current && event.session != *current;
        if (session_ended && (!followed || *current == *followed))
            return false;  // past the oldest session to take in
        current = event.session;
        return true;
    });
    const auto of_session = [](int64_t number) {
        return [number](const TrilloEvent& event) { return event.session == number; };
    };
    if (followed && !newest_first.empty() &&
        std::none_of(newest_first.begin(), newest_first.end(), of_session(*followed))) {
        // No longer in the log: only the newest session counts.
        const auto older = std::find_if_not(newest_first.begin(), newest_first.end(),
                                            of_session(newest_first.front().session));
        newest_first.erase(older, newest_first.end());
    }
    std::vector<TrilloSession> sessions;
    for (auto event = newest_first.rbegin(); event != newest_first.rend(); ++event) {
        if (sessions.empty() || sessions.back().number != event->session)
            sessions.push_back({event->session, {}});
        sessions.back().events.push_back(std::move(*event));
    }
    for (TrilloSession& session : sessions)
        number_within_seconds(session.events);
    return sessions;
}

std::string format_log_position(const LogPosition& position)
{
    const EventTime& t = position.time;
    char text[160];
    snprintf(text, sizeof(text),
             "%04" PRId64 ":%02" PRId64 ":%02" PRId64 ":%02" PRId64 ":%02" PRId64 ":%02" PRId64
             ": %" PRIu32,
             t.year, t.month, t.day, t.hour, t.minute, t.second, position.ordinal);
    std::string line = text;
    if (position.session)
        line += " " + std::to_string(*position.session);
    return line + "\n";
}

std::optional<LogPosition> parse_log_position(std::string_view text)
{
    std::string_view stamp = next_word(text);
    int64_t numbers[kRecordNumbers] = {};
    // The stamp's last number may stand without its ":".
    const int read = scan_colon_numbers(stamp, numbers, 6);
    if (read < 5 || (read == 5 && !scan_decimal(stamp, &numbers[5])))
        return std::nullopt;
    LogPosition position{time_of(numbers), kWholeSecond, std::nullopt};
    int64_t ordinal = 0;
    if (!scan_decimal(text, &ordinal) || ordinal < 1 || ordinal >= kWholeSecond)
        return position;
    position.ordinal = static_cast<uint32_t>(ordinal);
    if (int64_t session = 0; scan_decimal(text, &session))
        position.session = session;
    return position;
}
