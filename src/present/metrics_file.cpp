// The textfile's write-then-rename.
#include "present/metrics_file.h"

namespace qm4200 {

FileResult writeMetricsFile(const std::filesystem::path& path, std::string_view page) {
    return replaceFileWith(path, page);
}

}  // namespace qm4200
