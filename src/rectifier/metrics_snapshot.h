// What the metrics show of the bus at one moment: for each module of the
// table its identity, its latest poll and the bus health of its address, as
// values. The worker makes a snapshot after each poll and publishes it; a
// reader (the metrics page's server) takes the latest one and keeps no lock
// while it renders, so neither ever waits for the other's I/O.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus_health.h"
#include "core/module_directory.h"
#include "rectifier/module_listener.h"
#include "rectifier/module_table.h"
#include "rectifier/module_values.h"

namespace qm4200 {

struct ModuleSample {
    int address = 0;
    std::optional<ModuleIdentity> identity;
    // The module's latest poll; empty before its first.
    std::optional<PolledReadings> readings;
    HealthFigures health;
};

struct MetricsSnapshot {
    std::string bus;  // the port's path
    std::vector<ModuleSample> modules;
};

// The latest snapshot, handed from the worker to any number of readers.
class LatestSnapshot {
  public:
    void publish(std::shared_ptr<const MetricsSnapshot> snapshot) {
        const std::lock_guard lock(mutex_);
        latest_ = std::move(snapshot);
    }
    // The snapshot published last; an empty one before the first.
    std::shared_ptr<const MetricsSnapshot> latest() const {
        const std::lock_guard lock(mutex_);
        return latest_ ? latest_ : std::make_shared<const MetricsSnapshot>();
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const MetricsSnapshot> latest_;
};

// Makes the snapshot of the modules table's rows (what the search found and
// each row's latest poll) with the bus health of their addresses. Made on the
// worker's thread, after the table was told of the poll.
class MetricsCollector {
  public:
    MetricsCollector(const ModuleTable& table, const ModuleDirectory& directory)
        : table_(table), directory_(directory) {}

    MetricsSnapshot snapshot(std::string bus) const;

  private:
    const ModuleTable& table_;
    const ModuleDirectory& directory_;
};

}  // namespace qm4200
