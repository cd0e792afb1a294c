// The command-line tool's summary from values: the table's lines are the very
// texts the window's table shows after the same search and poll events, and
// the panel's listing and flags are the ones its events last gave.
#include "app/cli_summary.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/memory/memory_kit.h"
#include "present/table_texts.h"
#include "support/fake_serial_port.h"
#include "ui/main_window.h"
#include "ui/module_view.h"

namespace qm4200 {
namespace {

using testing::FakeSerialPort;

// Builds one poll of a module. Only the row, the address and vout with its scale vary, so two
// calls differ in nothing else the table could show.
PolledReadings poll(int row, int address, std::optional<std::int32_t> vout, float scale = 100) {
    PolledReadings readings;
    readings.row = row;
    readings.address = address;
    readings.readAt = 1'700'000'000;
    // The second input has no value, and neither has maxTemp below, so every poll in the test also
    // covers readings that are missing beside ones that are there.
    readings.inputs = {Reading{23050, 100}, Reading{std::nullopt, 100},
                       Reading{1, 200},     Reading{3, 200},
                       Reading{4, 200},     Reading{5, 200}};
    // The cases at the edge come in here: std::nullopt for a poll without an answer, and scale 0
    // for a value that has no scale to go with it.
    readings.vout = {vout, scale};
    readings.iout = {250, 10};
    readings.maxTemp = {std::nullopt, 10};
    return readings;
}

ModuleIdentity serial(std::string text) {
    ModuleIdentity identity;
    identity.serial = std::move(text);
    return identity;
}

// Holds the window and the plain table side by side and sends both the same events through told,
// so the texts of one can be checked against the other's.
class SummaryOfTheTable : public ::testing::Test {
  protected:
    SummaryOfTheTable() {
        buildMainWindow(ui);
        told.add(table);
        told.add(view);
    }

    // Row's line as the tool used to print it: read from the cells.
    std::string cellLine(int row) {
        // Rows count from 1 and index moduleCells as they are, with no 1 taken off.
        const auto& cells = ui.handles.moduleCells[static_cast<std::size_t>(row)];
        std::vector<std::string> texts;
        for (int column = kAddressColumn; column <= kLastTextColumn; ++column) {
            texts.push_back(kit.getText(cells[static_cast<std::size_t>(column)]));
        }
        return tableLine(row, texts);
    }
    // Judged by the window's address cell, where "-" marks an empty row, and not by the table
    // under test, which would then vouch for itself.
    bool rowShown(int row) {
        const auto& cells = ui.handles.moduleCells[static_cast<std::size_t>(row)];
        return kit.getText(cells[kAddressColumn]) != "-";
    }
    // The table's lines as the tool used to print them.
    std::string linesFromTheCells() {
        std::string text = "--- table\n";
        text += kTableHeader;
        for (int row = 1; row <= kModuleRows; ++row) {
            if (rowShown(row)) text += cellLine(row);
        }
        return text;
    }

    // The order matters: members are constructed as declared, and portChoice, ui and view are each
    // given members that stand above them.
    kit::MemoryKit kit;
    SharedState state;
    FakeSerialPort port;
    Packages packages;
    SerialPortChoice portChoice{port, state};
    Ui ui{kit, state, portChoice, [](std::string_view) {}, packages};
    ModuleTable table;
    ModuleView view{kit, ui.handles};
    ModuleListeners told;
};

TEST_F(SummaryOfTheTable, IsWhatTheWindowsTableShowsAfterEveryEvent) {
    // The events build on each other and must stay in this order. For example, row 1 is found
    // again at address 9 after address 7 was polled there, so old readings are at hand when the
    // module changes.
    const std::vector<std::pair<const char*, std::function<void()>>> events = {
        {"a module found", [&] { told.moduleFound(1, 7, serial("SN-7")); }},
        {"its poll", [&] { told.readingsPolled(poll(1, 7, 4820)); }},
        {"a second, with a comma in its serial",
         [&] { told.moduleFound(2, 5, serial("A,\"B\"")); }},
        {"a poll without a scale", [&] { told.readingsPolled(poll(2, 5, 4800, 0)); }},
        {"another search starts", [&] { told.searchStarted(); }},
        {"another module in row 1: the cells keep the readings",
         [&] { told.moduleFound(1, 9, serial("SN-9")); }},
        {"the same module found again", [&] { told.moduleFound(2, 5, serial("A,\"B\"")); }},
        {"a silent poll", [&] { told.readingsPolled(poll(1, 9, std::nullopt)); }},
        {"row 2 emptied", [&] { told.rowEmptied(2); }},
        {"a module in row 10", [&] { told.moduleFound(10, 247, serial("")); }},
        {"its poll", [&] { told.readingsPolled(poll(10, 247, 1, 3)); }},
        {"row 1 emptied", [&] { told.rowEmptied(1); }},
    };
    EXPECT_EQ(tableSummary(table), linesFromTheCells()) << "before any search";
    for (const auto& [what, event] : events) {
        SCOPED_TRACE(what);
        event();
        EXPECT_EQ(tableSummary(table), linesFromTheCells());
        // The watch's line of a row with a module.
        for (int row = 1; row <= kModuleRows; ++row) {
            // An empty row is skipped here, so rowLine is checked only for rows that hold a
            // module.
            if (!rowShown(row)) continue;
            EXPECT_EQ(rowLine(table, row), cellLine(row)) << row;
        }
    }
}

// A listener that only counts what reaches it.
class Counted final : public UpgradeListener {
  public:
    // Keeps a copy of the text, since a string_view does not own what it points to.
    void listingChanged(std::string_view first) override { listings.emplace_back(first); }
    void activity(const UpgradeActivity&) override {}
    void flagsRead(const StatusFlags&) override { ++flags; }
    void resultReported(const StepResult&) override {}
    void stepRefused(const StepResult&) override {}
    void orderDropped() override {}
    std::vector<std::string> listings;
    int flags = 0;
};

TEST(UpgradeShown, KeepsTheLastListingAndFlagsAndHandsEveryEventOn) {
    // Declared before shown, which hands events on to it, and so destroyed after it.
    Counted next;
    UpgradeShown shown(next);
    EXPECT_FALSE(shown.managerListed()) << "nothing listed before the first discovery";
    EXPECT_EQ(flagsLine(shown.flags()),
              "flags=in-boot:0,manager:0,erased:0,bad-addr:0,bad-crc:0\n");

    shown.listingChanged("01:QM4200-MGR-1");
    EXPECT_TRUE(shown.managerListed());
    // The values stand in the printed order: true, true, false, false, true gives 1, 1, 0, 0, 1.
    shown.flagsRead(StatusFlags{true, true, false, false, true});
    EXPECT_EQ(flagsLine(shown.flags()),
              "flags=in-boot:1,manager:1,erased:0,bad-addr:0,bad-crc:1\n");
    // Each flag is the opposite of the one before, so a flag left over or merged from the first
    // reading would show.
    shown.flagsRead(StatusFlags{false, false, true, true, false});
    EXPECT_EQ(flagsLine(shown.flags()),
              "flags=in-boot:0,manager:0,erased:1,bad-addr:1,bad-crc:0\n");
    shown.listingChanged({});
    EXPECT_FALSE(shown.managerListed()) << "the listing emptied: the manager is gone";

    // The emptied listing is passed on too, as an empty text, and not swallowed.
    EXPECT_EQ(next.listings, (std::vector<std::string>{"01:QM4200-MGR-1", ""}));
    EXPECT_EQ(next.flags, 2);
}

}  // namespace
}  // namespace qm4200
