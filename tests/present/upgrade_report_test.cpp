// The upgrade report as it is written: a line per module with its fields
// quoted where a module's text holds a comma, the time in RFC 3339 UTC, the
// header only at the top of a new file, and a report that cannot be written
// said on the console without holding up the run.
#include "present/upgrade_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packages/package_fixtures.h"

namespace qm4200 {
namespace {

ModuleUpgradeRecord record(int address, ModuleUpgradeOutcome outcome) {
    ModuleUpgradeRecord r;
    r.startedAt = 1797375600;  // 2026-12-15 23:00:00 UTC
    r.address = address;
    r.serial = "QM,\"7\"";
    r.package = "fw.zip";
    r.target = 's';
    r.imageKnown = true;
    r.imageBytes = 40;
    r.imageCrc = 0x0BDDE791;
    r.outcome = outcome;
    r.dcSwvBefore = "2.14 3/11/2024 14:5";
    r.pfcSwvBefore = "1.7 21/6/2023 9:30";
    r.seconds = 15.66;
    return r;
}

TEST(UpgradeReport, LinesQuoteModuleTextsAndSayWhatBecameOfEachModule) {
    ModuleUpgradeRecord upgraded = record(3, ModuleUpgradeOutcome::Upgraded);
    upgraded.dcSwvAfter = "2.15 1/12/2026 8:0";
    upgraded.pfcSwvAfter = "1.7 21/6/2023 9:30";
    EXPECT_EQ(
        upgradeReportLine(upgraded),
        "2026-12-15T23:00:00Z,3,\"QM,\"\"7\"\"\",fw.zip,s,40,0BDDE791,upgraded,"
        "2.14 3/11/2024 14:5,1.7 21/6/2023 9:30,2.15 1/12/2026 8:0,1.7 21/6/2023 9:30,15.7\n");

    ModuleUpgradeRecord failed = record(6, ModuleUpgradeOutcome::StepFailed);
    failed.step = UpgradeResult::SequenceTrouble;
    failed.imageKnown = false;
    EXPECT_EQ(upgradeReportLine(failed),
              "2026-12-15T23:00:00Z,6,\"QM,\"\"7\"\"\",fw.zip,s,,,sequence trouble,"
              "2.14 3/11/2024 14:5,1.7 21/6/2023 9:30,,,15.7\n");

    EXPECT_EQ(batchSummaryText(2, 1), "upgrade-all: 2 upgraded, 1 failed");
    EXPECT_EQ(batchRefusalText(BatchRefusal::NoSecondaryEntry, "p.zip", {}),
              "upgrade-all: p.zip has no image for target s");
    EXPECT_EQ(batchRefusalText(BatchRefusal::NoPassword, "fw.zip", PasswordProblem::NotSet),
              "upgrade-all: not started: the setting QM4200_UPGRADE_PASSWORD is not set");
}

TEST(UpgradeReport, ATextThatASpreadsheetWouldRunIsWrittenAsText) {
    const std::pair<std::string, std::string> cases[] = {
        {"=cmd|calc!A1", "'=cmd|calc!A1"},
        {"+1+2", "'+1+2"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1"},
        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        {"SN=1-2@3", "SN=1-2@3"},
        {"", ""},
    };
    for (const auto& [text, field] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(reportTextField(text), field);
    }
    ModuleUpgradeRecord hostile = record(9, ModuleUpgradeOutcome::Upgraded);
    hostile.serial = "=cmd|calc!A1";
    hostile.package = "@fw.zip";
    hostile.dcSwvAfter = "-1";
    EXPECT_EQ(upgradeReportLine(hostile),
              "2026-12-15T23:00:00Z,9,'=cmd|calc!A1,'@fw.zip,s,40,0BDDE791,upgraded,"
              "2.14 3/11/2024 14:5,1.7 21/6/2023 9:30,'-1,,15.7\n");
}

TEST(UpgradeReport, HeaderOnlyAtTheTopAndAnUnwritableReportIsSaidOnce) {
    testing::PackageScratch scratch;
    std::vector<std::string> said;
    UpgradeReport report([&said](std::string_view text) { said.emplace_back(text); });
    report.setPath(scratch.path() / kUpgradeReportFileName);
    report.moduleDone(record(3, ModuleUpgradeOutcome::Upgraded));
    report.moduleDone(record(17, ModuleUpgradeOutcome::NotBack));
    report.batchEnded(1, 1, 0);

    // Lines end as text lines do on the system: "\r\n" on Windows.
    std::string text = testing::readFile(scratch.path() / kUpgradeReportFileName);
    std::erase(text, '\r');
    EXPECT_EQ(text.find(kUpgradeReportHeader), 0u) << text;
    EXPECT_EQ(text.find("time,", 1), std::string::npos) << "a second header";
    EXPECT_NE(text.find(",17,"), std::string::npos);
    EXPECT_NE(text.find("no answer after the upgrade"), std::string::npos);
    // The run ends naming the report it was written to.
    EXPECT_EQ(said, (std::vector<std::string>{
                        "upgrade-all: module 3: upgraded\r\n",
                        "upgrade-all: module 17: no answer after the upgrade\r\n",
                        "upgrade-all: 1 upgraded, 1 failed\r\n",
                        "upgrade-all: report written to " +
                            (scratch.path() / kUpgradeReportFileName).string() + "\r\n"}));

    // A folder where the report should be: each module is still told, and the
    // loss is said once.
    said.clear();
    std::filesystem::create_directory(scratch.path() / "taken");
    report.setPath(scratch.path() / "taken");
    report.moduleDone(record(3, ModuleUpgradeOutcome::Upgraded));
    report.moduleDone(record(6, ModuleUpgradeOutcome::Upgraded));
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[1].find("taken: cannot write ("), 0u) << said[1];
    EXPECT_NE(said[1].find("the report lacks this line"), std::string::npos) << said[1];
}

// The last line of a run says where its report is, or what of this run it
// lacks; a run refused before any module says that none was tried.
TEST(UpgradeReport, TheEndOfARunNamesItsReportOrWhatItLacks) {
    testing::PackageScratch scratch;
    std::vector<std::string> said;
    UpgradeReport report([&said](std::string_view text) { said.emplace_back(text); });
    const std::filesystem::path taken = scratch.path() / "taken";
    std::filesystem::create_directory(taken);
    report.setPath(taken);
    report.moduleStarted(3);
    report.moduleDone(record(3, ModuleUpgradeOutcome::Upgraded));
    report.batchEnded(1, 0, 0);
    EXPECT_EQ(said.back(), "upgrade-all: upgrade report not written: 1 module line lost (" +
                               taken.string() + ")\r\n");

    // The next run's lines reach the report: the loss of the run before is not its own.
    said.clear();
    report.setPath(scratch.path() / kUpgradeReportFileName);
    report.moduleStarted(3);
    report.moduleDone(record(3, ModuleUpgradeOutcome::Upgraded));
    report.moduleStarted(6);
    report.moduleDone(record(6, ModuleUpgradeOutcome::NotBack));
    report.batchEnded(1, 1, 0);
    EXPECT_EQ(said.back(), "upgrade-all: report written to " +
                               (scratch.path() / kUpgradeReportFileName).string() + "\r\n");

    // A relative report path is named as it resolves in the working directory.
    EXPECT_EQ(reportWrittenText(kUpgradeReportFileName),
              "upgrade-all: report written to " +
                  (std::filesystem::current_path() / kUpgradeReportFileName).string());

    const struct {
        BatchRefusal refusal;
        std::vector<std::string> lines;
    } refusals[] = {
        {BatchRefusal::NoPassword,
         {"upgrade-all: not started: the setting QM4200_UPGRADE_PASSWORD is not set\r\n",
          "upgrade-all: no module was tried\r\n"}},
        {BatchRefusal::NoPackage,
         {"upgrade-all: cannot read the manifest of fw.zip\r\n",
          "upgrade-all: no module was tried\r\n"}},
        {BatchRefusal::NoSecondaryEntry,
         {"upgrade-all: fw.zip has no image for target s\r\n",
          "upgrade-all: no module was tried\r\n"}},
        // With no module in the table the refusal says it all.
        {BatchRefusal::NoModules, {"upgrade-all: no module in the table; search first\r\n"}},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(static_cast<int>(r.refusal));
        said.clear();
        report.batchRefused(r.refusal, "fw.zip",
                            r.refusal == BatchRefusal::NoPassword ? PasswordProblem::NotSet
                                                                  : PasswordProblem::None);
        EXPECT_EQ(said, r.lines);
    }
}

// Every line that did not reach the report is counted, whether the file could
// not be opened or the write failed, and a line written again counts nothing.
TEST(UpgradeReport, CountsTheLinesThatDidNotReachIt) {
    testing::PackageScratch scratch;
    UpgradeReport report({});
    report.setPath(scratch.path() / kUpgradeReportFileName);
    report.moduleDone(record(3, ModuleUpgradeOutcome::Upgraded));
    EXPECT_EQ(report.linesLost(), 0);

    std::filesystem::create_directory(scratch.path() / "taken");
    report.setPath(scratch.path() / "taken");
    report.moduleDone(record(6, ModuleUpgradeOutcome::Upgraded));
    report.moduleDone(record(17, ModuleUpgradeOutcome::NotBack));
    EXPECT_EQ(report.linesLost(), 2);
    EXPECT_EQ(reportNotWrittenText(report.linesLost(), report.path()),
              "upgrade-all: upgrade report not written: 2 module lines lost (" +
                  (scratch.path() / "taken").string() + ")");
    EXPECT_EQ(reportNotWrittenText(1, kUpgradeReportFileName),
              "upgrade-all: upgrade report not written: 1 module line lost "
              "(qm4200-upgrade-report.csv)");

    report.setPath(scratch.path() / kUpgradeReportFileName);
    report.moduleDone(record(3, ModuleUpgradeOutcome::Upgraded));
    EXPECT_EQ(report.linesLost(), 2);
}

// A module programmed whose versions read as before is said so, in its line
// and apart in the summary, which reads as before while there is none.
TEST(UpgradeReport, AModuleWithItsVersionsUnchangedIsToldApart) {
    ModuleUpgradeRecord same = record(6, ModuleUpgradeOutcome::VersionUnchanged);
    same.dcSwvAfter = same.dcSwvBefore;
    same.pfcSwvAfter = same.pfcSwvBefore;
    EXPECT_EQ(upgradeReportLine(same),
              "2026-12-15T23:00:00Z,6,\"QM,\"\"7\"\"\",fw.zip,s,40,0BDDE791,"
              "\"upgraded, version unchanged\",2.14 3/11/2024 14:5,1.7 21/6/2023 9:30,"
              "2.14 3/11/2024 14:5,1.7 21/6/2023 9:30,15.7\n");
    const std::pair<ModuleUpgradeOutcome, const char*> texts[] = {
        {ModuleUpgradeOutcome::VersionUnchanged, "upgraded, version unchanged"},
        {ModuleUpgradeOutcome::SecondaryStillInBoot, "not asked: target s still in its bootloader"},
        {ModuleUpgradeOutcome::BootloaderNotLeft, "target s did not leave its bootloader"},
    };
    for (const auto& [outcome, text] : texts) {
        EXPECT_EQ(moduleUpgradeText(record(6, outcome)), text);
    }

    EXPECT_EQ(batchSummaryText(2, 1, 0), "upgrade-all: 2 upgraded, 1 failed");
    EXPECT_EQ(batchSummaryText(1, 0, 2), "upgrade-all: 1 upgraded, 0 failed, 2 version unchanged");
    std::vector<std::string> said;
    UpgradeReport report([&said](std::string_view text) { said.emplace_back(text); });
    report.batchEnded(0, 1, 1);
    EXPECT_EQ(
        said,
        (std::vector<std::string>{"upgrade-all: 0 upgraded, 1 failed, 1 version unchanged\r\n"}));
}

}  // namespace
}  // namespace qm4200
