// Which rows of the modules table show stale readings, and when a module is
// said to stop answering and to answer again: the decisions alone, their
// ageing on a virtual clock, then as the search and the polls feed them.
#include "rectifier/reading_freshness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rectifier/module_search.h"
#include "rectifier_view_fixture.h"
#include "support/fake_clock.h"

namespace qm4200::testing {
namespace {

// Every change the listener is told, as "stale 1", "live 1", "stopped 3", "answers 3".
class ChangeLog final : public ReadingFreshness::Listener {
  public:
    void readingsStale(int row, bool stale) override {
        changes.push_back((stale ? "stale " : "live ") + std::to_string(row));
    }
    void moduleAnswers(int address, bool answers) override {
        changes.push_back((answers ? "answers " : "stopped ") + std::to_string(address));
    }
    std::vector<std::string> changes;
};

// One thing that happens to the table: a search starts, fills or empties a
// row, a poll gets readings or none, the worker goes on in a link mode, the
// port goes down (closed, lost) or up again.
struct Event {
    enum Kind { Search, Fill, Empty, Poll, Silent, Mode, PortDown, PortUp } kind;
    int row = 0;
    int value = 0;  // the address (Fill, Poll, Silent) or the link mode (Mode)
};
Event fill(int row, int address) {
    return {Event::Fill, row, address};
}
Event empty(int row) {
    return {Event::Empty, row, 0};
}
Event poll(int row, int address) {
    return {Event::Poll, row, address};
}
Event silent(int row, int address) {
    return {Event::Silent, row, address};
}
Event mode(LinkMode linkMode) {
    return {Event::Mode, 0, static_cast<int>(linkMode)};
}
const Event searchStarts{Event::Search};
const Event portDown{Event::PortDown};
const Event portUp{Event::PortUp};

void apply(ReadingFreshness& freshness, bool& portUsable, const Event& event) {
    switch (event.kind) {
        case Event::Search:
            freshness.searchStarted();
            break;
        case Event::PortDown:
        case Event::PortUp:
            portUsable = event.kind == Event::PortUp;
            break;
        case Event::Fill:
            freshness.rowFilled(event.row, event.value);
            break;
        case Event::Empty:
            freshness.rowEmptied(event.row);
            break;
        case Event::Poll:
        case Event::Silent:
            freshness.polled(event.row, event.value, event.kind == Event::Poll);
            break;
        case Event::Mode:
            freshness.linkModeSeen(static_cast<LinkMode>(event.value));
            break;
    }
}

TEST(ReadingFreshness, ChangesAreToldOnceWhenTheyHappen) {
    struct Case {
        const char* what;
        std::vector<Event> before;  // brings the table to the state the case starts from
        std::vector<Event> events;
        std::vector<std::string> changes;  // told during events
        std::vector<int> staleRows;        // after events
    };
    const Case cases[] = {
        {"a module's first polls with readings change nothing",
         {fill(1, 3)},
         {poll(1, 3), poll(1, 3)},
         {},
         {}},
        {"a module that falls silent, stays silent, then answers",
         {fill(1, 3), poll(1, 3)},
         {silent(1, 3), silent(1, 3), poll(1, 3)},
         {"stale 1", "stopped 3", "live 1", "answers 3"},
         {}},
        {"silent from its first poll on: it answered the search, so it stopped",
         {fill(2, 6)},
         {silent(2, 6)},
         {"stale 2", "stopped 6"},
         {2}},
        {"polling stops: every row showing readings goes stale, rows without none",
         {fill(1, 3), fill(2, 6), fill(3, 17), poll(1, 3), poll(2, 6)},
         {mode(LinkMode::Idle), mode(LinkMode::Idle), mode(LinkMode::Manager)},
         {"stale 1", "stale 2"},
         {1, 2}},
        {"polling again: stale until the row's next poll, and nobody stopped answering",
         {fill(1, 3), fill(2, 6), poll(1, 3), poll(2, 6), mode(LinkMode::Manager)},
         {mode(LinkMode::Polling), poll(1, 3)},
         {"live 1"},
         {2}},
        {"another module in a row: the readings shown are the old one's until its poll",
         {fill(1, 3), poll(1, 3)},
         {fill(1, 5), poll(1, 5)},
         {"stale 1", "live 1"},
         {}},
        {"a new module in a row that was silent starts as answering",
         {fill(1, 3), poll(1, 3), silent(1, 3)},
         {fill(1, 5), silent(1, 5)},
         {"stopped 5"},
         {1}},
        {"the same module found again stays stale and is told when it answers",
         {fill(1, 3), poll(1, 3), silent(1, 3)},
         {fill(1, 3), poll(1, 3)},
         {"live 1", "answers 3"},
         {}},
        {"a search that empties a stale row gives it its colour back",
         {fill(4, 9), poll(4, 9), silent(4, 9)},
         {empty(4), mode(LinkMode::Idle)},
         {"live 4"},
         {}},
        {"a found module's row is polled before the search put it there (a test's directory)",
         {},
         {silent(5, 40)},
         {"stale 5", "stopped 40"},
         {5}},
        {"a search starts: every row showing readings goes stale until its next poll",
         {fill(1, 3), fill(2, 6), fill(3, 17), poll(1, 3), poll(2, 6)},
         {searchStarts, fill(1, 3), fill(2, 6), poll(1, 3)},
         {"stale 1", "stale 2", "live 1"},
         {2}},
        {"the port cannot carry the polls: stale, and no module is said to stop answering",
         {fill(1, 3), fill(2, 6), poll(1, 3), poll(2, 6)},
         {portDown, silent(1, 3), silent(2, 6), silent(1, 3)},
         {"stale 1", "stale 2"},
         {1, 2}},
        {"the port back: its first reading is live, and nobody answers \"again\"",
         {fill(1, 3), poll(1, 3), portDown, silent(1, 3)},
         {portUp, poll(1, 3)},
         {"live 1"},
         {}},
        {"a module silent on a working port, then the port goes: only the module's silence is told",
         {fill(1, 3), poll(1, 3)},
         {silent(1, 3), portDown, silent(1, 3), portUp, poll(1, 3)},
         {"stale 1", "stopped 3", "live 1", "answers 3"},
         {}},
        {"rows outside the table are ignored",
         {},
         {fill(0, 3), poll(0, 3), silent(11, 3), empty(-1)},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChangeLog log;
        ModuleTable table;
        ReadingFreshness freshness(table, log);
        bool portUsable = true;
        freshness.setPortUsable([&portUsable] { return portUsable; });
        for (const Event& event : c.before) apply(freshness, portUsable, event);
        log.changes.clear();

        for (const Event& event : c.events) apply(freshness, portUsable, event);

        EXPECT_EQ(log.changes, c.changes);
        std::vector<int> staleRows;
        for (int row = 0; row <= kModuleRows + 1; ++row) {
            if (freshness.stale(row)) staleRows.push_back(row);
        }
        EXPECT_EQ(staleRows, c.staleRows);
    }
}

// The search and the polls tell the freshness what they did.
class FreshnessOfTheTable : public RectifierViewFixture {
  protected:
    FreshnessOfTheTable() {
        modules.addIdentity(3, "SERIAL-3");
        modules.addReadings(3);
        modules.addIdentity(6, "SERIAL-6");
        modules.addReadings(6);
        listeners.add(view);
        listeners.add(freshness);
        search.searchModules(false);
        log.changes.clear();
    }

    ChangeLog log;
    ModuleTable table;
    ReadingFreshness freshness{table, log};
    ModuleListeners listeners;
    ModuleSearch search{access, state, listeners};
};

TEST_F(FreshnessOfTheTable, APollWithoutAnyReadingIsStaleOneWithSomeIsLive) {
    search.pollModule(1);
    search.pollModule(2);
    EXPECT_TRUE(log.changes.empty());

    // Module 6 answers only the input block: its other readings are "?", but
    // it is there. Every reply of module 3 is damaged.
    modules.onRequest = [this](const Request& request) {
        const bool damaged = request.address == 3 || (request.address == 6 && request.reg != 500);
        if (damaged) {
            modules.garbled.insert(request.address);
        } else {
            modules.garbled.erase(request.address);
        }
    };
    search.pollModule(1);
    search.pollModule(2);

    EXPECT_EQ(cell(1, kFirstReadingColumn), "?");
    EXPECT_EQ(cell(2, kFirstReadingColumn), "2.30");
    EXPECT_EQ(cell(2, kLastTextColumn), "?");
    EXPECT_EQ(log.changes, (std::vector<std::string>{"stale 1", "stopped 3"}));
    EXPECT_TRUE(freshness.stale(1));
    EXPECT_FALSE(freshness.stale(2));

    // Module 3 is gone: a new search puts module 6 into row 1, whose cells
    // still hold module 3's "?" until the row's next poll, and empties row 2.
    modules.onRequest = nullptr;
    modules.garbled.clear();
    modules.registers.erase(3);
    log.changes.clear();
    search.searchModules(false);
    EXPECT_EQ(directory.moduleAddress[1], 6);
    EXPECT_EQ(cell(1, kFirstReadingColumn), "?");
    // Row 2's readings go stale while the search runs, and it is emptied.
    EXPECT_EQ(log.changes, (std::vector<std::string>{"stale 2", "live 2"}));
    EXPECT_TRUE(freshness.stale(1));
    EXPECT_FALSE(freshness.stale(2));

    log.changes.clear();
    search.pollModule(1);
    EXPECT_EQ(log.changes, (std::vector<std::string>{"live 1"}));
}

// Readings age on the clock whatever holds the polls up: each goes stale
// exactly kReadingsFreshFor after the poll that got it, unless a poll got a
// newer one first, and age() says how long until the next will.
TEST(ReadingFreshness, ReadingsGoStaleOnceTheyAreTooOldWhateverHoldsThePollsUp) {
    using std::chrono::milliseconds;
    using namespace std::chrono_literals;
    constexpr milliseconds kLimit = kReadingsFreshFor;
    // At a time on the clock: a poll of a row (with a reading or none), or an
    // ageing with the changes it tells and the wait it gives.
    struct Step {
        milliseconds at;
        int pollRow = 0;  // 0: an ageing
        bool gotReading = true;
        std::vector<std::string> changes{};
        milliseconds nextWait{0};
    };
    const auto pollAt = [](milliseconds at, int row) { return Step{at, row}; };
    const auto ageAt = [](milliseconds at, std::vector<std::string> changes, milliseconds next) {
        return Step{at, 0, true, std::move(changes), next};
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"polled in time, round after round: never stale",
         {pollAt(0ms, 1), pollAt(6500ms, 1), ageAt(10000ms, {}, kLimit - 3500ms),
          pollAt(13000ms, 1), pollAt(19500ms, 1), ageAt(30000ms, {}, kLimit - 10500ms)}},
        {"an upgrade of every module holds the worker: each row at its own limit",
         {pollAt(0ms, 1), pollAt(4000ms, 2), ageAt(kLimit - 1ms, {}, 1ms),
          ageAt(kLimit, {"stale 1"}, 4000ms), ageAt(kLimit + 3999ms, {}, 1ms),
          ageAt(kLimit + 4000ms, {"stale 2"}, kLimit), ageAt(kLimit + 60000ms, {}, kLimit)}},
        {"a long action holds the polls up: the row ages all the same",
         {pollAt(0ms, 3), ageAt(7000ms, {}, kLimit - 7000ms), ageAt(20000ms, {"stale 3"}, kLimit)}},
        {"idle with nothing live: nothing to age, and the longest wait",
         {ageAt(0ms, {}, kLimit), ageAt(100000ms, {}, kLimit)}},
        {"a stale row's next reading is live and ages again",
         {pollAt(0ms, 1), ageAt(kLimit, {"stale 1"}, kLimit), pollAt(kLimit + 1000ms, 1),
          ageAt(kLimit + 1000ms, {"live 1"}, kLimit),
          ageAt(2 * kLimit + 1000ms, {"stale 1"}, kLimit)}},
        {"a poll without a reading is stale at once and has nothing left to age",
         {pollAt(0ms, 1), Step{1000ms, 1, false}, ageAt(1000ms, {"stale 1", "stopped 3"}, kLimit)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        ChangeLog log;
        ModuleTable table;
        ReadingFreshness freshness(table, log, &clock);
        for (int row = 1; row <= 3; ++row) freshness.rowFilled(row, row + 2);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.at.count());
            clock.advance(step.at - clock.now());
            if (step.pollRow != 0) {
                freshness.polled(step.pollRow, step.pollRow + 2, step.gotReading);
                continue;
            }
            EXPECT_EQ(freshness.age(), step.nextWait);
            EXPECT_EQ(log.changes, step.changes);
            log.changes.clear();
        }
    }
}

// Without a clock (the command-line tool's freshness) nothing ages.
TEST(ReadingFreshness, WithoutAClockReadingsNeverAge) {
    ChangeLog log;
    ModuleTable table;
    ReadingFreshness freshness(table, log);
    freshness.rowFilled(1, 3);
    freshness.polled(1, 3, true);
    EXPECT_EQ(freshness.age(), kReadingsFreshFor);
    EXPECT_TRUE(log.changes.empty());
    EXPECT_FALSE(freshness.stale(1));
}

}  // namespace
}  // namespace qm4200::testing
