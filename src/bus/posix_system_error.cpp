// The system's words for errno on POSIX: strerror_r, which leaves other
// threads' texts alone.
#include <cerrno>
#include <cstring>
#include <string>

#include "bus/system_error.h"

namespace qm4200 {
namespace {

// strerror_r comes in two shapes: glibc's (GNU) gives the text, which may or
// may not be in the buffer; the XSI one fills the buffer and gives 0.
[[maybe_unused]] const char* textOf(const char* given, const char*) {
    return given;
}
[[maybe_unused]] const char* textOf(int failed, const char* buffer) {
    return failed == 0 ? buffer : "";
}

}  // namespace

std::string systemErrorText(long code) {
    char buffer[256] = {};
    const std::string said =
        textOf(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
    return said.empty() ? "error " + std::to_string(code) : said;
}

void clearFileError() {
    errno = 0;
}

FileError lastFileError() {
    return {errno, 0};
}

std::string fileErrorReason(const FileError& failure) {
    return failure.error != 0 ? systemErrorReason(failure.error) : std::string();
}

}  // namespace qm4200
