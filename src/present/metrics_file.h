// The metrics page as a file for node_exporter's textfile collector: written
// whole to a temporary file in the same folder, then renamed over the page,
// so a reader finds either the page before or the page after, never a part.
#pragma once

#include <filesystem>
#include <string_view>

namespace qm4200 {

// False when the page could not be written or put in place (the old one then stays).
bool writeMetricsFile(const std::filesystem::path& path, std::string_view page);

}  // namespace qm4200
