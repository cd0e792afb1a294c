// The snapshot of the rows the metrics show.
#include "rectifier/metrics_snapshot.h"

namespace qm4200 {

MetricsSnapshot MetricsCollector::snapshot(std::string bus) const {
    MetricsSnapshot snapshot;
    snapshot.bus = std::move(bus);
    snapshot.modules.reserve(kModuleRows);
    table_.withRows([&](const ModuleRows& rows, std::int64_t) {
        for (int k = 1; k <= kModuleRows; ++k) {
            const int address = directory_.moduleAddress[static_cast<std::size_t>(k)].load();
            if (address == 0) continue;
            const ModuleRow& row = rows[static_cast<std::size_t>(k)];
            ModuleSample sample;
            sample.address = address;
            if (row.address == address) {
                sample.identity = row.identity;
                if (const PolledReadings* latest = row.latestPoll()) sample.readings = *latest;
            }
            snapshot.modules.push_back(std::move(sample));
        }
    });
    // The figures have a lock of their own: read after the table's is left.
    for (ModuleSample& sample : snapshot.modules) sample.health = table_.health(sample.address);
    return snapshot;
}

}  // namespace qm4200
