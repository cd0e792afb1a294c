// Publishing the metrics after each poll.
#include "present/metrics_export.h"

#include "present/metrics_file.h"
#include "present/metrics_page.h"

namespace qm4200 {

MetricsExport::MetricsExport(const ModuleTable& table, const ModuleDirectory& directory,
                             std::function<std::string()> busName,
                             std::function<void(std::string_view)> notices)
    : collector_(table, directory), busName_(std::move(busName)), notices_(std::move(notices)) {}

// The file and the flag are set before the first publish, which gives latestPage the table's
// present state without waiting for a poll.
void MetricsExport::turnOn(std::optional<std::filesystem::path> file) {
    file_ = std::move(file);
    on_ = true;
    // The file waits for the first poll: the console may not be there yet to
    // say that it cannot be written.
    publish(false);
}

void MetricsExport::firstModuleSetpoints(const std::optional<SetpointReadings>&) {
    if (on_) publish(true);
}

// The readings passed in are not used: publish takes everything from the collector's own snapshot.
void MetricsExport::readingsPolled(const PolledReadings&) {
    if (on_) publish(true);
}

std::string MetricsExport::latestPage() const {
    return metricsPage(*latest_.latest());
}

void MetricsExport::publish(bool writeFile) {
    auto snapshot =
        std::make_shared<const MetricsSnapshot>(collector_.snapshot(busName_ ? busName_() : ""));
    if (file_ && writeFile) {
        const MetricsFileWrite written = writeMetricsFile(*file_, metricsPage(*snapshot));
        // The flag still holds the outcome of the write before this one, so only the first failure
        // of a run is told. Fail, fail, okay, fail gives two lines.
        if (!written.okay() && !fileFailing_ && notices_) {
            notices_("metrics file " + file_->string() +
                     " cannot be written: " + metricsFileReason(written) + "\r\n");
        }
        fileFailing_ = !written.okay();
    }
    // Comes last because the move empties the local pointer that the file's page is made from. A
    // failed write does not hold the snapshot back.
    latest_.publish(std::move(snapshot));
}

}  // namespace qm4200
