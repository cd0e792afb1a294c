// The report of an upgrade of every module: one CSV line per module in
// "qm4200-upgrade-report.csv", a console line as each module ends, the run's
// one-line summary ("upgrade-all: 2 upgraded, 1 failed") and after it where
// the report is, or what it lacks.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "rectifier/csv_log.h"
#include "upgrade/upgrade_events.h"

namespace qm4200 {

constexpr const char* kUpgradeReportFileName = "qm4200-upgrade-report.csv";

// The report's first line, written when the file is new.
constexpr std::string_view kUpgradeReportHeader =
    "time,address,serial,package,target,image_bytes,image_crc32,result,"
    "dc_swv_before,pfc_swv_before,dc_swv_after,pfc_swv_after,seconds\n";

// Seconds since 1970-01-01 00:00 UTC in RFC 3339 ("2026-12-31T17:40:01Z").
std::string rfc3339(std::int64_t seconds);
// What became of a module, as the report and the console say it.
std::string moduleUpgradeText(const ModuleUpgradeRecord& record);
// A text field of the report: quoted as csvField quotes it, and, when it opens
// with "=", "+", "-", "@", a tab or a CR, led by an apostrophe, so that a
// spreadsheet shows it as text instead of running it as a formula
// ("=cmd|calc!A1" -> "'=cmd|calc!A1").
std::string reportTextField(std::string_view text);
// One line of the report, ending in "\n"; the time in RFC 3339, UTC; its text
// fields as reportTextField makes them.
std::string upgradeReportLine(const ModuleUpgradeRecord& record);
// "upgrade-all: N upgraded, M failed", followed by ", K version unchanged"
// when K modules were programmed but read their versions as before.
std::string batchSummaryText(int upgraded, int failed, int unchanged = 0);
// Why the command-line tool ends with 1 after a run whose report lost lines:
// "upgrade-all: upgrade report not written: 2 module lines lost (report.csv)".
std::string reportNotWrittenText(int lostLines, const std::filesystem::path& report);
// Why a run touched no module.
std::string batchRefusalText(BatchRefusal refusal, std::string_view package,
                             PasswordProblem problem);
// After a refusal that came before the modules were looked at.
constexpr std::string_view kNoModuleTriedText = "upgrade-all: no module was tried";
// The run's last line when its report holds every module's line: where the
// report is, made absolute against the working directory.
std::string reportWrittenText(const std::filesystem::path& report);

class UpgradeReport final : public BatchListener {
  public:
    // tell: where the console's lines go.
    explicit UpgradeReport(std::function<void(std::string_view)> tell);

    // Where the report is appended (the working directory's
    // "qm4200-upgrade-report.csv" unless set).
    void setPath(std::filesystem::path path) { report_.setPath(std::move(path)); }
    const std::filesystem::path& path() const { return report_.path(); }
    // The module lines that did not reach the report, since it was made.
    int linesLost() const { return linesLost_; }

    void batchRefused(BatchRefusal refusal, std::string_view package,
                      PasswordProblem problem) override;
    void moduleStarted(int address) override;
    void moduleDone(const ModuleUpgradeRecord& record) override;
    void batchEnded(int upgraded, int failed, int unchanged) override;

  private:
    void tell(const std::string& line);
    // The first module of a run: the lines lost before it are not the run's.
    void beginRun();

    std::function<void(std::string_view)> tell_;
    CsvLog report_;
    int linesLost_ = 0;
    // linesLost_ as the run under way began.
    int linesLostBefore_ = 0;
    bool running_ = false;
};

}  // namespace qm4200
