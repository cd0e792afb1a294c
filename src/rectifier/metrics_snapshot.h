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

// Keeps what the search found and each row's latest poll, and makes the
// snapshot of them with the bus health of their addresses. Told on the
// worker's thread, and read there.
class MetricsCollector final : public ModuleListener {
  public:
    MetricsCollector(const ModuleDirectory& directory, const BusHealth& health)
        : directory_(directory), health_(health) {}

    void moduleFound(int row, int address, const ModuleIdentity& identity) override;
    void rowEmptied(int row) override;
    void readingsPolled(const PolledReadings& readings) override;

    MetricsSnapshot snapshot(std::string bus) const;

  private:
    struct Row {
        int address = 0;
        std::optional<ModuleIdentity> identity;
        std::optional<PolledReadings> readings;
    };
    const ModuleDirectory& directory_;
    const BusHealth& health_;
    std::array<Row, kModuleRows + 1> rows_{};
};

}  // namespace qm4200
