// The textfile's write-then-rename.
#include "present/metrics_file.h"

#include <fstream>
#include <system_error>

namespace qm4200 {

bool writeMetricsFile(const std::filesystem::path& path, std::string_view page) {
    // In the same folder, so the rename stays on one file system; node_exporter
    // reads only "*.prom", so it never reads the temporary file.
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(page.data(), static_cast<std::streamsize>(page.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

}  // namespace qm4200
