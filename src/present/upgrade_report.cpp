// The upgrade report's lines and texts.
#include "present/upgrade_report.h"

#include <cstdio>
#include <ctime>
#include <system_error>

#include "present/console_notices.h"
#include "present/upgrade_password_texts.h"
#include "present/upgrade_texts.h"

namespace qm4200 {

// Converts through the platform's UTC calendar call, so the machine's time zone plays no part:
// 86400 gives "1970-01-02T00:00:00Z".
std::string rfc3339(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
#ifdef _WIN32
    // The Windows call takes the result first and the time second, the reverse of the POSIX one.
    gmtime_s(&utc, &time);
#else
    gmtime_r(&time, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// StepFailed is the one outcome that needs more than itself: its text comes from record.step. A
// value outside the listed outcomes gives an empty string.
std::string moduleUpgradeText(const ModuleUpgradeRecord& record) {
    switch (record.outcome) {
        case ModuleUpgradeOutcome::Upgraded:
            return "upgraded";
        case ModuleUpgradeOutcome::VersionUnchanged:
            return "upgraded, version unchanged";
        case ModuleUpgradeOutcome::NoIdentity:
            return "no answer to the identity read";
        case ModuleUpgradeOutcome::NoManager:
            return "no upgrade manager listed";
        case ModuleUpgradeOutcome::NoManifest:
            return "manifest not read";
        case ModuleUpgradeOutcome::NoSecondaryTarget:
            return "no target s to program";
        case ModuleUpgradeOutcome::SecondaryStillInBoot:
            return "not asked: target s still in its bootloader";
        case ModuleUpgradeOutcome::StepFailed:
            return upgradeResultText(record.step);
        case ModuleUpgradeOutcome::BootloaderNotLeft:
            return "target s did not leave its bootloader";
        case ModuleUpgradeOutcome::NotBack:
            return "no answer after the upgrade";
        case ModuleUpgradeOutcome::Stopped:
            return "stopped";
    }
    return {};
}

std::string reportTextField(std::string_view text) {
    // Spreadsheet programs run a cell that opens with one of these as a
    // formula; an apostrophe before it makes the cell text in every one of
    // them, and the text stays readable as it was.
    constexpr std::string_view kFormulaOpeners = "=+-@\t\r";
    // The empty check has to come first, since front() needs at least one character. The
    // apostrophe is added before csvField quotes the text, so it ends up inside any quotes: "-5"
    // becomes "'-5".
    if (!text.empty() && kFormulaOpeners.find(text.front()) != std::string_view::npos) {
        return csvField("'" + std::string(text));
    }
    return csvField(text);
}

std::string upgradeReportLine(const ModuleUpgradeRecord& record) {
    // Both start empty, so an unknown image leaves its two columns blank and the later columns
    // keep their places.
    char image[32] = "";
    char crc[16] = "";
    if (record.imageKnown) {
        std::snprintf(image, sizeof image, "%u", static_cast<unsigned>(record.imageBytes));
        // Padded to eight hex digits: 0x1A2B is written as 00001A2B.
        std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(record.imageCrc));
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", record.seconds);
    std::string line = rfc3339(record.startedAt);
    // The twelve fields after the time must stay in the order of kUpgradeReportHeader, which names
    // thirteen columns. A change to one needs the same change in the other.
    for (const std::string& field :
         {std::to_string(record.address), reportTextField(record.serial),
          reportTextField(record.package), std::string(1, record.target), std::string(image),
          std::string(crc), reportTextField(moduleUpgradeText(record)),
          reportTextField(record.dcSwvBefore), reportTextField(record.pfcSwvBefore),
          reportTextField(record.dcSwvAfter), reportTextField(record.pfcSwvAfter),
          std::string(seconds)}) {
        line += ',';
        line += field;
    }
    line += '\n';
    return line;
}

std::string batchSummaryText(int upgraded, int failed, int unchanged) {
    std::string text = "upgrade-all: " + std::to_string(upgraded) + " upgraded, " +
                       std::to_string(failed) + " failed";
    // With 2, 1 and 1 the text ends in "2 upgraded, 1 failed, 1 version unchanged"; with 0
    // unchanged the last part is left out.
    if (unchanged > 0) text += ", " + std::to_string(unchanged) + " version unchanged";
    return text;
}

std::string reportNotWrittenText(int lostLines, const std::filesystem::path& report) {
    return "upgrade-all: upgrade report not written: " + std::to_string(lostLines) +
           (lostLines == 1 ? " module line lost (" : " module lines lost (") + report.string() +
           ")";
}

std::string batchRefusalText(BatchRefusal refusal, std::string_view package,
                             PasswordProblem problem) {
    const std::string name(package);
    switch (refusal) {
        case BatchRefusal::NoModules:
            return "upgrade-all: no module in the table; search first";
        case BatchRefusal::NoPackage:
            return "upgrade-all: cannot read the manifest of " + name;
        case BatchRefusal::NoSecondaryEntry:
            return "upgrade-all: " + name + " has no image for target s";
        case BatchRefusal::NoPassword:
            return "upgrade-all: not started: " + upgradePasswordProblemText(problem);
    }
    return {};
}

std::string reportWrittenText(const std::filesystem::path& report) {
    std::error_code error;
    std::filesystem::path shown = std::filesystem::absolute(report, error);
    // When the absolute path cannot be worked out, the path is shown as it was given.
    if (error) shown = report;
    return "upgrade-all: report written to " + shown.string();
}

UpgradeReport::UpgradeReport(std::function<void(std::string_view)> tell)
    : tell_(std::move(tell)), report_(kUpgradeReportFileName, "the report lacks this line") {}

void UpgradeReport::tell(const std::string& line) {
    // An empty tell_ is allowed and drops the line; calling an empty std::function would throw.
    if (tell_) tell_(line + "\r\n");
}

void UpgradeReport::batchRefused(BatchRefusal refusal, std::string_view package,
                                 PasswordProblem problem) {
    tell(batchRefusalText(refusal, package, problem));
    // An empty table says as much already.
    if (refusal != BatchRefusal::NoModules) tell(std::string(kNoModuleTriedText));
}

// Both moduleStarted and moduleDone call this; only the first call of a run takes the snapshot. A
// second snapshot would hide losses already counted in the run.
void UpgradeReport::beginRun() {
    if (running_) return;
    running_ = true;
    linesLostBefore_ = linesLost_;
}

void UpgradeReport::moduleStarted(int address) {
    beginRun();
    tell("upgrade-all: module " + std::to_string(address) + "...");
}

void UpgradeReport::moduleDone(const ModuleUpgradeRecord& record) {
    beginRun();
    std::error_code error;
    // Measured before the append, because the size decides whether the header is needed and is
    // what the later size is compared with. A file that is missing or cannot be measured counts as
    // fresh.
    const std::uintmax_t size = std::filesystem::file_size(report_.path(), error);
    const bool fresh = size == 0 || error;
    std::string line = upgradeReportLine(record);
    // Header and first module line go out in one append.
    if (fresh) line.insert(0, kUpgradeReportHeader);
    const std::string notice = logNoticeText(report_, report_.append(line));
    // A line the report could not take whole is cut back out of it: only a
    // file that grew holds it.
    std::error_code sizeError;
    const std::uintmax_t grown = std::filesystem::file_size(report_.path(), sizeError);
    // After an error, size holds the largest value of its type, so 0 stands in for it. From 1200
    // bytes, 1320 afterwards means the line was written, while 1200 again counts as one lost line.
    if (sizeError || grown <= (error ? 0 : size)) ++linesLost_;
    tell("upgrade-all: module " + std::to_string(record.address) + ": " +
         moduleUpgradeText(record));
    // Passed on directly, without the "\r\n" that tell() would add, and after the module's own
    // result.
    if (!notice.empty() && tell_) tell_(notice);
}

void UpgradeReport::batchEnded(int upgraded, int failed, int unchanged) {
    tell(batchSummaryText(upgraded, failed, unchanged));
    // Taken before running_ is cleared. With 3 lines lost before the run and 5 at its end, the run
    // lost 2.
    const int lost = running_ ? linesLost_ - linesLostBefore_ : 0;
    const bool triedAny = running_;
    running_ = false;
    // Without a module in the run, the summary is the last line, and no report is mentioned.
    if (!triedAny) return;
    tell(lost == 0 ? reportWrittenText(report_.path())
                   : reportNotWrittenText(lost, report_.path()));
}

}  // namespace qm4200
