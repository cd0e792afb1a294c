// The system's words for Win32 codes: FormatMessageW, in the first language
// that has a text for the code (the user's, else US English), as UTF-8 on
// one line; and the Win32 code the C library keeps behind errno.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "bus/system_error.h"

namespace qm4200 {
namespace {

std::string utf8Of(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string converted(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, converted.data(), size, nullptr, nullptr);
    return converted;
}

std::string formattedMessage(DWORD code, WORD language) {
    wchar_t text[512] = {};
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       language, text, static_cast<DWORD>(std::size(text)), nullptr);
    return utf8Of(text, static_cast<int>(length));
}

}  // namespace

std::string systemErrorText(long code) {
    const DWORD win32Code = static_cast<DWORD>(code);
    // LANG_NEUTRAL with SUBLANG_NEUTRAL looks through the neutral, the thread's,
    // the user's and the system's languages in turn; US English is the last resort.
    std::string said = formattedMessage(win32Code, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (said.empty()) {
        said = formattedMessage(win32Code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    }
    // The texts end in CR LF, and a few have line breaks inside: one line it is.
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) {
        said.pop_back();
    }
    for (char& c : said) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return said.empty() ? "error " + std::to_string(code) : said;
}

void clearFileError() {
    errno = 0;
    _doserrno = 0;
}

FileError lastFileError() {
    return {errno, static_cast<unsigned long>(_doserrno)};
}

std::string fileErrorReason(const FileError& failure) {
    // The C library calls both of these EACCES, as it does a read-only file.
    if (failure.systemCode == ERROR_SHARING_VIOLATION ||
        failure.systemCode == ERROR_LOCK_VIOLATION) {
        return "in use by another program";
    }
    if (failure.systemCode != 0) return systemErrorReason(static_cast<long>(failure.systemCode));
    return failure.error != 0 ? std::generic_category().message(failure.error) : std::string();
}

}  // namespace qm4200
