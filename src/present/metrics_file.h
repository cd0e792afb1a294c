// The metrics page as a file for node_exporter's textfile collector, written
// whole through the replaced file (files/replaced_file.h): a reader finds the
// page before or the page after, never a part, and a path that names a folder,
// a device or a FIFO is refused, never replaced.
#pragma once

#include <filesystem>
#include <string_view>

#include "bus/replaced_file.h"

namespace qm4200 {

// Okay when the page is in place; otherwise the old page (if any) stays and
// the result says why, for the console's line about it: as FileResult has
// it, or "its folder /var/lib/missing does not exist" for a path whose folder
// is not there.
FileResult writeMetricsFile(const std::filesystem::path& path, std::string_view page);

}  // namespace qm4200
