// The rows the metrics show, kept from the search's finds and the polls.
#include "rectifier/metrics_snapshot.h"

namespace qm4200 {

void MetricsCollector::moduleFound(int row, int address, const ModuleIdentity& identity) {
    if (row < 1 || row > kModuleRows) return;
    rows_[static_cast<std::size_t>(row)] = Row{address, identity, std::nullopt};
}

void MetricsCollector::rowEmptied(int row) {
    if (row < 1 || row > kModuleRows) return;
    rows_[static_cast<std::size_t>(row)] = Row{};
}

void MetricsCollector::readingsPolled(const PolledReadings& readings) {
    if (readings.row < 1 || readings.row > kModuleRows) return;
    Row& row = rows_[static_cast<std::size_t>(readings.row)];
    if (row.address != readings.address) row = Row{readings.address, std::nullopt, std::nullopt};
    row.readings = readings;
}

MetricsSnapshot MetricsCollector::snapshot(std::string bus) const {
    MetricsSnapshot snapshot;
    snapshot.bus = std::move(bus);
    for (int k = 1; k <= kModuleRows; ++k) {
        const int address = directory_.moduleAddress[static_cast<std::size_t>(k)].load();
        if (address == 0) continue;
        const Row& row = rows_[static_cast<std::size_t>(k)];
        ModuleSample sample;
        sample.address = address;
        if (row.address == address) {
            sample.identity = row.identity;
            sample.readings = row.readings;
        }
        sample.health = health_.figures(address);
        snapshot.modules.push_back(std::move(sample));
    }
    return snapshot;
}

}  // namespace qm4200
