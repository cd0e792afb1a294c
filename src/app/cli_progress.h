// qm4200-cli's image upload on standard error, among the trace lines. On a
// terminal it is one line rewritten in place (a carriage return before each
// update) that stays below the trace lines as they scroll past; to a file or
// a pipe it is one line per update, at most one per kFileLineSpacing of the
// upload's own time and always the last. Each upload ends with its end line
// ("uploaded 65536 bytes in 61.2 s, 8.6 kbit/s"). The texts are the upgrade
// panel's (present/upload_progress.h).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bus/process_console.h"
#include "present/upload_progress.h"

namespace qm4200 {

constexpr std::chrono::milliseconds kFileLineSpacing{1000};

class CliProgress {
  public:
    using Write = std::function<void(std::string_view)>;
    // inPlace: standard error is a terminal.
    CliProgress(Write write, bool inPlace) : write_(std::move(write)), inPlace_(inPlace) {}

    // The upload as the upgrade panel shows it, after each of its changes.
    void update(const UploadProgress& upload);
    // Other output is about to reach the terminal: the line in place is
    // wiped, and put back by showAgain() once that output has ended its line.
    void hide();
    void showAgain();
    // Whatever is still to show is shown and the line in place is ended, so
    // what follows starts on a line of its own.
    void finish();

  private:
    void showLine(const std::string& line, std::chrono::milliseconds at, bool last);
    void endWith(const std::string& endLine, bool keepLine);

    Write write_;
    bool inPlace_;
    // On a terminal: the line in place, shown or wiped for other output. To a
    // file: the latest line, not yet written while pending_.
    std::string line_;
    bool shown_ = false;
    bool hidden_ = false;
    bool pending_ = false;
    std::size_t shownWidth_ = 0;
    std::optional<std::chrono::milliseconds> writtenAt_;
    UploadProgress::State seenState_ = UploadProgress::State::Idle;
    long seenBlocks_ = 0;
};

// The process console with the upload's line kept below its lines.
class ProgressConsole final : public ProcessConsole {
  public:
    ProgressConsole(ProcessConsole& console, CliProgress& progress)
        : console_(console), progress_(progress) {}
    void write(std::string_view text) override;

  private:
    ProcessConsole& console_;
    CliProgress& progress_;
};

}  // namespace qm4200
