// The textfile's write-then-rename, and a missing folder named as such.
#include "present/metrics_file.h"

#include <ostream>

#include "present/file_texts.h"

namespace qm4200 {

MetricsFileWrite writeMetricsFile(const std::filesystem::path& path, std::string_view page) {
    MetricsFileWrite written{replaceFileWith(path, page), {}};
    // A folder that is not there is the usual typo in --metrics-file, and the
    // system's words for it ("No such file or directory", "The system cannot
    // find the path specified") do not say which part of the path is wrong.
    if (written.file.status == FileStatus::NotCreated && path.has_parent_path()) {
        std::error_code error;
        const std::filesystem::path folder = path.parent_path();
        if (!std::filesystem::exists(folder, error) && !error) written.missingFolder = folder;
    }
    return written;
}

std::string metricsFileReason(const MetricsFileWrite& write) {
    if (!write.missingFolder.empty()) {
        return "its folder " + write.missingFolder.string() + " does not exist";
    }
    return fileResultReason(write.file);
}

std::ostream& operator<<(std::ostream& out, const MetricsFileWrite& write) {
    out << write.file.status;
    if (const std::string reason = metricsFileReason(write); !reason.empty()) out << ": " << reason;
    return out;
}

}  // namespace qm4200
