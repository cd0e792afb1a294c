// The module search (addresses 1 to 99, up to ten modules into the table), the
// polling of one table row, and the CSV log of polled readings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "bus/run_flag.h"
#include "core/module_directory.h"
#include "core/screen_handles.h"
#include "kit/kit.h"
#include "rectifier/csv_log.h"
#include "rectifier/reading_freshness.h"
#include "rectifier/register_map.h"

namespace qm4200 {

constexpr int kFirstModuleAddress = 1;
constexpr int kLastModuleAddress = 99;

class ModuleSearch {
  public:
    // Seconds since 1970-01-01 00:00 UTC.
    using Clock = std::function<std::int64_t()>;

    ModuleSearch(RectifierAccess& access, kit::Kit& kit, const ScreenHandles& handles,
                 ModuleDirectory& directory);
    // Where the log is appended (the working directory's "qm4200-log.csv" unless set),
    // how its bytes are written and where the time of a line comes from; tests
    // replace them.
    void setLogPath(std::filesystem::path path) { log_.setPath(std::move(path)); }
    const std::filesystem::path& logPath() const { return log_.path(); }
    void setLogWrite(LogWrite write) { log_.setWrite(std::move(write)); }
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // The search leaves off between two addresses once running is cleared.
    void setRunFlag(const RunFlag& running) { running_ = &running; }
    // Told which rows the search fills or empties and what each poll got, so
    // the table can show which readings are live.
    void setFreshness(ReadingFreshness& freshness) { freshness_ = &freshness; }

    void searchModules();
    void pollModule(int row);
    // Appends one line to the log; the console says once when lines are lost
    // (a full disk) and once when they are written again.
    void logReadings(int address, std::string_view vinA, std::string_view vinB,
                     std::string_view vinC, std::string_view vout, std::string_view iout,
                     std::string_view maxTemp);

  private:
    RectifierAccess& access_;
    kit::Kit& kit_;
    const ScreenHandles& handles_;
    ModuleDirectory& directory_;
    CsvLog log_;
    Clock clock_;
    const RunFlag* running_ = nullptr;
    ReadingFreshness* freshness_ = nullptr;
};

}  // namespace qm4200
