// The CSV log of polled readings ("qm4200-log.csv"): lines appended one at a
// time, each whole or not at all, so a full disk never leaves half a line for
// the next one to be glued to. Also the quoting of a CSV field, shared with the
// command-line tool's table rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qm4200 {

constexpr const char* kLogFileName = "qm4200-log.csv";

// A text as one field of a CSV line: a text holding a comma, a double quote,
// a CR or an LF goes in double quotes, each of its double quotes doubled
// ("a,b" -> "\"a,b\"", "say \"hi\"" -> "\"say \"\"hi\"\"\""); any other text
// stays as it is.
std::string csvField(std::string_view text);

// Puts bytes into a log file opened for appending. Gives true when all of them
// reached the file; false, with errno telling why, when the write or its flush
// failed, in which case some of them may have reached the file.
using LogWrite = std::function<bool(std::FILE* file, std::string_view bytes)>;
// The write a log uses unless told otherwise: fwrite, then fflush.
bool writeLogBytes(std::FILE* file, std::string_view bytes);

// The lines a log lost since it was made, and why the latest one was lost:
// the system's reason ("Is a directory", "No space left on device"; on
// Windows "in use by another program" for a file another program holds open),
// empty when the system gave none (the write was cut short).
struct LogLosses {
    std::uintmax_t lines = 0;
    std::string reason;
};

// What an append changed, once per change: the first line lost after lines
// written (Failing, with the system's reason as in LogLosses), the first line
// written after lines lost (Again); otherwise None.
enum class LogChange : std::uint8_t { None, Failing, Again };
struct LogNotice {
    LogChange change = LogChange::None;
    std::string reason;
    bool operator==(const LogNotice&) const = default;
};

class CsvLog {
  public:
    CsvLog() = default;
    // lost: what the console's failure line says is lost, as its owner words it.
    explicit CsvLog(std::string path, std::string lost)
        : path_(std::move(path)), lost_(std::move(lost)) {}

    // Where the lines go (the working directory's "qm4200-log.csv" unless set).
    void setPath(std::filesystem::path path) { path_ = std::move(path); }
    const std::filesystem::path& path() const { return path_; }
    // What the console's failure line says is lost.
    const std::string& lost() const { return lost_; }
    // How the bytes are put into the file; a test replaces it with one that fails.
    void setWrite(LogWrite write) { write_ = std::move(write); }

    // Appends line, which ends in "\n". The file is opened and closed for each
    // line, so it can be read or moved meanwhile. When the line cannot be
    // written whole, the file is cut back to the size it had before, so it holds
    // only whole lines; a file that cannot be opened loses the line the same
    // way. Gives what changed, for the console to say.
    LogNotice append(std::string_view line);
    // Every line append could not write, told or not.
    const LogLosses& losses() const { return losses_; }

  private:
    std::filesystem::path path_{kLogFileName};
    std::string lost_;
    LogWrite write_ = writeLogBytes;
    bool failing_ = false;  // the last line was lost
    LogLosses losses_;
};

}  // namespace qm4200
