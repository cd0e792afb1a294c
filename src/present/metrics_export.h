// The metrics of the bus as the worker hands them out: once turned on, after
// each poll a snapshot of the table's modules (their identity, latest poll and
// bus health) is published for the HTTP server, and written to the textfile
// when there is one. Everything here runs on the worker's thread except
// latestPage, which any thread may call.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rectifier/metrics_snapshot.h"

namespace qm4200 {

class MetricsExport final : public ModuleListener {
  public:
    // busName: the port's path, for the pages' bus label; notices: where the
    // console's line about a textfile that cannot be written goes ("metrics
    // file PATH cannot be written: REASON\r\n", REASON as metricsFileReason has it).
    // table: told of the search and the polls before this export.
    MetricsExport(const ModuleTable& table, const ModuleDirectory& directory,
                  std::function<std::string()> busName,
                  std::function<void(std::string_view)> notices);

    // Starts publishing after every poll, and writing file when given.
    void turnOn(std::optional<std::filesystem::path> file);

    void firstModuleSetpoints(const std::optional<SetpointReadings>& setpoints) override;
    void readingsPolled(const PolledReadings& readings) override;

    // The page of the latest snapshot (an empty bus before the first).
    std::string latestPage() const;

  private:
    // Publishes a fresh snapshot, and writes it to the file when asked and given.
    void publish(bool writeFile);

    MetricsCollector collector_;
    LatestSnapshot latest_;
    std::function<std::string()> busName_;
    std::function<void(std::string_view)> notices_;
    std::optional<std::filesystem::path> file_;
    bool on_ = false;
    // The last write of the textfile failed; said once until one succeeds.
    bool fileFailing_ = false;
};

}  // namespace qm4200
