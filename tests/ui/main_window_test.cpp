// The window's content on the headless kit: what the builders create, and what
// each handler posts or changes when it is clicked.
#include "ui/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/action_codes.h"
#include "kit/memory/memory_kit.h"
#include "support/fake_serial_port.h"
#include "ui/modules_table.h"
#include "ui/settings_row.h"
#include "ui/tabbed_panel.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using testing::FakeSerialPort;

class MainWindow : public ::testing::Test {
  protected:
    // The body runs after all members are initialised, so the builder gets a complete Ui, and
    // window's initial kNone is replaced by the real handle.
    MainWindow() { window = buildMainWindow(ui); }

    // The record is returned by value: call look again after a click or an append, since a record
    // kept from before is not updated.
    kit::ComponentRecord look(kit::Handle component) const { return kit.record(component); }
    // Rows and columns are used as they are, with no offset. The modules sit in rows 1 to
    // kModuleRows; column 0 is the coloured marker and columns 1 to kLastTextColumn hold the
    // texts.
    kit::Handle cell(int row, int column) const {
        return ui.handles
            .moduleCells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    }
    // The component of the given kind and caption among parent's children.
    kit::Handle child(kit::Handle parent, std::string_view caption) const {
        // Only direct children are searched, by their text, and the first match wins.
        for (const kit::Handle c : kit.record(parent).children) {
            if (kit.record(c).text == caption) return c;
        }
        // Callers assert that the result is not kNone before they look at it, so that a missing
        // component ends the test there.
        return kit::kNone;
    }

    kit::MemoryKit kit;
    SharedState state;
    FakeSerialPort port;
    CapturingConsole console;
    Packages packages;
    SerialPortChoice portChoice{port, state};
    Ui ui{kit, state, portChoice, [this](std::string_view text) { console.write(text); }, packages};
    kit::Handle window = kit::kNone;
};

TEST_F(MainWindow, TitleTabPageAndSettingsRowAsBuilt) {
    EXPECT_EQ(look(window).text, kMainWindowTitle);
    EXPECT_EQ(look(window).font, kit::FontOption::FixedPitch);

    const tab_t& tabs = ui.tabbedPanels.records[0];
    ASSERT_EQ(tabs.count, 3);
    EXPECT_EQ(look(tabs.tabButtons[0]).text, "Data");
    EXPECT_EQ(look(tabs.tabButtons[1]).text, "Trends");
    EXPECT_FALSE(look(tabs.pages[1]).visible);
    // The bus health sits beside them, hidden until its tab is chosen.
    EXPECT_EQ(look(tabs.tabButtons[2]).text, "Health");
    EXPECT_FALSE(look(tabs.pages[2]).visible);
    EXPECT_EQ(look(ui.handles.healthText).parent, tabs.pages[2]);
    EXPECT_EQ(look(tabs.tabButtons[0]).colour, kit::kWhite);
    EXPECT_EQ(look(tabs.tabButtons[0]).border, kit::Border::Flat);
    const kit::Handle page = tabs.pages[0];
    EXPECT_TRUE(look(page).visible);

    const kit::Handle row = child(page, "Settings");
    ASSERT_NE(row, kit::kNone);
    struct Expected {
        kit::Handle component;
        kit::Kind kind;
        std::string caption;
        int column;
        int width;
        kit::Align align;
    };
    const Expected expected[] = {
        {ui.buttons.comPort, kit::Kind::Button, "COM Port", 0, 75, kit::Align::Centre},
        {ui.buttons.search, kit::Kind::Button, "Search", 1, 75, kit::Align::Right},
        {ui.handles.singleCheck, kit::Kind::CheckButton, "Single", 2, 80, kit::Align::Left},
        {ui.buttons.clearWindow, kit::Kind::Button, "Clear Window", 3, 100, kit::Align::Left},
        {ui.handles.logCheck, kit::Kind::CheckButton, "Log", 4, 40, kit::Align::Centre},
        {ui.buttons.vset, kit::Kind::Button, "Vset", 5, 75, kit::Align::Right},
        {ui.handles.vsetField, kit::Kind::Edit, "", 6, 150, kit::Align::Left},
        {ui.buttons.vcmd, kit::Kind::Button, "Vcmd", 7, 75, kit::Align::Right},
        {ui.handles.vcmdField, kit::Kind::Edit, "", 8, 150, kit::Align::Left},
    };
    for (const Expected& e : expected) {
        const kit::ComponentRecord r = look(e.component);
        SCOPED_TRACE(e.caption + " in column " + std::to_string(e.column));
        EXPECT_EQ(r.parent, row);
        EXPECT_EQ(r.kind, e.kind);
        EXPECT_EQ(r.text, e.caption);
        EXPECT_EQ(r.column, e.column);
        EXPECT_EQ(r.row, 0);
        EXPECT_EQ(r.width, e.width);
        EXPECT_EQ(r.align, e.align);
        EXPECT_EQ(r.value, 0);
    }
    for (const kit::Handle field : {ui.handles.vsetField, ui.handles.vcmdField}) {
        EXPECT_EQ(look(field).height, kit::kOneTextLine);
        EXPECT_EQ(look(field).colour, kSetpointFieldColour);
        // One line that Enter never adds to: what it holds is what it shows.
        EXPECT_EQ(look(field).style & kit::kMultiLine, 0u);
    }

    const kit::ComponentRecord consoleLook = look(ui.handles.consoleText);
    EXPECT_EQ(consoleLook.parent, page);
    EXPECT_EQ(consoleLook.column, 0);
    EXPECT_EQ(consoleLook.row, 2);
    EXPECT_EQ(consoleLook.height, 200);
    EXPECT_EQ(consoleLook.align, kit::Align::Fill);
    EXPECT_EQ(consoleLook.colour, kit::kWhite);
    EXPECT_EQ(consoleLook.text, "");
    // Rows 3 and 4 stay empty; the upgrade panel sits in (0, 5).
    for (const kit::Handle c : look(page).children) {
        EXPECT_TRUE(look(c).row <= 2 || look(c).row == 5) << look(c).text;
    }
    const kit::Handle upgradePanel = child(page, "Data");
    ASSERT_NE(upgradePanel, kit::kNone);
    EXPECT_EQ(look(upgradePanel).kind, kit::Kind::Panel);
    EXPECT_EQ(look(upgradePanel).column, 0);
    EXPECT_EQ(look(upgradePanel).row, 5);
}

TEST_F(MainWindow, ModulesTableHeaderCellsAndMarkers) {
    // The table is reached as the parent of one of its cells.
    const kit::Handle table = look(cell(1, 1)).parent;
    EXPECT_EQ(look(table).text, "Modules");
    EXPECT_EQ(look(table).row, 1);

    const char* headers[] = {"",     "Address", "Serial", "VinA",   "VinB",
                             "VinC", "Vout",    "Iout",   "MaxTemp"};
    const int widths[] = {15, 65, 150, 50, 50, 50, 50, 50, 65};
    std::vector<kit::ComponentRecord> header(9);
    // The children include the cells of the module rows too, so only those in row 0 are kept, each
    // stored under its column. A header cell that was never built leaves a default record behind,
    // which then fails the comparison below; a column beyond 8 makes at() throw.
    for (const kit::Handle c : look(table).children) {
        const kit::ComponentRecord r = look(c);
        if (r.row == 0) header.at(static_cast<std::size_t>(r.column)) = r;
    }
    for (std::size_t column = 0; column < 9; ++column) {
        EXPECT_EQ(header[column].text, headers[column]);
        EXPECT_EQ(header[column].font, kit::FontOption::Bold);
        EXPECT_EQ(header[column].width, widths[column]);
    }
    EXPECT_EQ(header[0].colour, kit::kInheritColour) << "the header's first cell has no marker";

    // The lowest byte of a colour is red. 0x007DFA therefore has red 0xFA, green 0x7D and no blue,
    // which gives orange. Rows 1, 4 and 10 are samples from the three colours.
    EXPECT_EQ(look(cell(1, 0)).colour, 0x0000FAu);   // red
    EXPECT_EQ(look(cell(4, 0)).colour, 0x007DFAu);   // orange
    EXPECT_EQ(look(cell(10, 0)).colour, 0x000000u);  // black
    // Row 0 is the header, so the module rows start at 1.
    for (int row = 1; row <= kModuleRows; ++row) {
        EXPECT_EQ(look(cell(row, 0)).text, "");
        for (int column = 1; column <= kLastTextColumn; ++column) {
            const kit::ComponentRecord r = look(cell(row, column));
            EXPECT_EQ(r.text, "-");
            // Compared whole, unlike the setpoint fields' style: a cell may have these bits and no
            // others.
            EXPECT_EQ(r.style, kit::kReadOnly | kit::kTextCentred);
            EXPECT_EQ(r.height, kit::kOneTextLine);
            EXPECT_EQ(r.colour, kit::kInheritColour);
        }
        // The buttons are indexed by the same row number as the cells, and stand in column 9, just
        // after the nine header columns 0 to 8.
        const kit::ComponentRecord actions = look(ui.actionsButtons[static_cast<std::size_t>(row)]);
        EXPECT_EQ(actions.text, "Actions");
        EXPECT_EQ(actions.column, 9);
        EXPECT_EQ(actions.row, row);
        EXPECT_EQ(actions.width, 75);
    }
}

// Each request carries what the user chose when it was made: the search its
// "Single" tick, a setpoint its field's text.
TEST_F(MainWindow, SettingsButtonsPostTheirActionOnReleaseOnly) {
    struct Case {
        kit::Handle button;
        Request request;
    };
    // All the inputs are set before the first button is used, so each request also shows what it
    // must leave out: the search has an empty text although both fields are filled, and the
    // setpoints do not carry the tick although the box is ticked.
    kit.click(ui.handles.singleCheck);
    kit.setText(ui.handles.vsetField, "53.5");
    kit.setText(ui.handles.vcmdField, "52 V");
    for (const Case& c : {Case{ui.buttons.search, Request{kActionSearch, kNoAddress, "", true}},
                          Case{ui.buttons.vset, Request{kActionVset, kNoAddress, "53.5"}},
                          Case{ui.buttons.vcmd, Request{kActionVcmd, kNoAddress, "52 V"}}}) {
        SCOPED_TRACE(look(c.button).text);
        kit.pressMouse(c.button);
        EXPECT_EQ(look(c.button).border, kit::Border::Sunken);
        EXPECT_TRUE(state.pending.empty()) << "nothing happens on the press";
        EXPECT_EQ(kit.releaseMouse(c.button), 1);
        EXPECT_EQ(look(c.button).border, kit::Border::Raised);
        // Taking the request also empties the slot, which the check after the second press depends
        // on.
        EXPECT_EQ(state.pending.take(), c.request);

        // Pressed, then released over another button: nothing runs, and the
        // button does not stay sunken.
        kit.pressMouse(c.button);
        // The release lands on a button that was not pressed itself, so its handler must not run
        // either.
        kit.releaseMouse(ui.buttons.clearWindow);
        EXPECT_TRUE(state.pending.empty());
        EXPECT_EQ(look(c.button).border, kit::Border::Raised);
    }
}

// What a setpoint field shows is what its button sends, whatever keys the
// user pressed in it and whatever a search wrote into it: Enter never adds a
// line that would hide the number.
TEST_F(MainWindow, ASetpointButtonSendsTheNumberItsFieldShows) {
    using Key = kit::MemoryKit::TypedKey;
    struct Case {
        const char* what;
        std::function<void(kit::Handle field)> keys;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"typed, then Enter",
         [&](kit::Handle) {
             kit.typeText("52");
             kit.pressKey(Key::Enter);
         },
         "52"},
        {"a search's fill after typing and Enter",
         [&](kit::Handle field) {
             kit.typeText("52");
             kit.pressKey(Key::Enter);
             kit.setText(field, "53.500");
         },
         "53.500"},
        {"a fill, then Backspace and a digit",
         [&](kit::Handle field) {
             kit.setText(field, "53.500");
             kit.focus(field);
             kit.pressKey(Key::Backspace);
             kit.typeText("9");
         },
         "53.509"},
        {"a fill, then select all and a new number",
         [&](kit::Handle field) {
             kit.setText(field, "53.500");
             kit.focus(field);
             kit.pressKey(Key::SelectAll);
             kit.typeText("48");
         },
         "48"},
        {"a pasted number with its line end", [&](kit::Handle) { kit.paste("49.5\r\n"); }, "49.5"},
    };
    for (const auto& [button, field, code] :
         {std::tuple{ui.buttons.vset, ui.handles.vsetField, kActionVset},
          std::tuple{ui.buttons.vcmd, ui.handles.vcmdField, kActionVcmd}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            kit.setText(field, "");
            kit.focus(field);
            c.keys(field);
            EXPECT_EQ(look(field).text, c.shown);
            kit.click(button);
            EXPECT_EQ(state.pending.take(), (Request{code, kNoAddress, c.shown}));
        }
    }
}

// F5 searches as the "Search" button does, with the "Single" tick, wherever
// the focus is; Tab goes round the controls and never stops on a reading.
TEST_F(MainWindow, TheKeyboardSearchesAndTabsThroughTheControlsOnly) {
    kit.click(ui.handles.singleCheck);
    kit.focus(ui.handles.vcmdField);
    kit.pressShortcut(kit::Key::F5);
    EXPECT_EQ(state.pending.take(), (Request{kActionSearch, kNoAddress, "", true}));
    EXPECT_EQ(kit.focused(), ui.handles.vcmdField);

    std::vector<kit::Handle> visited;
    kit.focus(ui.buttons.comPort);
    for (;;) {
        kit.pressKey(kit::MemoryKit::TypedKey::Tab);
        if (kit.focused() == ui.buttons.comPort) break;
        visited.push_back(kit.focused());
        ASSERT_LT(visited.size(), 200u) << "Tab never came back";
    }
    for (const kit::Handle h : visited) {
        const kit::ComponentRecord r = look(h);
        EXPECT_TRUE(r.kind != kit::Kind::Edit || (r.style & kit::kReadOnly) == 0 ||
                    (r.style & kit::kMultiLine) != 0)
            << "Tab stopped on the reading " << h << " \"" << r.text << "\"";
    }
    // The settings row in its order, then on to the table's "Actions" buttons.
    ASSERT_GE(visited.size(), 9u);
    EXPECT_EQ(visited[0], ui.buttons.search);
    EXPECT_EQ(visited[1], ui.handles.singleCheck);
    EXPECT_EQ(visited[5], ui.handles.vsetField);
    const auto has = [&](kit::Handle h) {
        return std::find(visited.begin(), visited.end(), h) != visited.end();
    };
    EXPECT_TRUE(has(ui.actionsButtons[1]));
    EXPECT_TRUE(has(ui.upgradeButtons.upgrade));
    EXPECT_TRUE(has(ui.handles.consoleText));
}

// Every control of the settings row, the table's "Actions" buttons, the
// upgrade panel and the tabs has a name and a tip.
TEST_F(MainWindow, EveryControlHasANameAndATip) {
    std::vector<kit::Handle> controls = {
        ui.buttons.comPort,        ui.buttons.search,        ui.handles.singleCheck,
        ui.buttons.clearWindow,    ui.handles.logCheck,      ui.buttons.vset,
        ui.handles.vsetField,      ui.buttons.vcmd,          ui.handles.vcmdField,
        ui.upgradeButtons.file,    ui.upgradeButtons.target, ui.handles.moduleField,
        ui.upgradeButtons.upgrade, ui.handles.fastLinkCheck};
    for (std::size_t row = 1; row < ui.actionsButtons.size(); ++row) {
        controls.push_back(ui.actionsButtons[row]);
    }
    const tab_t& tabs = ui.tabbedPanels.records[0];
    for (int k = 0; k < tabs.count; ++k)
        controls.push_back(tabs.tabButtons[static_cast<std::size_t>(k)]);
    for (const kit::Handle h : controls) {
        SCOPED_TRACE(look(h).text);
        ASSERT_NE(h, kit::kNone);
        EXPECT_FALSE(look(h).helpName.empty());
        EXPECT_FALSE(look(h).helpTip.empty());
    }
    EXPECT_EQ(look(ui.actionsButtons[3]).helpName, "Actions, row 3");
    EXPECT_EQ(look(ui.buttons.search).helpTip,
              "Searches the bus for modules and fills the table (F5)");
}

TEST_F(MainWindow, ClearWindowEmptiesTheConsoleAndLaterAppendsStartAfresh) {
    appendToConsole(ui, "Search for modules... 1 2 \r\n");
    kit.click(ui.buttons.clearWindow);
    EXPECT_EQ(kit.getText(ui.handles.consoleText), "");
    // If the append worked from a remembered text or position, the cleared "1 2" would come back
    // here.
    appendToConsole(ui, "3 ");
    EXPECT_EQ(kit.getText(ui.handles.consoleText), "3 ");
}

TEST_F(MainWindow, CheckBoxesToggleOnAClick) {
    // Two clicks bring each box back to where it began, so the second box starts from the same
    // state as the first.
    for (const kit::Handle box : {ui.handles.singleCheck, ui.handles.logCheck}) {
        SCOPED_TRACE(look(box).text);
        kit.click(box);
        EXPECT_EQ(kit.getValue(box), 1);
        kit.click(box);
        EXPECT_EQ(kit.getValue(box), 0);
    }
}

// Ticking "Log" names the file the readings will go to, with its whole path:
// the window may have been started anywhere. Unticking says nothing. The
// polls see the tick from the shared state, never from the box.
TEST_F(MainWindow, TickingLogNamesTheLogFileWithItsAbsolutePath) {
    kit.click(ui.handles.logCheck);
    EXPECT_TRUE(state.logReadings);
    // The expected path is built from the current directory at run time, so the test passes
    // wherever it is started.
    const std::string expected = "logging readings to " +
                                 (std::filesystem::current_path() / "qm4200-log.csv").string() +
                                 "\r\n";
    EXPECT_EQ(kit.getText(ui.handles.consoleText), expected);
    // Cuts the path out of the message: "logging readings to " is 20 characters long and the
    // closing line break 2, so the path's length is the whole size minus 22.
    EXPECT_TRUE(std::filesystem::path(expected.substr(20, expected.size() - 22)).is_absolute());

    kit.click(ui.handles.logCheck);
    // The text still holds the one line from the first click, so unticking added nothing.
    EXPECT_EQ(kit.getText(ui.handles.consoleText), expected);
    EXPECT_FALSE(state.logReadings);
}

TEST_F(MainWindow, ActionsMenuPostsTheRowsAddressWithTheChosenCode) {
    // Only rows 1 and 2 get a module. Row 3 is left as it was and serves as the empty row further
    // down.
    state.directory.moduleAddress[1] = 5;
    state.directory.moduleAddress[2] = 17;

    // An answer is the zero-based position in the menu: 4 picks the fifth entry, "restart".
    kit.scriptPopupAnswers({4});  // "restart"
    EXPECT_EQ(kit.click(ui.actionsButtons[1]), 1);
    EXPECT_EQ(state.pending.take(), (Request{kActionRestart, 5}));
    ASSERT_EQ(kit.shownPopups().size(), 1u);
    EXPECT_EQ(kit.shownPopups()[0],
              (std::vector<std::string>{"details", "status", "upgrade", "lamp test", "restart",
                                        "enter standby", "exit standby"}));

    // Two choices before the worker takes the first: the later one stays.
    kit.scriptPopupAnswers({0, 1});
    // The first click chooses "details" for address 5 and the second "status" for address 17. The
    // pending slot holds a single request, so only {kActionStatus, 17} is left to take.
    kit.click(ui.actionsButtons[1]);
    kit.click(ui.actionsButtons[2]);
    EXPECT_EQ(state.pending.take(), (Request{kActionStatus, 17}));

    // A dismissed menu posts nothing; an empty row shows no menu at all, and
    // the console says why.
    kit.scriptPopupAnswers({-1});
    kit.click(ui.actionsButtons[2]);
    EXPECT_EQ(kit.getText(ui.handles.consoleText), "");
    kit.click(ui.actionsButtons[3]);
    EXPECT_TRUE(state.pending.empty());
    // One menu for the restart, two for the pair of choices and one dismissed make four; the click
    // on the empty row added none.
    EXPECT_EQ(kit.shownPopups().size(), 4u);
    EXPECT_EQ(kit.getText(ui.handles.consoleText), "Actions: no module in this row\r\n");
}

// The module leaves the row (a search) while its menu is open: the choice
// posts nothing, and the console says why.
TEST_F(MainWindow, ActionsMenuOfARowEmptiedMeanwhilePostsNothing) {
    state.directory.moduleAddress[1] = 5;
    kit.setPopupResponder([this](kit::Handle, const std::vector<std::string>&) {
        // The responder runs while the menu is open, after the handler has found a module in the
        // row. The handler must therefore look at the address again once the menu returns; an
        // address kept from before would post a lamp test to 5.
        state.directory.moduleAddress[1] = 0;
        return 3;  // "lamp test"
    });
    kit.click(ui.actionsButtons[1]);
    EXPECT_TRUE(state.pending.empty());
    EXPECT_EQ(kit.getText(ui.handles.consoleText), "Actions: no module in this row\r\n");
}

TEST_F(MainWindow, PortMenuNotConnectedStopsTheBusWorkAndWakesAWaitingWorker) {
    // Connected and in manager mode to begin with, so that both values have to change for the
    // checks below to pass.
    state.directory.connected = 1;
    state.setLinkMode(LinkMode::Manager);
    // A worker with nothing to do in manager mode waits for a change.
    auto waited =
        std::async(std::launch::async, [this] { state.waitForRequest(LinkMode::Manager); });

    // Entry 0 is "not connected"; the listed ports come after it.
    kit.scriptPopupAnswers({0});
    EXPECT_EQ(kit.click(ui.buttons.comPort), 1);

    // The thread may reach its wait before or after the click, and the changed link mode must let
    // it return in both cases. The future of std::async also joins the thread when it is
    // destroyed, so the lambda is done with state before the fixture goes.
    EXPECT_EQ(waited.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(state.linkMode(), LinkMode::Idle);
    EXPECT_EQ(state.directory.connected.load(), 0);
    // The port is closed and nothing is opened in its place.
    EXPECT_EQ(port.portChanges(), (std::vector<std::string>{"close"}));
    EXPECT_EQ(look(ui.buttons.comPort).text, "not connected");
}

TEST_F(MainWindow, PortMenuOpensTheChosenPortAndLeavesTheLinkModeAlone) {
    const std::string adapterText = "ttyUSB0  usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::string adapterPath =
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    port.setListedPorts({{0, "ttyS0", "/dev/ttyS0"}, {0, adapterText, adapterPath, "ttyUSB0"}});
    state.directory.connected = 1;
    state.setLinkMode(LinkMode::Polling);

    kit.scriptPopupAnswers({2});
    kit.click(ui.buttons.comPort);

    // The menu tells the adapters apart; the button has the device's name.
    EXPECT_EQ(kit.shownPopups().back(),
              (std::vector<std::string>{"not connected", "ttyS0", adapterText}));
    EXPECT_EQ(port.portChanges(), (std::vector<std::string>{"close", "open " + adapterPath}));
    EXPECT_EQ(look(ui.buttons.comPort).text, "ttyUSB0");
    EXPECT_EQ(state.linkMode(), LinkMode::Polling);
    EXPECT_EQ(state.directory.connected.load(), 1);
    EXPECT_EQ(kit.getText(ui.handles.consoleText), "");

    // A port that cannot be opened says so in the window's console too, with
    // the system's words for the number on the next line.
    // (Wine words Windows' "Access is denied." its own way.)
#ifdef _WIN32
    port.setOpenError(5);
    const std::vector<std::string> refusals = {
        "Error opening comport /dev/ttyS0 err=5\r\nAccess is denied.\r\n",
        "Error opening comport /dev/ttyS0 err=5\r\nAccess denied.\r\n"};
#else
    port.setOpenError(13);
    const std::vector<std::string> refusals = {
        "Error opening comport /dev/ttyS0 err=13\r\nPermission denied\r\n"};
#endif
    kit.scriptPopupAnswers({1});
    kit.click(ui.buttons.comPort);
    EXPECT_THAT(kit.getText(ui.handles.consoleText), ::testing::AnyOfArray(refusals));
    EXPECT_EQ(look(ui.buttons.comPort).text, "ttyS0");

    // Dismissed: the port, the caption and the state stay as they were.
    const auto changes = port.portChanges().size();
    kit.scriptPopupAnswers({-1});
    kit.click(ui.buttons.comPort);
    EXPECT_EQ(port.portChanges().size(), changes);
    EXPECT_EQ(look(ui.buttons.comPort).text, "ttyS0");
    EXPECT_EQ(state.linkMode(), LinkMode::Polling);
}

// What the port menu says and does around "not connected": the close of an
// open port is told once as "port closed"; the port the table's modules were
// polled on, chosen again, polls them again; any other port opened with
// modules in the table that nothing polls asks for a search.
TEST_F(MainWindow, PortMenuSaysPortClosedAndPollsTheTableAgainOnlyOnItsOwnPort) {
    port.setListedPorts({{0, "ttyS0", "/dev/ttyS0"}, {0, "ttyUSB0", "/dev/ttyUSB0"}});
    const std::string closed = "port closed\r\n";
    const std::string resumed = "polling the table's modules again on ttyS0\r\n";
    const auto searchNeeded = [](const std::string& port) {
        return "the table's modules are not polled on " + port +
               ": press Search to find its modules\r\n";
    };
    // The menu's entries: 0 "not connected", 1 ttyS0, 2 ttyUSB0.
    struct Case {
        const char* what;
        bool modules;              // a module in the table
        LinkMode modeThen;         // the link mode when "not connected" is chosen
        std::vector<int> choices;  // after ttyS0 is open
        std::string console;
        LinkMode modeAfter;
    };
    const Case cases[] = {
        {"polling, closed, the same port again: polled again",
         true,
         LinkMode::Polling,
         {0, 1},
         closed + resumed,
         LinkMode::Polling},
        {"polling, closed, another port: a search first",
         true,
         LinkMode::Polling,
         {0, 2},
         closed + searchNeeded("ttyUSB0"),
         LinkMode::Idle},
        {"closed twice: said once",
         true,
         LinkMode::Polling,
         {0, 0, 1},
         closed + resumed,
         LinkMode::Polling},
        {"the bus was with the manager: not handed back, a search first",
         true,
         LinkMode::Manager,
         {0, 1},
         closed + searchNeeded("ttyS0"),
         LinkMode::Idle},
        {"an empty table: nothing to poll, nothing to say but the close",
         false,
         LinkMode::Polling,
         {0, 1},
         closed,
         LinkMode::Idle},
        {"a port changed while polling: polling goes on there, nothing said",
         true,
         LinkMode::Polling,
         {2},
         "",
         LinkMode::Polling},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit.scriptPopupAnswers({1});
        kit.click(ui.buttons.comPort);
        state.directory.moduleAddress[1] = c.modules ? 3 : 0;
        state.directory.connected = 1;
        state.setLinkMode(c.modeThen);
        kit.setText(ui.handles.consoleText, "");

        for (const int choice : c.choices) {
            kit.scriptPopupAnswers({choice});
            kit.click(ui.buttons.comPort);
        }

        EXPECT_EQ(kit.getText(ui.handles.consoleText), c.console);
        EXPECT_EQ(state.linkMode(), c.modeAfter);
        EXPECT_EQ(state.directory.moduleAddress[1].load(), c.modules ? 3 : 0)
            << "the table is left as it is";
    }
}

TEST_F(MainWindow, TabbedPanelLimitsAndTabSwitching) {
    const tab_t* data = &ui.tabbedPanels.records[0];
    // Clicking the tab that is already selected must not hide its page or change its look.
    kit.click(data->tabButtons[0]);
    EXPECT_EQ(look(data->tabButtons[0]).colour, kit::kWhite);
    EXPECT_EQ(look(data->tabButtons[0]).border, kit::Border::Flat);
    EXPECT_TRUE(look(data->pages[0]).visible);

    // The window's own panel takes the first record, so this one takes the second and the next
    // call finds none free. It returns null and reports on the program's console, not in the
    // window's text.
    tab_t* second = newTabbedPanel(ui, window, 0, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(newTabbedPanel(ui, window, 0, 2), nullptr);
    EXPECT_EQ(console.text(), "increase MAX_TABBED_PANELS\n");
    console.clear();

    std::vector<kit::Handle> pages;
    // Fills the panel exactly to its limit, so that the next addTab is the first to be refused.
    for (int k = 0; k < MAX_TABS; ++k) pages.push_back(addTab(ui, second, "t" + std::to_string(k)));
    EXPECT_EQ(addTab(ui, second, "one too many"), kit::kNone);
    EXPECT_EQ(addTab(ui, nullptr, "x"), kit::kNone);
    EXPECT_EQ(console.text(), "need to expand MAX_TABS\ncannot add a tab to a null tabbed panel\n");
    // The first tab added is shown at once; those added later start hidden, with the sunken,
    // shadowed button of a tab that is not selected.
    EXPECT_TRUE(look(pages[0]).visible);
    EXPECT_FALSE(look(pages[1]).visible);
    EXPECT_EQ(look(second->tabButtons[1]).colour, kit::kButtonShadow);
    EXPECT_EQ(look(second->tabButtons[1]).border, kit::Border::Sunken);

    kit.click(second->tabButtons[3]);
    EXPECT_EQ(second->selected, 3);
    // Goes through all the tabs, not just the two involved, to show that exactly one page is
    // visible after the switch.
    for (int k = 0; k < MAX_TABS; ++k) {
        const auto i = static_cast<std::size_t>(k);
        EXPECT_EQ(look(pages[i]).visible, k == 3) << k;
        EXPECT_EQ(look(second->tabButtons[i]).colour, k == 3 ? kit::kWhite : kit::kButtonShadow);
    }
    console.clear();
    // The handler is called directly, because a click on a real tab button would not pass it a
    // null panel.
    EXPECT_EQ(tabPanelCB(ui, nullptr, second->tabButtons[0], kit::kLeftButtonUp), 0);
    EXPECT_EQ(console.text(), "tabPanelCB gets null tab_t\n");
}

}  // namespace
}  // namespace qm4200
