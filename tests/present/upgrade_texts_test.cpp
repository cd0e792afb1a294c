// The upgrade's values as the user reads them: each result's and activity's
// text on the status line, the module field's text, the write and password
// results' texts, and the flag cells' colours.
#include "present/upgrade_texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace qm4200 {
namespace {

// Pairs one result with the exact text the status line must show for it, so the table below can be
// checked in a single loop.
struct ResultText {
    UpgradeResult result;
    std::string text;
};

const std::vector<ResultText> kResultTexts = {
    {UpgradeResult::None, ""},
    {UpgradeResult::Okay, "okay"},
    {UpgradeResult::Failed, "?"},
    {UpgradeResult::TargetNotGiven, "please specify a target"},
    {UpgradeResult::ProgrammingDone, "programming done"},
    {UpgradeResult::ExitPrimaryFirst, "please exit primary bootloader first"},
    {UpgradeResult::NoStatus, "could not read status"},
    {UpgradeResult::NotInBoot, "failed to enter bootloader"},
    {UpgradeResult::NoImage, "cannot open upgrade file"},
    {UpgradeResult::SequenceTrouble, "sequence trouble"},
    {UpgradeResult::EraseIncomplete, "erase did not complete"},
    {UpgradeResult::ProgrammingStopped, "programming stopped"},
    {UpgradeResult::ImageDamaged, "image damaged: CRC mismatch"},
    {UpgradeResult::ImageSizesDisagree, "image damaged: sizes disagree"},
    {UpgradeResult::ImageTruncated, "image truncated"},
    {UpgradeResult::SelectTarget, "select a file and target"},
    {UpgradeResult::EnterBootloaderRefused, "enter bootloader not sent: "},
    {UpgradeResult::PortLost, "port lost"},
};

TEST(UpgradeTexts, EachResultReadsAsItsOwnText) {
    std::set<std::string> seen;
    for (const ResultText& c : kResultTexts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(upgradeResultText(StepResult{c.result}), c.text);
        EXPECT_TRUE(seen.insert(c.text).second) << "two results read alike";
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(UpgradeResult::PortLost) + 1)
        << "a result without its text";
}

TEST(UpgradeTexts, ARefusedEnterBootloaderNamesThePasswordProblem) {
    const StepResult refused{UpgradeResult::EnterBootloaderRefused, PasswordProblem::NotSet};
    EXPECT_EQ(upgradeResultText(refused),
              "enter bootloader not sent: the setting QM4200_UPGRADE_PASSWORD is not set");
}

TEST(UpgradeTexts, ManagerResultsReadOkayTargetMissingOrQuestionMark) {
    EXPECT_EQ(managerResultText(ManagerResult::Okay), "okay");
    EXPECT_EQ(managerResultText(ManagerResult::TargetNotGiven), "please specify a target");
    for (const ManagerResult failure :
         {ManagerResult::NoPassword, ManagerResult::BadAddress, ManagerResult::Stopped,
          ManagerResult::NoReply, ManagerResult::TooLong, ManagerResult::NotForUs,
          ManagerResult::BadLength, ManagerResult::BadCrc, ManagerResult::WrongLength,
          ManagerResult::BadFrame, ManagerResult::BadBlock, ManagerResult::Refused,
          ManagerResult::PortFailed}) {
        EXPECT_EQ(managerResultText(failure), "?") << static_cast<int>(failure);
        // The step a failed write ends reads alike.
        EXPECT_EQ(upgradeResultText(StepResult{writeResult(failure)}), "?");
    }
}

TEST(UpgradeTexts, ManifestResultsOnTheStatusLine) {
    const struct {
        ManifestResult result;
        std::string_view text;
    } cases[] = {
        {ManifestResult::Read, ""},
        {ManifestResult::NoDeviceTargets, "device has no targets"},
        {ManifestResult::NotRetrieved, "unable to retrieve manifest.txt"},
        {ManifestResult::NotOpened, "unable to read manifest.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manifestStatusText(c.result), c.text) << static_cast<int>(c.result);
    }
}

TEST(UpgradeTexts, ActivitiesOnTheStatusLine) {
    // Only Sending carries numbers: the bytes sent so far, then the total. The other stages leave
    // them out.
    const struct {
        UpgradeActivity activity;
        std::string text;
    } cases[] = {
        {{UpgradeStage::EnteringBootloader}, "enter bootloader"},
        {{UpgradeStage::Erasing}, "erasing..."},
        {{UpgradeStage::Programming}, "programming..."},
        {{UpgradeStage::Sending, 32, 33}, "programming... 32 bytes of 33"},
        {{UpgradeStage::Sending, 1, 1}, "programming... 1 bytes of 1"},
        {{UpgradeStage::Sending, 2097152, 2097152}, "programming... 2097152 bytes of 2097152"},
    };
    for (const auto& c : cases) EXPECT_EQ(activityText(c.activity), c.text);
}

// An erase under way: its whole seconds so far and the wait it is in, beside
// the status line's own "erasing...", which an erase command alone shows.
TEST(UpgradeTexts, AnEraseUnderWayShowsItsTimeAndItsWait) {
    using namespace std::chrono_literals;
    const auto erasing = [](ErasePhase phase, std::chrono::milliseconds elapsed,
                            std::chrono::milliseconds wait, int command) {
        return UpgradeActivity{UpgradeStage::Erasing, 0, 0, {}, {phase, elapsed, wait, command}};
    };
    const struct {
        UpgradeActivity activity;
        std::string text;
    } cases[] = {
        {erasing(ErasePhase::Begun, 10008ms, 0ms, 2), "erasing..."},
        {erasing(ErasePhase::FixedWait, 1008ms, 2500ms, 1), "erasing... 1 s (wait 2.5 s)"},
        {erasing(ErasePhase::FixedWait, 2999ms, 10000ms, 1), "erasing... 2 s (wait 10 s)"},
        {erasing(ErasePhase::FixedWait, 12016ms, 10000ms, 2),
         "erasing... 12 s (erase 2, wait 10 s)"},
        {erasing(ErasePhase::UntilErased, 3500ms, 60000ms, 1),
         "erasing... 3 s (until erased, at most 60 s)"},
        {erasing(ErasePhase::UntilErased, 61000ms, 60000ms, 1),
         "erasing... 61 s (until erased, at most 60 s)"},
    };
    for (const auto& c : cases) EXPECT_EQ(activityText(c.activity), c.text);

    EXPECT_EQ(secondsText(2500ms), "2.5 s");
    EXPECT_EQ(secondsText(10000ms), "10 s");
    EXPECT_EQ(secondsText(0ms), "0 s");
    EXPECT_EQ(secondsText(1050ms), "1 s");
}

TEST(UpgradeTexts, TheModuleFieldShowsTheFirstDeviceOrSearching) {
    EXPECT_EQ(listingText("01:QM4200-MGR-1"), "01:QM4200-MGR-1");
    // An empty listing means that no device has been found yet; a name is passed through
    // unchanged.
    EXPECT_EQ(listingText(""), "Searching...");
}

TEST(UpgradeTexts, EachFlagCellColouredByItsBit) {
    constexpr kit::Colour G = 0x00FA00;
    constexpr kit::Colour R = 0x0000FA;
    constexpr kit::Colour C = kit::kButtonShadow;
    // The cells stand for bits 0x80, 0x40, 0x01, 0x08 and 0x02, in that order. A set bit gives G
    // in the first three cells and R in the last two, a clear one C. 0x34 sets only bits without a
    // cell and colours nothing, while 0xCB sets exactly the five and reads like 0xFF.
    const struct {
        int status;
        FlagColours colours;
    } cases[] = {
        {0x00, {C, C, C, C, C}}, {0xFF, {G, G, G, R, R}}, {0x80, {G, C, C, C, C}},
        {0x40, {C, G, C, C, C}}, {0x01, {C, C, G, C, C}}, {0x08, {C, C, C, R, C}},
        {0x02, {C, C, C, C, R}}, {0x34, {C, C, C, C, C}}, {0xCB, {G, G, G, R, R}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(flagColours(statusFlagsOf(c.status)), c.colours);
    }
}

}  // namespace
}  // namespace qm4200
