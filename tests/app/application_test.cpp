// The program's parts wired together on the headless kit: refusals reach the
// window's console, actions refuse addresses that are not a module's, and a
// close during a search ends the worker at once.
#include "app/application.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/action_codes.h"
#include "kit/memory/memory_kit.h"
#include "support/fake_serial_port.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeSerialPort;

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

    const std::string window = kit.getText(app.handles.consoleText);
    const std::string refusedUpgrade =
        "upgrade request not sent: the setting QM4200_UPGRADE_PASSWORD is not set\r\n";
    const std::string refusedVset =
        "Vset not written: the voltage scale of the modules is 0 (search again)\r\n";
    EXPECT_EQ(window, refusedUpgrade + refusedVset);
    EXPECT_NE(console.text().find(refusedUpgrade), std::string::npos);
    EXPECT_NE(console.text().find(refusedVset), std::string::npos);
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

}  // namespace
}  // namespace qm4200
