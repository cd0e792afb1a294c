// The textfile's write-then-rename, and a missing folder named as such.
#include "present/metrics_file.h"

namespace qm4200 {

FileResult writeMetricsFile(const std::filesystem::path& path, std::string_view page) {
    FileResult written = replaceFileWith(path, page);
    // A folder that is not there is the usual typo in --metrics-file, and the
    // system's words for it ("No such file or directory", "The system cannot
    // find the path specified") do not say which part of the path is wrong.
    if (written.status == FileStatus::NotCreated && path.has_parent_path()) {
        std::error_code error;
        const std::filesystem::path folder = path.parent_path();
        if (!std::filesystem::exists(folder, error) && !error) {
            written.reason = "its folder " + folder.string() + " does not exist";
        }
    }
    return written;
}

}  // namespace qm4200
