// The dual microSD device's own event log, as its log LUN holds it: text
// records "%d:%d:%d:%d:%d:%d:%d:<text>" (year, month, day, hour, minute,
// second, session number), newest last, separated by non-printable bytes
// (zero bytes among them). The device numbers its sessions: each start of
// the device begins a new one.
//
// The log is read as bytes, never as lines. A record is one run of
// printable characters; a run that does not begin with the seven numbers
// is no record. The walk goes from the newest record back through the
// sessions the monitor has not finished with and keeps at most
// kTrilloEventSlots records, each cut to kTrilloEventTextMax characters.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The part of the log LUN that holds the log: 128 blocks of 512 bytes.
inline constexpr size_t kTrilloLogBlockSize = 512;
inline constexpr size_t kTrilloLogBlockCount = 128;
inline constexpr size_t kTrilloLogBytes = kTrilloLogBlockSize * kTrilloLogBlockCount;
// The event table: the newest 512 records, 127 characters each.
inline constexpr size_t kTrilloEventSlots = 512;
inline constexpr size_t kTrilloEventTextMax = 127;

// When the device stamped an event. Compared field by field, as times: the
// device writes its numbers without zero padding, so the text "2024:5:10"
// sorts before "2024:5:9" while the time is later.
struct EventTime {
    int64_t year = 0;
    int64_t month = 0;
    int64_t day = 0;
    int64_t hour = 0;
    int64_t minute = 0;
    int64_t second = 0;
    auto operator<=>(const EventTime&) const = default;
};

struct TrilloEvent {
    std::string record;  // the whole record, cut to kTrilloEventTextMax characters
    EventTime time;
    int64_t session = 0;
    // Its place among the collected events stamped with the same second,
    // from 1: two events of one second are two events.
    uint32_t ordinal = 1;
    size_t text_offset = 0;  // where the text after the seven numbers begins

    std::string_view text() const { return std::string_view(record).substr(text_offset); }
};

// How far the events have been taken in: every event of `session` up to
// and including the `ordinal`-th one of the second `time`.
struct LogPosition {
    EventTime time;
    uint32_t ordinal = 0;
    // The session the position was taken in; unknown in a position saved
    // without it, which then holds for the events of any session.
    std::optional<int64_t> session;
    bool operator==(const LogPosition&) const = default;
};
// A position saved without its place in the second: the whole second.
inline constexpr uint32_t kWholeSecond = UINT32_MAX;

inline LogPosition position_of(const TrilloEvent& event)
{
    return {event.time, event.ordinal, event.session};
}

inline bool event_is_after(const TrilloEvent& event, const LogPosition& position)
{
    // The position is always the newest event of the session it was taken
    // in, so no event of a later session was taken in, whatever its stamp
    // (the device may restart its clock or stamp a start in the same second).
    if (position.session && *position.session != event.session)
        return true;
    if (event.time != position.time)
        return event.time > position.time;
    return event.ordinal > position.ordinal;
}

// The record's time and session from its seven leading numbers (each
// followed by ":"); nothing when it does not begin with them.
std::optional<TrilloEvent> parse_event_record(std::string_view record);

// The records of one session of the device, oldest first.
struct TrilloSession {
    int64_t number = 0;
    std::vector<TrilloEvent> events;
};

// The log's sessions, oldest first, from the newest back to `followed`
// (the session the monitor has taken in so far), that one included; only
// the newest session when none is followed or the log no longer holds the
// followed one. At most kTrilloEventSlots records in all, the newest.
std::vector<TrilloSession> collect_sessions(std::string_view log,
                                            std::optional<int64_t> followed);

// The time-stamp file's text for a position ("2024:05:02:08:15:07: 2 7\n":
// the time stamp first, as one word, then the place in its second and the
// session), and the position such a text holds. A text whose first word is
// a time stamp alone (as earlier releases wrote it, or the first characters
// of a record) holds its whole second, in any session. Nothing for a text
// without a time stamp.
std::string format_log_position(const LogPosition& position);
std::optional<LogPosition> parse_log_position(std::string_view text);
