// The module search, the polling of a table row and the CSV log, as the
// window and the log show them.
#include "rectifier/module_search.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "present/readings_log.h"
#include "rectifier_view_fixture.h"

namespace qm4200::testing {
namespace {

// Wires a search to the table view and to a CSV log through one listener list, so a test can check
// the window, the log and the requests on the port together.
class ModuleSearchTest : public RectifierViewFixture {
  protected:
    // Builds the console text expected of a search that probed 1 to last: found {3} and last 4
    // give "1 2 *3* 4 " after the heading, then the line end.
    std::string progressLine(const std::set<int>& found, int last) {
        std::string line = "Search for modules... ";
        for (int address = 1; address <= last; ++address) {
            line += found.count(address) ? "*" + std::to_string(address) + "* "
                                         : std::to_string(address) + " ";
        }
        return line + "\r\n";
    }
    // A set drops repeated requests to one address and keeps the rest sorted, so its last element
    // is the highest address probed.
    std::set<int> probedAddresses() {
        std::set<int> addresses;
        for (const Request& r : requests()) addresses.insert(r.address);
        return addresses;
    }
    // An empty row has address 0 in the directory and a dash in each text column, the marker in
    // column 0 included.
    void expectEmptyRowsFrom(int first) {
        for (int row = first; row <= kModuleRows; ++row) {
            EXPECT_EQ(directory.moduleAddress[row], 0) << "row " << row;
            for (int column = 0; column <= kLastTextColumn; ++column) {
                EXPECT_EQ(cell(row, column), "-") << "row " << row << " column " << column;
            }
        }
    }

    // The members declared below are already built when this body runs.
    ModuleSearchTest() {
        listeners.add(view);
        listeners.add(log);
    }

    // The log's notices go through the view to the console, where the tests read them.
    ReadingsLog log{state.logReadings, [this](std::string_view text) { view.tell(text); }};
    ModuleListeners listeners;
    // Declared after listeners because members are initialised in order of declaration and the
    // search is given that list.
    ModuleSearch search{access, state, listeners};
};

TEST_F(ModuleSearchTest, FindsModulesAndFillsTheTable) {
    modules.addIdentity(3, "SERIAL-3");
    modules.addReadings(3);
    modules.addIdentity(6, "SERIAL-6");
    modules.addReadings(6);
    // Address 4 answers, but with garbage, and must count as not found: it appears without stars
    // and gets no row.
    modules.garbled.insert(4);
    // Rows a previous search filled.
    for (int row = 1; row <= kModuleRows; ++row) {
        // The old addresses 51 and up differ from 3 and 6, so a row the search failed to update
        // would show.
        directory.moduleAddress[row] = 50 + row;
        for (int column = 0; column <= kLastTextColumn; ++column) {
            kit.setText(handles.moduleCells[row][column], "old");
        }
    }
    std::string whenProbing5;
    modules.onRequest = [&](const Request& request) {
        // Read as a test's probe, not as a kit call: the exchange is in progress.
        if (request.address == 5) whenProbing5 = kit.record(handles.consoleText).text;
    };

    search.searchModules(false);

    EXPECT_EQ(consoleText(), progressLine({3, 6}, 99));
    // Address 5 is not on the line yet while it is being probed: an address is written once its
    // outcome is known, and the line grows during the search.
    EXPECT_EQ(whenProbing5, "Search for modules... 1 2 *3* 4 ");
    EXPECT_EQ(directory.moduleAddress[1], 3);
    EXPECT_EQ(directory.moduleAddress[2], 6);
    EXPECT_EQ(cell(1, kAddressColumn), "3");
    EXPECT_EQ(cell(1, kSerialColumn), "SERIAL-3");
    EXPECT_EQ(cell(2, kAddressColumn), "6");
    EXPECT_EQ(cell(2, kSerialColumn), "SERIAL-6");
    EXPECT_EQ(cell(1, kMarkerColumn), "old");  // a found row keeps its marker
    expectEmptyRowsFrom(3);
    // The setpoints of the first module, in its own voltage scale.
    EXPECT_EQ(kit.getText(handles.vsetField), "53.500");
    EXPECT_EQ(kit.getText(handles.vcmdField), "53.000");
    EXPECT_EQ(state.linkMode(), LinkMode::Polling);
    // Two modules were found and connected is still 1, so it is a flag and not a count.
    EXPECT_EQ(directory.connected, 1);
}

TEST_F(ModuleSearchTest, SingleStopsAtTheFirstModule) {
    modules.addIdentity(3, "SERIAL-3");
    modules.addIdentity(6, "SERIAL-6");
    search.searchModules(true);

    EXPECT_EQ(consoleText(), progressLine({3}, 3));
    EXPECT_EQ(*probedAddresses().rbegin(), 3);
    EXPECT_EQ(directory.moduleAddress[1], 3);
    expectEmptyRowsFrom(2);
}

TEST_F(ModuleSearchTest, StopsWhenTheTableIsFull) {
    std::set<int> present;
    // One module more than the table has rows, so the search has to stop with a module still
    // unfound.
    for (int address = 1; address <= 11; ++address) {
        modules.addIdentity(address, "S" + std::to_string(address));
        present.insert(address);
    }
    present.erase(11);

    search.searchModules(false);

    EXPECT_EQ(consoleText(), progressLine(present, 10));
    EXPECT_EQ(probedAddresses().count(11), 0u);
    for (int row = 1; row <= kModuleRows; ++row) {
        EXPECT_EQ(directory.moduleAddress[row], row);
        EXPECT_EQ(cell(row, kSerialColumn), "S" + std::to_string(row));
    }
}

TEST_F(ModuleSearchTest, NothingFound) {
    // Nothing connected yet: the link goes to the manager; once connected it stays.
    const std::pair<int, LinkMode> cases[] = {{0, LinkMode::Manager}, {1, LinkMode::Polling}};
    for (const auto& [connected, linkMode] : cases) {
        SCOPED_TRACE(connected);
        // Both cases run on one fixture, so the flag, the link mode and the texts are set afresh.
        // Without that, the Manager mode left by the first case would carry into the second.
        directory.connected = connected;
        state.setLinkMode(LinkMode::Polling);
        kit.setText(handles.consoleText, "");
        // Old setpoints are put in first, so that the empty fields checked below are the search's
        // doing.
        kit.setText(handles.vsetField, "53.500");
        kit.setText(handles.vcmdField, "53.000");

        search.searchModules(false);

        EXPECT_EQ(consoleText(), progressLine({}, 99));
        EXPECT_EQ(state.linkMode(), linkMode);
        EXPECT_EQ(kit.getText(handles.vsetField), "");
        EXPECT_EQ(kit.getText(handles.vcmdField), "");
        expectEmptyRowsFrom(1);
    }
}

// Adds a log file in a temporary directory of its own, a clock the test can move, and module 3
// placed in row 2 without a search.
class ModulePollTest : public ModuleSearchTest {
  protected:
    ModulePollTest() {
        char pattern[] = "/tmp/rectifier-log-XXXXXX";
        const char* created = mkdtemp(pattern);
        // The ASSERT macros return from the function and cannot be used in a constructor, so the
        // failure is recorded and the path is still given a value.
        if (created == nullptr) ADD_FAILURE() << "no temporary directory";
        directoryPath = created != nullptr ? created : pattern;
        logPath = directoryPath / "log.csv";
        log.setPath(logPath);
        // The clock reads the member at each call, so a test moves time by assigning to now
        // between polls.
        search.setClock([this] { return now; });
        modules.addReadings(3);
        access.refresh_scales(3);
        directory.moduleAddress[2] = 3;
        port.clearWrites();
    }
    // Runs after a failed assertion too, so the directory does not stay behind.
    ~ModulePollTest() override { std::filesystem::remove_all(directoryPath); }

    std::vector<std::string> rowReadings(int row) {
        std::vector<std::string> texts;
        for (int column = kFirstReadingColumn; column <= kLastTextColumn; ++column) {
            texts.push_back(cell(row, column));
        }
        return texts;
    }
    // A missing file also reads as empty here, so a test that needs to tell the two apart checks
    // for existence itself.
    std::string logText() {
        std::ifstream file(logPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::filesystem::path directoryPath;
    std::filesystem::path logPath;
    std::int64_t now = 1700000000;
};

TEST_F(ModulePollTest, FillsTheRowsReadings) {
    search.pollModule(2);
    EXPECT_EQ(rowReadings(2),
              (std::vector<std::string>{"2.30", "2.31", "2.29", "53.500", "25.000", "25.500"}));
    std::vector<int> regs;
    for (const Request& r : requests()) regs.push_back(r.reg);
    // Four requests fill six cells, the input registers first and 500 last. The order is part of
    // what is checked.
    EXPECT_EQ(regs, (std::vector<int>{523, 527, 531, 500}));
    EXPECT_FALSE(std::filesystem::exists(logPath));  // Log is not ticked

    modules.registers.erase(3);
    search.pollModule(2);
    EXPECT_EQ(rowReadings(2), std::vector<std::string>(6, "?"));

    // Empty rows and rows outside the table send nothing.
    port.clearWrites();
    // Row 1 lies in the table but has no module, while 0, -1 and kModuleRows + 1 lie outside it
    // and must be turned away before they index anything.
    for (int row : {0, 1, kModuleRows + 1, -1}) search.pollModule(row);
    EXPECT_TRUE(port.writes().empty());
}

TEST_F(ModulePollTest, LogsWhileLogIsTicked) {
    state.logReadings = true;
    search.pollModule(2);
    // This is 2^31, one more than a signed 32-bit integer holds, so the time has to stay 64 bits
    // wide all the way into the file.
    now = 2147483648;  // past 2038
    search.pollModule(2);
    state.logReadings = false;
    search.pollModule(2);

    EXPECT_EQ(logText(),
              "1700000000,3,2.30,2.31,2.29,53.500,25.000,25.500\n"
              "2147483648,3,2.30,2.31,2.29,53.500,25.000,25.500\n");
}

TEST_F(ModulePollTest, AnUnopenableLogIsToldOnceAndTheReadingsStillShow) {
    log.setPath(directoryPath);  // a directory cannot be opened for appending
    state.logReadings = true;
    search.pollModule(2);
    search.pollModule(2);
    EXPECT_EQ(rowReadings(2),
              (std::vector<std::string>{"2.30", "2.31", "2.29", "53.500", "25.000", "25.500"}));
    EXPECT_TRUE(std::filesystem::is_directory(directoryPath));
    // The notice names the last part of the path and not the whole path.
    const std::string name = directoryPath.filename().string();
    EXPECT_EQ(consoleText(), name + ": cannot write (Is a directory); readings are not logged\r\n");
    // Told once, yet every line is counted as lost.
    EXPECT_EQ(log.losses().lines, 2u);
    EXPECT_EQ(log.losses().reason, "Is a directory");
}

TEST_F(ModulePollTest, AFullDiskLosesWholeLinesAndTheConsoleSaysSoOncePerChange) {
    constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
    // The bytes the disk still takes; the write that meets the limit puts what
    // fits into the file and fails as a full disk does.
    std::size_t room = 20;
    // Stands in for the disk. With room 20, a 49-byte line puts 20 bytes into the file, leaves
    // room 0 and fails; the next write takes nothing and fails as well. errno is set last because
    // the real write before it may change it.
    log.setWrite([&room](std::FILE* file, std::string_view bytes) {
        const std::size_t taken = std::min(room, bytes.size());
        if (room != kNoLimit) room -= taken;
        const bool written = writeLogBytes(file, bytes.substr(0, taken));
        if (taken == bytes.size()) return written;
        errno = ENOSPC;
        return false;
    });
    state.logReadings = true;
    const std::string failed =
        "log.csv: cannot write (No space left on device); readings are not logged\r\n";
    const std::string again = "log.csv: logging again\r\n";

    search.pollModule(2);  // a new file takes 20 bytes of the line
    EXPECT_TRUE(std::filesystem::exists(logPath));
    // The 20 bytes did reach the file, so reading nothing back shows that the log removed the
    // broken piece.
    EXPECT_EQ(logText(), "");
    search.pollModule(2);  // nothing more fits
    EXPECT_EQ(consoleText(), failed);

    room = kNoLimit;
    now = 1700000001;
    search.pollModule(2);
    // The second good line brings no second notice, since the console hears of the change and not
    // of each line.
    search.pollModule(2);
    EXPECT_EQ(consoleText(), failed + again);

    // Now 30 of 49 bytes land behind two whole lines. Only that piece may be cut off again, and
    // the two lines must survive.
    room = 30;
    now = 1700000002;
    search.pollModule(2);
    search.pollModule(2);
    room = kNoLimit;
    now = 1700000003;
    search.pollModule(2);

    // Only whole lines, none glued to a part of a lost one.
    const std::string line = ",3,2.30,2.31,2.29,53.500,25.000,25.500\n";
    // No line carries 1700000000 or 1700000002: lost lines are not kept back and written later.
    EXPECT_EQ(logText(), "1700000001" + line + "1700000001" + line + "1700000003" + line);
    EXPECT_EQ(consoleText(), failed + again + failed + again);
    // Lost: the first two lines, and the two of the second stretch.
    EXPECT_EQ(log.losses().lines, 4u);
    // Neither the count nor the reason is reset when logging resumes, so both still describe the
    // last loss.
    EXPECT_EQ(log.losses().reason, "No space left on device");
    // The table does not depend on the log: the readings show although lines were lost.
    EXPECT_EQ(rowReadings(2),
              (std::vector<std::string>{"2.30", "2.31", "2.29", "53.500", "25.000", "25.500"}));
}

TEST_F(ModulePollTest, AFullDeviceIsToldWithTheSystemsReason) {
    // Writes to this Linux device fail with ENOSPC. With a buffered stream the error may come only
    // at the flush, so the log has to notice it there as well.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    log.setPath("/dev/full");
    state.logReadings = true;
    search.pollModule(2);
    search.pollModule(2);
    EXPECT_EQ(consoleText(),
              "full: cannot write (No space left on device); readings are not logged\r\n");
}

// A comma, a double quote, CR or LF puts the field in quotes, and quotes inside are doubled: say
// "hi" becomes "say ""hi""". Blanks, tabs, single quotes and UTF-8 letters do not cause quoting.
TEST(CsvField, QuotesOnlyTheFieldsThatNeedIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"53.500", "53.500"},
        {"?", "?"},
        {"SN 01\t\xC3\xA9'x'", "SN 01\t\xC3\xA9'x'"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"a\rb", "\"a\rb\""},
        {"a\nb", "\"a\nb\""},
        {",\"\r\n", "\",\"\"\r\n\""},
    };
    for (const auto& [text, field] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(csvField(text), field);
    }
}

}  // namespace
}  // namespace qm4200::testing
