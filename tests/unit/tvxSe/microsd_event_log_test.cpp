// The microSD device's event log as bytes: records between non-printable
// bytes, the walk back through the sessions since the one followed, the
// limits of the event table, and times compared as times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/tvxSe/microsd_fixture.h"
#include "tvxSe/data_access/microsd_event_log.h"

namespace {

std::vector<std::string> texts(const std::vector<TrilloEvent>& events)
{
    std::vector<std::string> out;
    for (const TrilloEvent& event : events)
        out.emplace_back(event.text());
    return out;
}

// "<session>:<text>,<text>;<session>:..." of the sessions collected.
std::string sessions_text(const std::vector<TrilloSession>& sessions)
{
    std::string out;
    for (const TrilloSession& session : sessions) {
        out += (out.empty() ? "" : ";") + std::to_string(session.number) + ":";
        for (const std::string& text : texts(session.events))
            out += (out.back() == ':' ? "" : ",") + text;
    }
    return out;
}

std::vector<TrilloEvent> newest_session(std::string_view log)
{
    const auto sessions = collect_sessions(log, std::nullopt);
    return sessions.empty() ? std::vector<TrilloEvent>{} : sessions.back().events;
}

TEST(MicroSdEventLog, RecordsOldestFirstBetweenAnySeparators)
{
    // The first record at the LUN's first byte, zero bytes, control bytes
    // and bytes above 0x7E between records, a printable run that is no
    // record, and an older session before the newest.
    const std::string log = log_record(6, 0, 1, "Redundancy lost, now using SD0") +
                            std::string("\0\xff\x01", 3) + log_record(7, 1, 0, "first") +
                            std::string("\0", 1) + "garbage without numbers" + "\n" +
                            log_record(7, 1, 2, "second") + std::string(300, '\0');
    const auto newest = newest_session(log);
    EXPECT_EQ(texts(newest), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(newest[1].session, 7);
    EXPECT_EQ(newest[1].time, (EventTime{2024, 5, 2, 8, 1, 2}));
    EXPECT_EQ(newest[1].record, log_record(7, 1, 2, "second"));
    EXPECT_TRUE(newest_session(std::string(65536, '\0')).empty());
    EXPECT_TRUE(collect_sessions("", 7).empty());
}

TEST(MicroSdEventLog, TheWalkGoesBackToTheFollowedSession)
{
    const std::string log = log_bytes({log_record(5, 0, 0, "old"), log_record(6, 1, 0, "a"),
                                       log_record(6, 1, 1, "b"), log_record(7, 2, 0, "c"),
                                       log_record(8, 3, 0, "d"), log_record(8, 3, 1, "e")});
    struct Case {
        std::optional<int64_t> followed;
        const char* sessions;
    } cases[] = {
        {std::nullopt, "8:d,e"},
        {8, "8:d,e"},
        {7, "7:c;8:d,e"},
        {6, "6:a,b;7:c;8:d,e"},
        {9, "8:d,e"},  // no longer in the log
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sessions_text(collect_sessions(log, c.followed)), c.sessions)
            << (c.followed ? *c.followed : -1);
    }
}

TEST(MicroSdEventLog, MoreAndLongerRecordsThanTheTableHoldsAreCutCleanly)
{
    std::vector<std::string> records;
    for (int i = 0; i < 600; ++i)
        records.push_back(log_record(1, i / 60, i % 60, "event " + std::to_string(i)));
    records.push_back(log_record(1, 10, 0, std::string(400, 'x')));
    const auto events = newest_session(log_bytes(records));
    ASSERT_EQ(events.size(), kTrilloEventSlots);
    EXPECT_EQ(events.front().text(), "event 89");  // the newest 512
    EXPECT_EQ(events.back().record.size(), kTrilloEventTextMax);
    EXPECT_EQ(events.back().record.substr(0, 19), "2024:5:2:8:10:0:1:x");

    // The limit holds over several sessions too: the newest 512 records.
    records.push_back(log_record(2, 11, 0, "next session"));
    const auto sessions = collect_sessions(log_bytes(records), 1);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].events.size() + sessions[1].events.size(), kTrilloEventSlots);
    EXPECT_EQ(sessions[0].events.front().text(), "event 90");

    // A record whose numbers are cut by the limit is no record.
    EXPECT_FALSE(parse_event_record(std::string(130, '1')).has_value());
    EXPECT_FALSE(parse_event_record("2024:5:2:8:10:0:").has_value());
    EXPECT_TRUE(parse_event_record("2024:5:2:8:10:0:1:").has_value());
}

TEST(MicroSdEventLog, TimesCompareAsTimesAndEventsOfOneSecondAreNumbered)
{
    const auto sessions = collect_sessions(
        log_bytes({log_record(2, 5, 9, "a"), log_record(2, 5, 10, "b"), log_record(2, 5, 10, "c"),
                   log_record(2, 5, 10, "d"), log_record(2, 10, 1, "e"), log_record(3, 10, 1, "f")}),
        2);
    ASSERT_EQ(sessions.size(), 2u);
    const auto& events = sessions[0].events;
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(sessions[1].events[0].ordinal, 1u) << "each session numbers its own seconds";
    // As text "...:5:10" would sort before "...:5:9", and ":10:1" before ":5:9".
    EXPECT_LT(events[0].time, events[1].time);
    EXPECT_LT(events[3].time, events[4].time);
    EXPECT_EQ((std::vector<uint32_t>{events[0].ordinal, events[1].ordinal, events[2].ordinal,
                                     events[3].ordinal, events[4].ordinal}),
              (std::vector<uint32_t>{1, 1, 2, 3, 1}));

    const LogPosition seen = position_of(events[2]);
    EXPECT_FALSE(event_is_after(events[1], seen));
    EXPECT_FALSE(event_is_after(events[2], seen));
    EXPECT_TRUE(event_is_after(events[3], seen)) << "the next event of the same second";
    EXPECT_TRUE(event_is_after(events[4], seen));
    EXPECT_FALSE(event_is_after(events[3], LogPosition{events[3].time, kWholeSecond, std::nullopt}));
    // A position taken in another session: none of this session's events were
    // taken in, even those stamped earlier (a device that restarted its clock).
    EXPECT_TRUE(event_is_after(events[0], LogPosition{events[4].time, 1, 1}));
    EXPECT_FALSE(event_is_after(events[0], LogPosition{events[4].time, 1, 2}));
}

TEST(MicroSdEventLog, TheTimeStampFileText)
{
    const LogPosition position{{2024, 5, 2, 8, 5, 10}, 3, std::nullopt};
    EXPECT_EQ(format_log_position(position), "2024:05:02:08:05:10: 3\n");
    EXPECT_EQ(parse_log_position(format_log_position(position)), position);
    const LogPosition in_session{{2024, 5, 2, 8, 5, 10}, 3, 7};
    EXPECT_EQ(format_log_position(in_session), "2024:05:02:08:05:10: 3 7\n");
    EXPECT_EQ(parse_log_position(format_log_position(in_session)), in_session);

    struct Case {
        const char* text;
        std::optional<LogPosition> position;
    };
    const EventTime t{2024, 5, 2, 8, 5, 10};
    const Case cases[] = {
        {"2024:05:02:08:05:10:\n", LogPosition{t, kWholeSecond, std::nullopt}},  // a time stamp alone
        {"2024:5:2:8:5:10:3:Re\n", LogPosition{t, kWholeSecond, std::nullopt}},  // a record's first 20
        {"2024:5:2:8:5:10", LogPosition{t, kWholeSecond, std::nullopt}},
        {"2024:05:02:08:05:10: 0\n", LogPosition{t, kWholeSecond, std::nullopt}},
        {"2024:05:02:08:05:10: x\n", LogPosition{t, kWholeSecond, std::nullopt}},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"2024:05:02\n", std::nullopt},
        {"garbage\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_log_position(c.text), c.position);
    }
}

}  // namespace
