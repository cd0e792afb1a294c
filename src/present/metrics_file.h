// The metrics page as a file for node_exporter's textfile collector, written
// whole through the replaced file (bus/replaced_file.h): a reader finds the
// page before or the page after, never a part, and a path that names a folder,
// a device or a FIFO is refused, never replaced.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include "bus/replaced_file.h"

namespace qm4200 {

// What became of a page's write: the replaced file's result, and for a
// temporary file that could not be made, the path's folder when it is not
// there.
struct MetricsFileWrite {
    FileResult file;
    std::filesystem::path missingFolder;  // empty unless the folder is missing

    bool okay() const { return file.okay(); }
    bool operator==(const MetricsFileWrite&) const = default;
};

// Okay when the page is in place; otherwise the old page (if any) stays and
// the result says why.
MetricsFileWrite writeMetricsFile(const std::filesystem::path& path, std::string_view page);

// The reason for the console's line about it: as fileResultReason has it, or
// "its folder /var/lib/missing does not exist" for a path whose folder is not
// there. Empty when okay.
std::string metricsFileReason(const MetricsFileWrite& write);

// The file's result as FileResult prints, the missing folder's reason instead
// where there is one.
std::ostream& operator<<(std::ostream& out, const MetricsFileWrite& write);

}  // namespace qm4200
