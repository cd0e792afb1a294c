// Which rows of the modules table show stale readings, and when a module is
// said to stop answering and to answer again: the decisions alone, then as
// the search and the polls feed them.
#include "rectifier/reading_freshness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rectifier/module_search.h"
#include "window_bench.h"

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

// One thing that happens to the table: a search fills or empties a row, a
// poll gets readings or none, the worker goes on in a link mode.
struct Event {
    enum Kind { Fill, Empty, Poll, Silent, Mode } kind;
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

void apply(ReadingFreshness& freshness, const Event& event) {
    switch (event.kind) {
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
        {"rows outside the table are ignored",
         {},
         {fill(0, 3), poll(0, 3), silent(11, 3), empty(-1)},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChangeLog log;
        ReadingFreshness freshness(log);
        for (const Event& event : c.before) apply(freshness, event);
        log.changes.clear();

        for (const Event& event : c.events) apply(freshness, event);

        EXPECT_EQ(log.changes, c.changes);
        std::vector<int> staleRows;
        for (int row = 0; row <= kModuleRows + 1; ++row) {
            if (freshness.stale(row)) staleRows.push_back(row);
        }
        EXPECT_EQ(staleRows, c.staleRows);
    }
}

// The search and the polls tell the freshness what they did.
class FreshnessOfTheTable : public RectifierBench {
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
    ReadingFreshness freshness{log};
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
    EXPECT_TRUE(log.changes.empty());
    EXPECT_TRUE(freshness.stale(1));
    EXPECT_FALSE(freshness.stale(2));

    search.pollModule(1);
    EXPECT_EQ(log.changes, (std::vector<std::string>{"live 1"}));
}

}  // namespace
}  // namespace qm4200::testing
