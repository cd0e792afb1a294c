// The CSV log of polled readings ("qm4200-log.csv"): while logging is on,
// each poll appends one line, the readings written as the table shows them.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string_view>

#include "rectifier/csv_log.h"
#include "rectifier/module_listener.h"

namespace qm4200 {

class ReadingsLog final : public ModuleListener {
  public:
    // logging: whether the user wants readings logged (the "Log" tick), as the
    // window thread set it; notices: where the console's lines about the log go.
    ReadingsLog(const std::atomic<bool>& logging, std::function<void(std::string_view)> notices)
        : logging_(logging), notices_(std::move(notices)) {}

    // Where the log is appended (the working directory's "qm4200-log.csv"
    // unless set) and how its bytes are written; tests replace them.
    void setPath(std::filesystem::path path) { log_.setPath(std::move(path)); }
    const std::filesystem::path& path() const { return log_.path(); }
    void setWrite(LogWrite write) { log_.setWrite(std::move(write)); }

    // Appends the poll's line; the console says once when lines are lost (a
    // full disk) and once when they are written again.
    void readingsPolled(const PolledReadings& readings) override;
    // The poll lines lost since the program started, and why; read on the
    // worker's thread.
    const LogLosses& losses() const { return log_.losses(); }

  private:
    const std::atomic<bool>& logging_;
    std::function<void(std::string_view)> notices_;
    CsvLog log_{kLogFileName, "readings are not logged"};
};

}  // namespace qm4200
