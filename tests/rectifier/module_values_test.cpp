// The rectifier's events as values, with no window at all: a search, a
// polling pass and both reports on the fake bus, recorded by a listener.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/shared_state.h"
#include "fake_modules.h"
#include "rectifier/module_listener.h"
#include "rectifier/module_reports.h"
#include "rectifier/module_search.h"

namespace qm4200::testing {
namespace {

// SearchEvent's == first checks that both sides hold the same kind of event, then calls that
// kind's own ==, so each struct put in the variant needs one.
struct Probe {
    int address;
    bool answered;
    bool operator==(const Probe&) const = default;
};
// Of the identity told, the serial alone is kept, so the search events say nothing about its other
// fields.
struct Found {
    int row;
    int address;
    std::string serial;
    bool operator==(const Found&) const = default;
};
struct Emptied {
    int row;
    bool operator==(const Emptied&) const = default;
};
struct Marker {
    std::string what;  // "start", "end"
    bool operator==(const Marker&) const = default;
};
using SearchEvent = std::variant<Marker, Probe, Found, Emptied>;

// The five search callbacks append to one vector, so the order between probes, finds and emptied
// rows is kept and can be checked by index. The other callbacks have vectors of their own. Nothing
// is cleared here: entries add up over calls until a test clears them.
class Recorder final : public ModuleListener {
  public:
    void searchStarted() override { search.push_back(Marker{"start"}); }
    void addressProbed(int address, bool answered) override {
        search.push_back(Probe{address, answered});
    }
    void moduleFound(int row, int address, const ModuleIdentity& identity) override {
        search.push_back(Found{row, address, identity.serial});
    }
    void rowEmptied(int row) override { search.push_back(Emptied{row}); }
    void searchEnded() override { search.push_back(Marker{"end"}); }
    // An empty optional becomes an entry too, so a call without readings differs from no call at
    // all.
    void firstModuleSetpoints(const std::optional<SetpointReadings>& readings) override {
        setpoints.push_back(readings);
    }
    void readingsPolled(const PolledReadings& readings) override { polls.push_back(readings); }
    // One report calls this several times. The parts pile up, while lastDetails is overwritten and
    // ends as what came with the last part.
    void detailsRead(const ModuleDetails& details, DetailsPart part) override {
        detailParts.push_back(part);
        lastDetails = details;
    }
    void statusReported(const StatusReport& report) override { statuses.push_back(report); }

    std::vector<SearchEvent> search;
    std::vector<std::optional<SetpointReadings>> setpoints;
    std::vector<PolledReadings> polls;
    std::vector<DetailsPart> detailParts;
    ModuleDetails lastDetails;
    std::vector<StatusReport> statuses;
};

class ModuleValues : public ModuleBusFixture {
  protected:
    // The fixed clock gives each poll a readAt known beforehand.
    ModuleValues() {
        search.setClock([] { return std::int64_t{1700000000}; });
    }

    // The search and the reports are built from state and recorder, so those two must stay
    // declared before them.
    SharedState state;
    Recorder recorder;
    ModuleSearch search{access, state, recorder};
    ModuleReports reports{access, recorder};
};

Reading reading(std::int32_t raw, float scale) {
    return Reading{raw, scale};
}

TEST_F(ModuleValues, SearchThenPollingPassThenReports) {
    modules.addIdentity(3, "SERIAL-3");
    modules.addReadings(3);
    modules.addIdentity(5, "SERIAL-5");
    modules.addReadings(5);
    // Set after addReadings, so that module 5's vout differs from module 3's 5350 and a mix-up of
    // the two rows would show.
    modules.registers[5][kRegVcathode] = 5360;
    // Address 4 is still probed, but told as not answered and given no row, so module 5 lands in
    // row 2.
    modules.garbled.insert(4);
    modules.registers[3][kRegRectStatus] = 0x0A00;

    search.searchModules(false);

    // The start, 99 probes, 2 finds, the end and 8 emptied rows make 111 events. Each find
    // directly follows its probe and shifts what comes after: address 3 is probed at index 3 and
    // found at 4, so address 5 is probed at 6. The end is at 1 + 99 + 2 = 102, and rows 3 to 10
    // are emptied after it.
    ASSERT_EQ(recorder.search.size(), 1u + 99u + 2u + 1u + 8u);
    EXPECT_EQ(recorder.search.front(), SearchEvent(Marker{"start"}));
    EXPECT_EQ(recorder.search[3], SearchEvent(Probe{3, true}));
    EXPECT_EQ(recorder.search[4], SearchEvent(Found{1, 3, "SERIAL-3"}));
    EXPECT_EQ(recorder.search[5], SearchEvent(Probe{4, false}));
    EXPECT_EQ(recorder.search[6], SearchEvent(Probe{5, true}));
    EXPECT_EQ(recorder.search[7], SearchEvent(Found{2, 5, "SERIAL-5"}));
    EXPECT_EQ(recorder.search[102], SearchEvent(Marker{"end"}));
    EXPECT_EQ(recorder.search[103], SearchEvent(Emptied{3}));
    EXPECT_EQ(recorder.search.back(), SearchEvent(Emptied{10}));
    ASSERT_EQ(recorder.setpoints.size(), 1u);
    ASSERT_TRUE(recorder.setpoints[0]);
    EXPECT_EQ(recorder.setpoints[0]->vset, reading(5350, 100));
    EXPECT_EQ(recorder.setpoints[0]->vcmd, reading(5300, 100));
    EXPECT_EQ(state.linkMode(), LinkMode::Polling);

    // The polling pass over the table: rows 1 and 2 hold modules.
    for (int row = 1; row <= kModuleRows; ++row) search.pollModule(row);

    // Every row was polled, but a row without a module tells the listener nothing.
    ASSERT_EQ(recorder.polls.size(), 2u);
    const PolledReadings& first = recorder.polls[0];
    EXPECT_EQ(first.row, 1);
    EXPECT_EQ(first.address, 3);
    EXPECT_EQ(first.readAt, 1700000000);
    EXPECT_EQ(first.inputs[0], reading(230, 100));
    EXPECT_EQ(first.inputs[5], reading(148, 200));
    EXPECT_EQ(first.vout, reading(5350, 100));
    // 5350 / 100 is 53.5, which binary floating point holds exactly, so plain equality works.
    EXPECT_EQ(first.vout.value(), 53.5);
    EXPECT_EQ(first.iout, reading(250, 10));
    EXPECT_EQ(first.maxTemp, reading(255, 10));
    EXPECT_TRUE(first.anyAnswered());
    const PolledReadings& second = recorder.polls[1];
    EXPECT_EQ(second.row, 2);
    EXPECT_EQ(second.address, 5);
    EXPECT_EQ(second.vout, reading(5360, 100));

    reports.report_details(3);
    EXPECT_EQ(recorder.detailParts.front(), DetailsPart::Heading);
    EXPECT_EQ(recorder.detailParts.back(), DetailsPart::VbusMinus);
    EXPECT_EQ(recorder.detailParts.size(), 10u);
    ASSERT_TRUE(recorder.lastDetails.identity);
    EXPECT_EQ(recorder.lastDetails.identity->dcSwv, "1.2 2023/12/31 23:59");
    EXPECT_EQ(recorder.lastDetails.power, reading(1234, 1));
    EXPECT_EQ(recorder.lastDetails.vbusPlus, reading(4000, 10));

    reports.report_details(9);  // nobody there: the heading, then no identity
    // The 10 parts of module 3 are still in the vector; the silent address adds 2.
    EXPECT_EQ(recorder.detailParts.size(), 12u);
    EXPECT_FALSE(recorder.lastDetails.identity);
    EXPECT_EQ(recorder.lastDetails.address, 9);

    reports.report_rect_status(3);
    reports.report_rect_status(9);
    ASSERT_EQ(recorder.statuses.size(), 2u);
    EXPECT_EQ(recorder.statuses[0].word, std::optional<std::uint16_t>(0x0A00));
    // An address that does not answer still gets its report, with an empty word.
    EXPECT_FALSE(recorder.statuses[1].word);
}

TEST_F(ModuleValues, AModuleThatFallsSilentIsPolledWithoutAnswers) {
    modules.addIdentity(3, "SERIAL-3");
    modules.addReadings(3);
    search.searchModules(true);
    // Removed only after the search, so row 1 still names address 3 and the poll goes ahead.
    modules.registers.erase(3);

    search.pollModule(1);

    ASSERT_EQ(recorder.polls.size(), 1u);
    EXPECT_FALSE(recorder.polls[0].anyAnswered());
    EXPECT_FALSE(recorder.polls[0].vout.answered());
    // The scale is filled in even without an answer, so it cannot tell whether the module replied.
    EXPECT_EQ(recorder.polls[0].vout.scale, 100);
}

// "not connected" chosen while a poll runs closes the port under it, and
// another port chosen changes it under it: the failed reads are not the
// module's, and nobody is told of them.
TEST_F(ModuleValues, APollCutShortByALinkModeOrPortChangeTellsNothing) {
    const std::function<void()> changes[] = {
        [this] { state.setLinkMode(LinkMode::Idle); },
        [this] { state.portChanges.fetch_add(1); },
    };
    for (const auto& change : changes) {
        // The round before erased module 3, so it is added and searched for again to fill row 1.
        modules.addIdentity(3, "SERIAL-3");
        modules.addReadings(3);
        search.searchModules(true);
        recorder.polls.clear();
        // The change strikes in the middle of the poll, at the request for kRegCurrent; with the
        // module's registers gone, the reads after it fail as they would on a closed port.
        modules.onRequest = [this, &change](const Request& request) {
            if (request.reg == kRegCurrent) {
                change();
                modules.registers.erase(3);
            }
        };

        search.pollModule(1);

        EXPECT_TRUE(recorder.polls.empty());
        // The hook would otherwise stay set during the next round's search, still holding this
        // round's change.
        modules.onRequest = nullptr;
    }
}

}  // namespace
}  // namespace qm4200::testing
