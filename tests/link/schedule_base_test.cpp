/*
 * Drives CScheduleBase through an in-memory database connection whose handler turns the test's
 * rows into a recordset, with the clock and log reporter as lambdas over the test's fields. Each
 * test sets rows and a time, builds, then moves the clock to ask whether it is inside a slot and
 * which slots are current and next. Start and stop are minutes after midnight, so 480 to 1020
 * covers 8:00 up to but not including 17:00.
 */
#include "link/schedule_base.h"

#include "tests/link/database_test_fixture.h"
#include "tests/link/fake_ado_connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using reelo::test::FakeAdoConnection;

// Days of the week as the schedule numbers them.
constexpr LONG kSunday = 1, kMonday = 2, kTuesday = 3, kWednesday = 4;

// One schedule row; the handler reorders it into the recordset columns idx, dayofweek, start_time,
// stop_time, with record mode always 1.
struct Row {
    LONG day, start, stop, index;
};

class ScheduleTest : public reelo::test::DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        m_fake = std::make_shared<FakeAdoConnection::Shared>();
        // Runs on every query: it records the SQL so tests can check it, and returns no recordset
        // while m_fail is set, which the schedule takes as a failed query. Rows are read when the
        // query runs, so m_rows must be set before each build.
        m_fake->handler = [this](const std::string& sql,
                                 const std::vector<VariantValue>&) -> AdoRecordsetPtr {
            m_queries.push_back(sql);
            if (m_fail) {
                return nullptr;
            }
            std::vector<std::vector<LONG>> rows;
            for (const Row& row : m_rows) {
                rows.push_back({row.index, row.day, row.start, row.stop, 1});
            }
            return reelo::test::MakeIntegerRecordset(
                {"idx", "dayofweek", "start_time", "stop_time", "record_mode"}, rows);
        };
        // Every connection the schedule makes gets a client over the same shared state, so every
        // query reaches the handler above.
        m_schedule.SetConnectionMaker([shared = m_fake] {
            auto connection = std::make_unique<CDBConnection>(FALSE, 0, FALSE);
            connection->SetClientFactory([shared] { return std::make_shared<FakeAdoConnection>(shared); });
            return connection;
        });
        m_schedule.SetLocalClock([this] { return m_now; });
        m_schedule.SetLogReporter([this](const ScheduleLogReport& report) { m_reports.push_back(report); });
    }

    // day: 1 Sunday .. 7 Saturday.
    void SetNow(LONG day, int hour, int minute)
    {
        m_now = SYSTEMTIME{};
        // SYSTEMTIME counts days from 0 for Sunday, so schedule day 3 (Tuesday) becomes 2.
        m_now.wDayOfWeek = static_cast<WORD>(day - 1);
        m_now.wHour = static_cast<WORD>(hour);
        m_now.wMinute = static_cast<WORD>(minute);
    }

    void Build(LONG day, int hour, int minute, std::vector<Row> rows)
    {
        m_rows = std::move(rows);
        SetNow(day, hour, minute);
        m_schedule.BuildSchedule(7, 9);
    }

    BOOL InScheduleAt(LONG day, int hour, int minute)
    {
        SetNow(day, hour, minute);
        return m_schedule.IsInSchedule();
    }

    LONG CurrentIndex()
    {
        ScheduleSlot slot;
        return m_schedule.GetCurrentSlot(slot) ? slot.index : -1;
    }

    LONG NextIndex()
    {
        ScheduleSlot slot;
        return m_schedule.GetNextSlot(slot) ? slot.index : -1;
    }

    std::shared_ptr<FakeAdoConnection::Shared> m_fake;
    CScheduleBase m_schedule;
    std::vector<Row> m_rows;
    bool m_fail = false;
    SYSTEMTIME m_now{};
    std::vector<std::string> m_queries;
    std::vector<ScheduleLogReport> m_reports;
};

TEST_F(ScheduleTest, OneSlotTodayCoversItsStartButNotItsStop)
{
    Build(kTuesday, 0, 0, {{kTuesday, 480, 1020, 1}});
    ASSERT_EQ(m_queries, (std::vector<std::string>{"EXEC [Novik-DVR].[dbo].[sp_schedule_get] 7, 9"}));
    struct Case {
        int hour, minute;
        BOOL in;
    };
    // With the slot 480 to 1020, 8:00 and 16:59 are inside, 17:00 is outside because the stop is
    // exclusive, and 7:59 is before the start.
    const Case cases[] = {{8, 0, TRUE}, {16, 59, TRUE}, {17, 0, FALSE}, {7, 59, FALSE}, {12, 0, TRUE}};
    for (const Case& c : cases) {
        EXPECT_EQ(InScheduleAt(kTuesday, c.hour, c.minute), c.in) << c.hour << ":" << c.minute;
    }
    EXPECT_FALSE(InScheduleAt(kWednesday, 12, 0)) << "another day";
}

// Where the walk of a build leaves the current and next slots, and what follows.
TEST_F(ScheduleTest, BuildPositionsTheSlotsForTheLocalTime)
{
    const std::vector<Row> mondayAndWednesday = {{kMonday, 60, 120, 1}, {kWednesday, 60, 120, 2}};
    struct Case {
        const char* name;
        LONG buildDay;
        int buildHour, buildMinute;
        LONG current, next; // slot indexes, -1 none
    };
    // A slot that holds the build time becomes current, with the following slot next. Once slots
    // of the week have ended, current moves past them but stops at the last slot, and next wraps
    // to the first. Before any slot has begun there is no current. At Monday 3:00 the Monday slot
    // is over, so current is 2 and next is 1.
    const Case cases[] = {
        {"Tuesday: Monday passed", kTuesday, 12, 0, 2, 1}, {"Sunday: before both", kSunday, 12, 0, -1, 1},
        {"Monday inside the first", kMonday, 1, 30, 1, 2}, {"Monday before the first", kMonday, 0, 30, -1, 1},
        {"Monday after the first", kMonday, 3, 0, 2, 1},   {"Wednesday after both", kWednesday, 3, 0, 2, 1},
    };
    for (const Case& c : cases) {
        Build(c.buildDay, c.buildHour, c.buildMinute, mondayAndWednesday);
        EXPECT_EQ(CurrentIndex(), c.current) << c.name;
        EXPECT_EQ(NextIndex(), c.next) << c.name;
    }

    Build(kTuesday, 12, 0, mondayAndWednesday);
    EXPECT_TRUE(InScheduleAt(kWednesday, 1, 30));

    // Built on Sunday there is no current slot; moving the clock into Monday's slot makes
    // IsInSchedule advance the walk, and Wednesday's slot then moves next round to 1.
    Build(kSunday, 12, 0, mondayAndWednesday);
    EXPECT_TRUE(InScheduleAt(kMonday, 1, 30));
    EXPECT_EQ(CurrentIndex(), 1);
    EXPECT_EQ(NextIndex(), 2) << "the Wednesday slot becomes next";
    EXPECT_FALSE(InScheduleAt(kMonday, 2, 0));
    EXPECT_TRUE(InScheduleAt(kWednesday, 1, 0));
    EXPECT_EQ(NextIndex(), 1);
}

TEST_F(ScheduleTest, SlotsOnlyOnAnotherDayMatchThatDayAfterARebuild)
{
    // The Wednesday slot, 10:00 up to 11:40, does not match Monday at the same hour; after a build
    // on Wednesday it does.
    Build(kMonday, 10, 0, {{kWednesday, 600, 700, 1}});
    EXPECT_FALSE(InScheduleAt(kMonday, 10, 30));
    Build(kWednesday, 10, 0, {{kWednesday, 600, 700, 1}});
    EXPECT_TRUE(InScheduleAt(kWednesday, 10, 30));
}

TEST_F(ScheduleTest, AnEmptyResultGivesAnEmptySchedule)
{
    Build(kMonday, 1, 30, {{kMonday, 60, 120, 1}});
    EXPECT_TRUE(InScheduleAt(kMonday, 1, 30));
    // An empty recordset replaces the old slots and counts as no failure, so nothing is reported.
    Build(kMonday, 1, 30, {});
    EXPECT_EQ(m_schedule.GetSlotCount(), 0u);
    EXPECT_FALSE(InScheduleAt(kMonday, 1, 30));
    EXPECT_TRUE(m_reports.empty());
}

// A failed query keeps the ring in place and goes to the logging component.
TEST_F(ScheduleTest, AFailedQueryKeepsTheOldRingAndReports)
{
    Build(kMonday, 0, 0, {{kMonday, 60, 120, 1}, {kTuesday, 60, 120, 2}});
    m_fail = true;
    // No recordset comes back, so these rows are never read and the two slots of the first build
    // stay.
    Build(kMonday, 0, 0, {{kSunday, 0, 1440, 9}});
    EXPECT_EQ(m_schedule.GetSlotCount(), 2u);
    EXPECT_TRUE(InScheduleAt(kMonday, 1, 30));
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0].sourceName, CString("NOVIK Server"));
    EXPECT_EQ(m_reports[0].textId, 10946u);
    EXPECT_EQ(m_reports[0].level, 20);
    EXPECT_EQ(m_reports[0].function, CString("CScheduleBase::DoBuildSchedule"));
    EXPECT_EQ(m_reports[0].detail,
              CString("No Recordset : sql = EXEC [Novik-DVR].[dbo].[sp_schedule_get] 7, 9"));
    EXPECT_EQ(m_reports[0].errorCode, 0);
    // Events() is kept by the database test base; its one entry is the connection's own report of
    // the failed query.
    EXPECT_EQ(Events().size(), 1u) << "the connection reported the failure too";

    CScheduleBase empty;
    EXPECT_FALSE(empty.IsInSchedule());
}

} // namespace
