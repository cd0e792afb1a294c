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
        handles.consoleText = kit.create(kit::kNone, kit::Kind::Edit, "", 2, 0, kit::kMultiLine);
        // As in the program: a refusal shows in the window's console too.
        diagnostics.setUserConsole(
            [this](std::string_view text) { kit.appendText(handles.consoleText, text); });
        addModuleActions(actions,
                         {access, reports, search, view, state, console, diagnostics, port});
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
    RectifierAccess access{master, UpgradePassword{}};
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

TEST_F(SetpointAction, WithoutAModuleSendsNothingAndSaysSo) {
    for (const std::int32_t code : {kActionVset, kActionVcmd}) {
        SCOPED_TRACE(code);
        kit.setText(handles.consoleText, "");
        kit.setText(handles.vsetField, "48");

        const ActionOutcome outcome = run(code, kNoAddress, "48");

        const bool vset = code == kActionVset;
        EXPECT_TRUE(port.writes().empty());
        EXPECT_FALSE(outcome.done);
        EXPECT_EQ(outcome.notDone, vset ? "vset was refused" : "vcmd was refused");
        const std::string line = std::string(vset ? "Vset" : "Vcmd") +
                                 " not written: no module in the table (search first)\r\n";
        EXPECT_EQ(kit.getText(handles.consoleText), line);
        EXPECT_NE(console.text().find(line), std::string::npos) << "and on the process console";
        EXPECT_EQ(kit.getText(handles.vsetField), "48");
    }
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
    EXPECT_EQ(kit.getText(handles.consoleText), "Vset 48.000 written to 1 module\r\n");
}

TEST_F(SetpointAction, TextThatIsNotANumberWritesNothingAndRestoresTheValue) {
    directory.moduleAddress[1] = 3;
    kit.setText(handles.vcmdField, "abc");

    const ActionOutcome outcome = run(kActionVcmd, kNoAddress, "abc");

    const auto writes = port.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], withCrc({3, 3, 0x03, 0x89, 0, 1}));  // only the read of 905
    EXPECT_EQ(kit.getText(handles.vcmdField), "48.000");
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(kit.getText(handles.consoleText), "Vcmd not written: abc is not a number\r\n");
}

// What a setpoint text becomes: sent to every module as the number it wholly
// is, or refused with the line that says why. Three modules in the table; each
// answers a read of 904 or 905 with 4800 (48.000 V at the scale of 100).
TEST_F(SetpointAction, ASetpointTextIsSentOnlyWhenItIsWhollyANumberInRange) {
    struct Case {
        std::string text;
        bool vcmd;
        std::optional<std::uint16_t> sent;  // the word broadcast; none: nothing written
        std::string line;                   // the console's first line
    };
    const Case cases[] = {
        {"48", false, 4800, "Vset 48.000 written to 3 modules\r\n"},
        {" 48.25\t", true, 4825, "Vcmd 48.250 written to 3 modules\r\n"},
        {"48\r\n", false, 4800, "Vset 48.000 written to 3 modules\r\n"},
        {"+.5", false, 50, "Vset 0.500 written to 3 modules\r\n"},
        {"53,7", false, std::nullopt, "Vset not written: 53,7 is not a number\r\n"},
        {"abc", true, std::nullopt, "Vcmd not written: abc is not a number\r\n"},
        {"", false, std::nullopt, "Vset not written: no number given\r\n"},
        {"   ", true, std::nullopt, "Vcmd not written: no number given\r\n"},
        {"5e1", false, std::nullopt, "Vset not written: 5e1 is not a number\r\n"},
        {"1.2.3", false, std::nullopt, "Vset not written: 1.2.3 is not a number\r\n"},
        {"48abc", false, std::nullopt, "Vset not written: 48abc is not a number\r\n"},
        {" 48 V ", false, std::nullopt, "Vset not written: 48 V is not a number\r\n"},
        // A line under the one shown: escaped, so the line shows what the field hides.
        {"52\n953.5", false, std::nullopt, "Vset not written: 52\\n953.5 is not a number\r\n"},
        {std::string(40, '7') + "x", false, std::nullopt,
         "Vset not written: " + std::string(32, '7') + "... is not a number\r\n"},
        {"953.5", false, std::nullopt, "Vset not written: 953.5 is out of range 0..655.35\r\n"},
        {"-1", true, std::nullopt, "Vcmd not written: -1 is out of range 0..655.35\r\n"},
    };
    port.setResponder([](const Bytes& request) -> std::optional<Bytes> {
        if (request.size() != 8 || request[1] != 3) return std::nullopt;
        return withCrc({request[0], 3, 2, 0x12, 0xC0});
    });
    directory.moduleAddress[1] = 3;
    directory.moduleAddress[2] = 6;
    directory.moduleAddress[5] = 17;  // rows need not be consecutive
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        port.clearWrites();
        console.clear();
        kit.setText(handles.consoleText, "");

        const ActionOutcome outcome = run(c.vcmd ? kActionVcmd : kActionVset, kNoAddress, c.text);

        const std::uint8_t reg = c.vcmd ? 0x89 : 0x88;
        const auto writes = port.writes();
        ASSERT_FALSE(writes.empty());
        if (c.sent) {
            EXPECT_EQ(writes.front(),
                      withCrc({0, 6, 0x03, reg, static_cast<std::uint8_t>(*c.sent >> 8),
                               static_cast<std::uint8_t>(*c.sent & 0xFF)}));
            EXPECT_TRUE(outcome.done);
        } else {
            // Only the first module's read-back, which puts its value in the field again.
            EXPECT_EQ(writes, (std::vector<Bytes>{withCrc({3, 3, 0x03, reg, 0, 1})}));
            EXPECT_FALSE(outcome.done);
            EXPECT_EQ(outcome.notDone, c.vcmd ? "vcmd was refused" : "vset was refused");
            EXPECT_NE(console.text().find(c.line), std::string::npos)
                << "a refusal is on the process console too";
        }
        const std::string window = kit.getText(handles.consoleText);
        EXPECT_EQ(window.substr(0, c.line.size()), c.line) << window;
    }
}

// A write to every module gets no reply: each module of the table is read
// back, and the console names those that do not hold the value written.
TEST_F(SetpointAction, ReadsEveryModuleBackAndNamesThoseThatDidNotTakeTheValue) {
    struct Case {
        const char* name;
        std::string text;
        bool sixTakesIt;  // module 6 takes writes to every module
        bool seventeenAnswers;
        std::string line;  // the console's
    };
    const Case cases[] = {
        {"every module takes it", "48", true, true, "Vset 48.000 written to 3 modules\r\n"},
        {"one keeps its value, one is silent", "48", false, false,
         "Vset 48.000 written to 3 modules\r\n"
         "Vset 48.000 not taken by module 6 (holds 53.500), module 17 (no answer)\r\n"},
        {"a text that is not a number sends nothing to check", "abc", false, false,
         "Vset not written: abc is not a number\r\n"},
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
    RectifierAccess withPassword{master, parseUpgradePassword("KWLM")};
    ActionTable passwordActions;
    addModuleActions(passwordActions,
                     {withPassword, reports, search, view, state, console, diagnostics, port});
    struct Case {
        const char* name;
        const ActionTable& table;
        std::int32_t code;
        std::int32_t address;
        std::string text;
        // What became of the request: done, or the line that says why not.
        bool done;
        const char* notDone;
        // What the window's console shows first.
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
         "the module request was refused", "upgrade request not sent: "},
        {"an upgrade request taken", passwordActions, kActionUpgradeMode, 3, "", true, "",
         "upgrade: module 3 asked to hand the bus to the upgrade manager\r\n"},
        {"an upgrade request taken before its answer", passwordActions, kActionUpgradeMode, 6, "",
         true, "", "upgrade: module 6 asked to hand the bus to the upgrade manager\r\n"},
        {"an upgrade request not answered", passwordActions, kActionUpgradeMode, 4, "", false,
         "upgrade to module 4: no response", "upgrade to module 4: no response\r\n"},
        {"a setpoint out of range", actions, kActionVset, kNoAddress, "700", false,
         "vset was refused", "Vset not written: 700 is out of range 0..655.35\r\n"},
        {"a setpoint written", actions, kActionVcmd, kNoAddress, "48", true, "",
         "Vcmd 48.000 written to 1 module\r\n"},
        {"a setpoint text that is not a number", actions, kActionVcmd, kNoAddress, "abc", false,
         "vcmd was refused", "Vcmd not written: abc is not a number\r\n"},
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
