// The setpoint actions: a broadcast write of the text the request carries,
// then the value read back from the first module shown in the field. The module commands and
// what the console says of them, and the search's word on a closed port.
#include "app/module_actions.h"

#include <gtest/gtest.h>

#include <map>

#include "kit/memory/memory_kit.h"
#include "present/console_notices.h"
#include "support/cli_output.h"
#include "support/fake_serial_port.h"
#include "support/frames.h"
#include "ui/module_view.h"

namespace qm4200 {
namespace {

using testing::Bytes;
using testing::FakeSerialPort;
using testing::withCrc;

class SetpointAction : public ::testing::Test {
  protected:
    SetpointAction() {
        master.setPause([](std::chrono::milliseconds) {});
        handles.vsetField = kit.create(kit::kNone, kit::Kind::Edit, "", 0, 0);
        handles.vcmdField = kit.create(kit::kNone, kit::Kind::Edit, "", 1, 0);
        handles.consoleText = kit.create(kit::kNone, kit::Kind::Edit, "", 2, 0);
        addModuleActions(actions, {access, reports, search, view, state, console, port});
        access.voltageScale = 100;
        // Module 3 answers reads of register 904 with 4800 and echoes writes.
        port.setResponder([](const Bytes& request) -> std::optional<Bytes> {
            if (request.size() != 8 || request[0] != 3) return std::nullopt;
            if (request[1] == 6) return request;
            return withCrc({3, 3, 2, 0x12, 0xC0});
        });
    }

    FakeSerialPort port;
    CapturingConsole console;
    ModbusMaster master{port, console};
    Diagnostics diagnostics{console};
    RectifierAccess access{master, diagnostics, UpgradePassword{}};
    kit::MemoryKit kit;
    ScreenHandles handles;
    ModuleView view{kit, handles};
    ModuleReports reports{access, view};
    SharedState state;
    ModuleDirectory& directory = state.directory;
    ModuleSearch search{access, state, view};
    ActionTable actions;

    ActionOutcome run(std::int32_t code, std::int32_t address, std::string text = {}) {
        Request request{code, address};
        request.text = std::move(text);
        return actions[static_cast<std::size_t>(code)](request);
    }
};

TEST_F(SetpointAction, WithoutAModuleDoesNothing) {
    kit.setText(handles.vsetField, "48");
    run(kActionVset, kNoAddress, "48");
    EXPECT_TRUE(port.writes().empty());
    EXPECT_EQ(kit.getText(handles.vsetField), "48");
}

TEST_F(SetpointAction, BroadcastsTheTextThenShowsTheValueReadBack) {
    directory.moduleAddress[1] = 3;
    kit.setText(handles.vsetField, "12");  // changed since: the request's text counts

    run(kActionVset, kNoAddress, "48");

    const auto writes = port.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], withCrc({0, 6, 0x03, 0x88, 0x12, 0xC0}));  // 904 := 4800 to all
    EXPECT_EQ(writes[1], withCrc({3, 3, 0x03, 0x88, 0, 1}));        // read 904 of module 3
    EXPECT_EQ(kit.getText(handles.vsetField), "48.000");
}

TEST_F(SetpointAction, TextThatIsNotANumberWritesNothingAndRestoresTheValue) {
    directory.moduleAddress[1] = 3;
    kit.setText(handles.vcmdField, "abc");

    run(kActionVcmd, kNoAddress, "abc");

    const auto writes = port.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], withCrc({3, 3, 0x03, 0x89, 0, 1}));  // only the read of 905
    EXPECT_EQ(kit.getText(handles.vcmdField), "48.000");
}

// A write to every module gets no reply: each module of the table is read
// back, and the console names those that do not hold the value written.
TEST_F(SetpointAction, ReadsEveryModuleBackAndNamesThoseThatDidNotTakeTheValue) {
    struct Case {
        const char* name;
        std::string text;
        bool sixTakesIt;  // module 6 takes writes to every module
        bool seventeenAnswers;
        std::string line;  // the console's, empty when every module took it
    };
    const Case cases[] = {
        {"every module takes it", "48", true, true, ""},
        {"one keeps its value, one is silent", "48", false, false,
         "Vset 48.000 not taken by module 6 (holds 53.500), module 17 (no answer)\r\n"},
        {"a text that is not a number sends nothing to check", "abc", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::uint8_t, std::uint16_t> held = {{3, 5350}, {6, 5350}, {17, 5350}};
        port.setResponder([&held, &c](const Bytes& request) -> std::optional<Bytes> {
            if (request.size() != 8) return std::nullopt;
            const std::uint8_t address = request[0];
            if (request[1] == 6 && address == 0) {
                const auto value = static_cast<std::uint16_t>(request[4] << 8 | request[5]);
                for (auto& [module, setpoint] : held) {
                    if (module != 6 || c.sixTakesIt) setpoint = value;
                }
                return std::nullopt;
            }
            if (request[1] != 3 || !held.contains(address)) return std::nullopt;
            if (address == 17 && !c.seventeenAnswers) return std::nullopt;
            const std::uint16_t value = held[address];
            return withCrc({address, 3, 2, static_cast<std::uint8_t>(value >> 8),
                            static_cast<std::uint8_t>(value & 0xFF)});
        });
        directory.moduleAddress[1] = 3;
        directory.moduleAddress[2] = 6;
        directory.moduleAddress[3] = 17;
        port.clearWrites();
        kit.setText(handles.consoleText, "");

        run(kActionVset, kNoAddress, c.text);

        const bool sent = c.text == "48";
        // The broadcast, then a read of 904 from each module in table order.
        std::vector<Bytes> expected;
        if (sent) expected.push_back(withCrc({0, 6, 0x03, 0x88, 0x12, 0xC0}));
        for (const std::uint8_t module : {3, 6, 17}) {
            if (sent || module == 3) expected.push_back(withCrc({module, 3, 0x03, 0x88, 0, 1}));
        }
        EXPECT_EQ(port.writes(), expected);
        EXPECT_EQ(kit.getText(handles.consoleText), c.line);
        EXPECT_EQ(kit.getText(handles.vsetField), sent ? "48.000" : "53.500");
    }
}

// Without the password the module is not asked to enter upgrade mode, and the
// bus stays with the modules: a manager mode entered here would leave the
// table unpolled with no manager to talk to.
TEST_F(SetpointAction, UpgradeModeWithoutThePasswordSendsNothingAndKeepsTheLinkMode) {
    state.setLinkMode(LinkMode::Polling);

    run(kActionUpgradeMode, 3);

    EXPECT_TRUE(port.writes().empty());
    EXPECT_EQ(state.linkMode(), LinkMode::Polling);
    EXPECT_EQ(access.refusals(), 1);
    EXPECT_NE(console.text().find("upgrade request not sent: "), std::string::npos);
}

// The module commands each write their value into the command register and
// say in the console what became of the write: sent, or why not.
TEST_F(SetpointAction, ModuleCommandsTellTheirOutcomeInTheConsole) {
    struct Case {
        std::int32_t code;
        std::int32_t address;
        std::optional<Bytes> reply;  // none: the responder's (module 3 echoes, others are silent)
        std::uint8_t value;
        std::string line;
    };
    const Case cases[] = {
        {kActionLampTest, 3, std::nullopt, 64, "lamp test sent to module 3\r\n"},
        {kActionRestart, 4, std::nullopt, 32, "restart to module 4: no response\r\n"},
        {kActionEnterStandby, 5, withCrc({5, 0x86, 0x03}), 1,
         "enter standby to module 5: illegal data value\r\n"},
        {kActionExitStandby, 3, withCrc({3, 6, 0x03, 0x23, 0, 9}), 2,
         "exit standby to module 3: bad reply\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        port.clearWrites();
        kit.setText(handles.consoleText, "");
        if (c.reply) port.scriptReply(*c.reply);

        run(c.code, c.address);

        const auto address = static_cast<std::uint8_t>(c.address);
        EXPECT_EQ(port.writes(),
                  (std::vector<Bytes>{withCrc({address, 6, 0x03, 0x23, 0, c.value})}));
        EXPECT_EQ(kit.getText(handles.consoleText), c.line);
    }
}

// What each action gives back: done, or not done with the line that says why.
// Module 3 answers (reads with one register of 4800, writes echoed), module 4
// is silent, module 5 answers every write with exception 3.
TEST_F(SetpointAction, EachActionGivesWhatBecameOfIt) {
    port.setResponder([](const Bytes& request) -> std::optional<Bytes> {
        if (request.size() != 8) return std::nullopt;
        if (request[0] == 5 && request[1] == 6) return withCrc({5, 0x86, 0x03});
        // Module 6 leaves for its bootloader on the request, before answering it.
        const bool upgradeRequest = request[2] == 0x05 && request[3] == 0xE4;
        if (request[0] == 6 && request[1] == 6 && !upgradeRequest) return request;
        if (request[0] != 3) return std::nullopt;
        if (request[1] == 6) return request;
        return withCrc({3, 3, 2, 0x12, 0xC0});
    });
    // The upgrade request goes out only with the password.
    RectifierAccess withPassword{master, diagnostics, parseUpgradePassword("KWLM")};
    ActionTable passwordActions;
    addModuleActions(passwordActions, {withPassword, reports, search, view, state, console, port});
    struct Case {
        const char* name;
        const ActionTable& table;
        std::int32_t code;
        std::int32_t address;
        std::string text;
        // What became of the request: done, or the line that says why not.
        bool done;
        const char* notDone;
        // What the window's console shows first; a refusal is told on the
        // process console only, as this bench has no window for diagnostics.
        std::string window;
    };
    const Case cases[] = {
        {"a command answered", actions, kActionLampTest, 3, "", true, "",
         "lamp test sent to module 3\r\n"},
        {"a command not answered", actions, kActionRestart, 4, "", false,
         "restart to module 4: no response", "restart to module 4: no response\r\n"},
        {"a command refused by the module", actions, kActionEnterStandby, 5, "", false,
         "enter standby to module 5: illegal data value",
         "enter standby to module 5: illegal data value\r\n"},
        {"no module at the address", actions, kActionLampTest, 300, "", false,
         "lamp test not sent: 300 is not a module address (1 to 247)", ""},
        {"a status answered", actions, kActionStatus, 3, "", true, "", "3 rectStatus: (0x12C0) "},
        {"a status not answered", actions, kActionStatus, 4, "", false,
         "status of module 4: no answer", "4 rectStatus: (0xFFFFFFFF) \r\n"},
        {"details not answered", actions, kActionDetails, 4, "", false,
         "details of module 4: no answer", "4 details:\r\n\tno data available\r\n"},
        {"an upgrade request without the password", actions, kActionUpgradeMode, 3, "", false,
         "the module request was refused", ""},
        {"an upgrade request taken", passwordActions, kActionUpgradeMode, 3, "", true, "", ""},
        {"an upgrade request taken before its answer", passwordActions, kActionUpgradeMode, 6, "",
         true, "", ""},
        {"an upgrade request not answered", passwordActions, kActionUpgradeMode, 4, "", false,
         "upgrade to module 4: no response", "upgrade to module 4: no response\r\n"},
        {"a setpoint out of range", actions, kActionVset, kNoAddress, "700", false,
         "vset was refused", ""},
        {"a setpoint written", actions, kActionVcmd, kNoAddress, "48", true, "", ""},
        {"a setpoint text that is not a number", actions, kActionVcmd, kNoAddress, "abc", true, "",
         ""},
    };
    directory.moduleAddress[1] = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit.setText(handles.consoleText, "");
        state.setLinkMode(LinkMode::Polling);
        Request request{c.code, c.address};
        request.text = c.text;

        const ActionOutcome outcome = c.table[static_cast<std::size_t>(c.code)](request);

        EXPECT_EQ(outcome.done, c.done);
        EXPECT_EQ(outcome.notDone, c.notDone);
        const std::string window = kit.getText(handles.consoleText);
        if (c.window.empty()) {
            EXPECT_EQ(window, "");
        } else {
            EXPECT_EQ(window.rfind(c.window, 0), 0u) << window;
        }
    }
}

// The worker gives the outcome of the request it ran; with no request
// waiting, or none for its code, there is nothing that was not done.
TEST_F(SetpointAction, TheWorkerGivesTheOutcomeOfTheRequestItRan) {
    Worker worker(state, actions, {});
    EXPECT_TRUE(worker.runPendingAction().done);
    state.post(kActionRestart, 4);
    const ActionOutcome failed = worker.runPendingAction();
    EXPECT_FALSE(failed.done);
    EXPECT_EQ(failed.notDone, "restart to module 4: no response");
    state.post(kActionLampTest, 3);
    EXPECT_TRUE(worker.runPendingAction().done);
    state.postCode(7);  // a code no action has
    EXPECT_TRUE(worker.runPendingAction().done);
}

// With no port open the search still probes every address and ends in manager
// mode; the line before its progress says why nothing answers. With a port
// open there is no such line.
TEST_F(SetpointAction, SearchWithNoPortOpenSaysWhyBeforeItsProgress) {
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "port open" : "no port");
        if (open) {
            port.open_comport("/dev/ttyS0");
        } else {
            port.close_comport();
        }
        kit.setText(handles.consoleText, "");
        directory.connected = 0;
        state.setLinkMode(LinkMode::Idle);

        run(kActionSearch, kNoAddress);

        const std::string progress = testing::progressLine({}, 99);
        EXPECT_EQ(kit.getText(handles.consoleText),
                  open ? progress : std::string(kSearchWithoutPortText) + progress);
        EXPECT_EQ(state.linkMode(), LinkMode::Manager);
    }
}

}  // namespace
}  // namespace qm4200
