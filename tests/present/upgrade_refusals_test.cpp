// The refusal lines of the upgrade, made from the register map's and the
// sequence's values, and the order in which the notices tell them.
#include "present/upgrade_refusals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/modbus_master.h"
#include "core/upgrade_password.h"
#include "present/upgrade_password_texts.h"
#include "support/fake_serial_port.h"

namespace qm4200 {
namespace {

// An upgrade request made without a usable password, through the register
// map itself: the line is made from what the request gives back.
TEST(UpgradeRefusals, AnUpgradeRequestWithoutAPasswordSaysWhy) {
    const std::pair<const char*, const char*> settings[] = {
        {nullptr, "upgrade request not sent: the setting QM4200_UPGRADE_PASSWORD is not set\r\n"},
        {"Ab3",
         "upgrade request not sent: the setting QM4200_UPGRADE_PASSWORD must be exactly "
         "four printable ASCII characters\r\n"},
    };
    testing::FakeSerialPort port;
    CapturingConsole console;
    ModbusMaster master{port, console};
    for (const auto& [value, line] : settings) {
        SCOPED_TRACE(line);
        RectifierAccess access(master, parseUpgradePassword(value));
        EXPECT_EQ(upgradeRequestRefusedLine(access.request_upgrade_mode(4)), line);
    }
    const UpgradeRequestSent sent{MB_OKAY, {}, {}};
    EXPECT_EQ(upgradeRequestRefusedLine(sent), "") << "a request that went out is no refusal";
}

const std::string kNotFourPrintable =
    "the setting QM4200_UPGRADE_PASSWORD must be exactly four printable ASCII characters";

// What the wrapped listener hears, with the diagnostics' lines in between.
struct Heard final : UpgradeListener {
    std::vector<std::string>& log;
    explicit Heard(std::vector<std::string>& log) : log(log) {}
    void listingChanged(std::string_view first) override {
        log.push_back("listing " + std::string(first));
    }
    void activity(const UpgradeActivity&) override { log.push_back("activity"); }
    void flagsRead(const StatusFlags&) override { log.push_back("flags"); }
    void resultReported(const StepResult& r) override {
        log.push_back(r.value == UpgradeResult::Okay ? "result okay" : "result other");
    }
    void stepRefused(const StepResult& r) override {
        log.push_back("refused " + upgradePasswordProblemText(r.passwordProblem));
    }
    void orderDropped() override { log.push_back("dropped"); }
};

TEST(UpgradeRefusals, NoticesTellTheUserBeforeThePanelHearsIt) {
    std::vector<std::string> log;
    CapturingConsole console;
    Diagnostics diagnostics{console};
    diagnostics.setUserConsole([&log](std::string_view text) { log.push_back(std::string(text)); });
    Heard heard{log};
    UpgradeNotices notices{heard, diagnostics};

    notices.listingChanged("01:QM4200-MGR-1");
    notices.resultReported(StepResult(UpgradeResult::Okay));
    notices.stepRefused(
        StepResult(UpgradeResult::EnterBootloaderRefused, PasswordProblem::NotFourPrintable));
    notices.orderDropped();

    EXPECT_EQ(log, (std::vector<std::string>{
                       "listing 01:QM4200-MGR-1",
                       "result okay",
                       "enter bootloader not sent: " + kNotFourPrintable + "\r\n",
                       "refused " + kNotFourPrintable,
                       "a step is running: order dropped, order it again when it has ended\r\n",
                       "dropped",
                   }));
    EXPECT_EQ(console.text(),
              "enter bootloader not sent: " + kNotFourPrintable +
                  "\r\n"
                  "a step is running: order dropped, order it again when it has ended\r\n");
}

}  // namespace
}  // namespace qm4200
