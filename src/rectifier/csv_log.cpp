// The CSV log: a line is formatted whole before it goes out, and a line the
// file took only in part is taken back out by cutting the file to its old size.
#include "rectifier/csv_log.h"

#include <system_error>

#include "bus/system_error.h"

namespace qm4200 {

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string field = "\"";
    for (const char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

bool writeLogBytes(std::FILE* file, std::string_view bytes) {
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    // The flush is where a buffered line meets the disk: a full disk shows here.
    return std::fflush(file) == 0 && written == bytes.size();
}

LogNotice CsvLog::append(std::string_view line) {
    std::error_code sizeError;
    const std::uintmax_t oldSize = std::filesystem::file_size(path_, sizeError);
    clearFileError();
    std::FILE* file = std::fopen(path_.string().c_str(), "a");
    // A log that cannot be opened (a folder without write access, a name taken
    // by a folder, a file another program holds open) loses its lines as a
    // full disk does, and is told the same way.
    bool whole = file != nullptr;
    FileError error = whole ? FileError{} : lastFileError();
    if (file != nullptr) {
        clearFileError();
        whole = write_(file, line);
        if (!whole) error = lastFileError();
        clearFileError();
        if (std::fclose(file) != 0 && whole) {
            whole = false;
            error = lastFileError();
        }
    }

    if (!whole) {
        // A file that did not exist before is cut to nothing; one that was
        // never opened is left as it is.
        if (file != nullptr) {
            std::error_code cutError;
            std::filesystem::resize_file(path_, sizeError ? 0 : oldSize, cutError);
        }
        ++losses_.lines;
        losses_.reason = fileErrorReason(error);
        if (failing_) return {};
        failing_ = true;
        return {LogChange::Failing, losses_.reason};
    }
    if (!failing_) return {};
    failing_ = false;
    return {LogChange::Again, {}};
}

}  // namespace qm4200
