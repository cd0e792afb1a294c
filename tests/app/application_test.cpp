// The program's parts wired together on the headless kit: refusals reach the
// window's console, actions refuse addresses that are not a module's, a close
// during a search ends the worker at once, and readings that are no longer
// refreshed show grey in the table, and the Health tab counts the polls'
// transactions.
#include "app/application.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/action_codes.h"
#include "kit/memory/memory_kit.h"
#include "manager/manager_commands.h"
#include "support/fake_serial_port.h"
#include "support/frames.h"
#include "ui/stale_readings.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Bytes;
using testing::FakeSerialPort;
using testing::withCrc;

TEST(Application, RefusalsShowInTheWindowsConsoleAndOnTheProcessConsole) {
    kit::MemoryKit kit;
    FakeSerialPort port;
    CapturingConsole console;
    Application app(kit, port, console, parseUpgradePassword(nullptr));
    app.buildWindow();

    app.state.post(kActionUpgradeMode, 3);
    app.worker.runPendingAction();
    // A setpoint with no voltage scale known: every module would go to 0 V.
    app.state.directory.moduleAddress[1] = 3;
    kit.setText(app.handles.vsetField, "48");
    kit.click(app.ui.buttons.vset);
    app.worker.runPendingAction();

    // A text that is not wholly a number, with the scale known.
    app.access.voltageScale = 100;
    kit.setText(app.handles.vcmdField, "53,7");
    kit.click(app.ui.buttons.vcmd);
    app.worker.runPendingAction();

    const std::string window = kit.getText(app.handles.consoleText);
    const std::string refusedUpgrade =
        "upgrade request not sent: the setting QM4200_UPGRADE_PASSWORD is not set\r\n";
    const std::string refusedVset =
        "Vset not written: the voltage scale of the modules is 0 (search again)\r\n";
    const std::string refusedVcmd = "Vcmd not written: 53,7 is not a number\r\n";
    EXPECT_EQ(window, refusedUpgrade + refusedVset + refusedVcmd);
    EXPECT_NE(console.text().find(refusedUpgrade), std::string::npos);
    EXPECT_NE(console.text().find(refusedVset), std::string::npos);
    EXPECT_NE(console.text().find(refusedVcmd), std::string::npos);
}

// The window's "fast link" tick reaches the Modbus master and the manager
// link: ticked, a reply ends with its last byte instead of 50 ms of silence
// (on the port's virtual clock; the fixed wait goes through the program's own).
TEST(Application, TheFastLinkTickReachesTheBusWork) {
    kit::MemoryKit kit;
    FakeSerialPort port;
    CapturingConsole console;
    Application app(kit, port, console, parseUpgradePassword(nullptr));
    app.buildWindow();
    port.open_comport("/dev/fake");
    const auto readCost = [&] {
        port.scriptReply({0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B});
        const auto start = port.clock().now();
        std::array<std::int32_t, 129> values{};
        EXPECT_EQ(app.master.mb_read_reg(1, 19, 1, values.data()), 1);
        return port.clock().now() - start;
    };
    const auto statusCost = [&] {
        Bytes reply = {0x00, 0x06, 'K', 0x81, 0x00, 0x00};
        setFrameCrc(reply);
        port.scriptReply(reply);
        const auto start = port.clock().now();
        EXPECT_EQ(cmdStatus(app.managerLink, 1, 'p'),
                  (ManagerRead<std::uint8_t>{ManagerResult::Okay, 0x81}));
        return port.clock().now() - start;
    };
    EXPECT_EQ(readCost(), 1ms + 50ms);
    EXPECT_EQ(statusCost(), 7ms + 50ms);

    kit.click(app.handles.fastLinkCheck);
    EXPECT_EQ(readCost(), 1ms);
    EXPECT_EQ(statusCost(), 7ms);
}

// The program bars kit calls while a thread holds the port's exchange lock:
// such a call would wait for a window thread that may wait for the port.
TEST(ApplicationDeathTest, AKitCallUnderTheExchangeLockAsserts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kit::MemoryKit kit;
    FakeSerialPort port;
    CapturingConsole console;
    Application app(kit, port, console, parseUpgradePassword(nullptr));
    app.buildWindow();
    EXPECT_DEBUG_DEATH(
        {
            const auto exchange = port.beginExchange();
            kit.setText(app.handles.statusLine, "x");
        },
        "bars kit calls");
}

TEST(Application, ModuleActionsRefuseAddressesOutsideOneTo247) {
    kit::MemoryKit kit;
    FakeSerialPort port;
    CapturingConsole console;
    Application app(kit, port, console, UpgradePassword{});
    app.master.setPause([](std::chrono::milliseconds) {});
    app.buildWindow();

    struct Case {
        std::int32_t address;
        bool sent;
    };
    for (const Case c : {Case{-1, false}, Case{0, false}, Case{1, true}, Case{247, true},
                         Case{248, false}, Case{255, false}}) {
        port.clearWrites();
        console.clear();
        app.state.post(kActionRestart, c.address);
        app.worker.runPendingAction();
        EXPECT_EQ(port.writes().size(), c.sent ? 1u : 0u) << c.address;
        if (!c.sent) {
            EXPECT_EQ(console.text(), "restart not sent: " + std::to_string(c.address) +
                                          " is not a module address (1 to 247)\r\n");
        }
    }
}

TEST(Application, ClosingDuringASearchEndsTheWorkerAtOnce) {
    kit::MemoryKit kit(kit::MemoryKit::Threading::HandOff);
    FakeSerialPort port;  // silent: every address costs its reply delay
    CapturingConsole console;
    auto app = std::make_unique<Application>(kit, port, console, UpgradePassword{});
    app->buildWindow();
    ASSERT_TRUE(app->worker.start());
    kit.click(app->ui.buttons.search);

    // The user closes the window a few addresses into the search.
    std::thread user([&] {
        while (kit.getText(app->handles.consoleText).find(" 3 ") == std::string::npos) {
            std::this_thread::sleep_for(1ms);
        }
        kit.closeMainWindow();
    });
    kit.run();
    user.join();

    const auto closed = Clock::now();
    EXPECT_TRUE(app->worker.stop(kShutdownWait));
    const auto waited = Clock::now() - closed;
    // A pass ends within one transaction of the stop; the whole search would take seconds.
    EXPECT_LT(waited, 500ms);
    kit.shutdown();
    const std::size_t transactions = port.writes().size();
    EXPECT_LT(transactions, 30u);
    // Destroyed with the worker gone: AddressSanitizer sees any later touch.
    app.reset();
}

// Module 3 on a scripted bus, found by a search and polled by the worker's
// passes: it answers every read with 100 in each register asked for and
// echoes every write, until it is made silent.
class PolledModule : public ::testing::Test {
  protected:
    PolledModule() {
        port.setResponder([this](const Bytes& request) -> std::optional<Bytes> {
            if (silent || request.size() != 8 || request[0] != 3) return std::nullopt;
            if (request[1] == 6) return request;
            if (request[1] != 3) return std::nullopt;
            Bytes reply{3, 3, static_cast<std::uint8_t>(2 * request[5])};
            for (int k = 0; k < request[5]; ++k) {
                reply.push_back(0);
                reply.push_back(100);
            }
            return withCrc(reply);
        });
        port.setListedPorts({{0, "ttyS0", "/dev/ttyS0"}});
        app.master.setPause([](std::chrono::milliseconds) {});
        app.worker.setPollingPassWait(0ms);
        app.buildWindow();
        kit.click(app.handles.singleCheck);
        search();
    }

    // A search, and in the same pass the first polling step.
    void search() {
        kit.click(app.ui.buttons.search);
        app.worker.runPass();
    }
    // One polling cycle: row 1 is polled once in it.
    void pollCycle() {
        for (int pass = 0; pass <= kModuleRows; ++pass) app.worker.runPass();
    }
    void choosePortEntry(int entry) {
        kit.scriptPopupAnswers({entry});
        kit.click(app.ui.buttons.comPort);
    }

    kit::Handle cell(int column) const {
        return app.handles.moduleCells[1][static_cast<std::size_t>(column)];
    }
    std::vector<kit::Colour> colours() const {
        std::vector<kit::Colour> colours;
        for (int column = 0; column <= kLastTextColumn; ++column) {
            colours.push_back(kit.record(cell(column)).colour);
        }
        return colours;
    }
    std::vector<std::string> readings() {
        std::vector<std::string> texts;
        for (int column = kFirstReadingColumn; column <= kLastTextColumn; ++column) {
            texts.push_back(kit.getText(cell(column)));
        }
        return texts;
    }
    // What the console got since the last call.
    std::string newConsoleText() {
        const std::string text = kit.getText(app.handles.consoleText);
        const std::string added = text.substr(consoleSeen_);
        consoleSeen_ = text.size();
        return added;
    }

    kit::MemoryKit kit;
    FakeSerialPort port;
    CapturingConsole console;
    Application app{kit, port, console, parseUpgradePassword("Ab3$")};
    bool silent = false;

  private:
    std::size_t consoleSeen_ = 0;
};

// The Health tab's line of module 3 after each poll: its transactions and
// no-replies as the Modbus master counted them.
TEST_F(PolledModule, TheHealthTabCountsEachPollsTransactionsAndTheSilences) {
    const auto moduleLine = [this] {
        const std::string text = kit.getText(app.handles.healthText);
        std::smatch line;
        const std::regex shape(R"(\n +3 +(\d+) +(\d+) +0 +0 +\d+ +\d+  (\S+)\r\n)");
        EXPECT_TRUE(std::regex_search(text, line, shape)) << text;
        EXPECT_EQ(text.substr(0, text.find("\r\n")),
                  "address transactions no reply bad crc bad reply median ms p99 ms  last answer");
        return std::array<std::string, 3>{line[1], line[2], line[3]};
    };
    const auto [afterSearch, noneSilent, answeredAt] = moduleLine();
    EXPECT_EQ(noneSilent, "0");
    EXPECT_NE(answeredAt, "-");
    pollCycle();
    const auto [afterPoll, stillNone, _] = moduleLine();
    EXPECT_GT(std::stoi(afterPoll), std::stoi(afterSearch));
    EXPECT_EQ(stillNone, "0");

    silent = true;
    pollCycle();
    const auto [afterSilence, silences, lastAnswer] = moduleLine();
    EXPECT_EQ(std::stoi(silences), std::stoi(afterSilence) - std::stoi(afterPoll));
    EXPECT_GT(std::stoi(silences), 0);
    EXPECT_NE(lastAnswer, "-") << "the last answer stays after a silence";
}

// However the readings stop being refreshed, the row's six reading cells turn
// grey and keep their texts (or show "?" at the poll that got nothing); the
// marker, address and serial keep their look. The console says so of a
// module that stopped answering, once, and of a port closed, never as the
// module's silence. Fresh readings give the cells their colour back.
TEST_F(PolledModule, ReadingsThatAreNoLongerRefreshedShowGreyUntilFreshOnesCome) {
    constexpr kit::Colour kRed = 0x0000FA;
    constexpr kit::Colour kLive = kit::kInheritColour;
    constexpr kit::Colour kStale = kStaleReadingColour;
    const std::vector<kit::Colour> live = {kRed,  kLive, kLive, kLive, kLive,
                                           kLive, kLive, kLive, kLive};
    const std::vector<kit::Colour> stale = {kRed,   kLive,  kLive,  kStale, kStale,
                                            kStale, kStale, kStale, kStale};
    const std::vector<std::string> polled = {"1.00", "1.00", "1.00", "1.000", "1.000", "10.000"};
    const std::vector<std::string> unknown(6, "?");

    struct Case {
        const char* what;
        std::function<void()> stop;
        std::vector<std::string> textsWhenStale;
        std::string stopLine;
        std::function<void()> resume;
        std::string resumeLine;
    };
    const Case cases[] = {
        {"the module falls silent",
         [this] {
             silent = true;
             pollCycle();
             pollCycle();  // still silent: nothing more to say
         },
         unknown, "module 3 stopped answering\r\n",
         [this] {
             silent = false;
             pollCycle();
         },
         "module 3 answers again\r\n"},
        {"\"not connected\" is chosen, then the same port again",
         [this] {
             choosePortEntry(1);  // the port the modules are polled on, as the menu opens it
             choosePortEntry(0);
             app.worker.runPass();
         },
         polled, "port closed\r\n",
         [this] {
             choosePortEntry(1);
             pollCycle();
         },
         "polling the table's modules again on ttyS0\r\n"},
        {"the module is switched to upgrade mode: the bus goes to the manager",
         [this] {
             app.state.post(kActionUpgradeMode, 3);
             app.worker.runPass();
         },
         polled, "upgrade: module 3 asked to hand the bus to the upgrade manager\r\n",
         [this] {
             // As the manager's secondary target leaving its bootloader does.
             app.state.setLinkMode(LinkMode::Polling);
             pollCycle();
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        newConsoleText();
        ASSERT_EQ(readings(), polled);
        ASSERT_EQ(colours(), live);

        c.stop();
        EXPECT_EQ(colours(), stale);
        EXPECT_EQ(readings(), c.textsWhenStale);
        EXPECT_EQ(newConsoleText(), c.stopLine);

        c.resume();
        EXPECT_EQ(colours(), live);
        EXPECT_EQ(readings(), polled);
        EXPECT_EQ(newConsoleText(), c.resumeLine);
    }
}

// Clicks made while the worker is busy are never lost without a word: during a
// search a second Search is refused with a line that says why, and "details"
// chosen meanwhile runs once the search is done; a menu choice replaced before
// the worker took it is named with the one that replaced it.
TEST_F(PolledModule, ClicksWhileTheWorkerIsBusyAreCarriedOutAfterItOrRefusedAloud) {
    // The user's clicks, while the next search probes address 2.
    class ProbeWatch final : public ModuleListener {
      public:
        explicit ProbeWatch(std::function<void(int)> probed) : probed_(std::move(probed)) {}
        void addressProbed(int address, bool) override { probed_(address); }

      private:
        std::function<void(int)> probed_;
    } clicks([this](int address) {
        if (address != 2) return;
        kit.click(app.ui.buttons.search);
        kit.scriptPopupAnswers({0});  // "details"
        kit.click(app.ui.actionsButtons[1]);
    });
    app.moduleListeners.add(clicks);
    newConsoleText();

    kit.click(app.ui.buttons.search);
    app.worker.runPendingAction();
    const std::string duringSearch = newConsoleText();
    EXPECT_NE(duringSearch.find("a search is already running: this Search was not started\r\n"),
              std::string::npos)
        << duringSearch;
    EXPECT_EQ(duringSearch.find("details"), std::string::npos) << "details ran during the search";
    EXPECT_EQ(app.state.pending.peek(), (Request{kActionDetails, 3}));

    app.worker.runPendingAction();
    EXPECT_EQ(newConsoleText().rfind("3 details:\r\n", 0), 0u);

    kit.scriptPopupAnswers({0, 1});  // "details", then "status", before the worker takes either
    kit.click(app.ui.actionsButtons[1]);
    kit.click(app.ui.actionsButtons[1]);
    EXPECT_EQ(newConsoleText(), "details for module 3 replaced by status for module 3\r\n");
    EXPECT_EQ(app.state.pending.peek(), (Request{kActionStatus, 3}));
}

}  // namespace
}  // namespace qm4200
