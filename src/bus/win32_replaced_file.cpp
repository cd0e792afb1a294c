// The Win32 calls of the replaced file: CreateFileW with CREATE_NEW, WriteFile,
// and MoveFileExW over the target, tried again for a bounded time while
// another program's open handle refuses it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bus/replaced_file.h"
#include "bus/replaced_file_internal.h"
#include "bus/system_error.h"

namespace qm4200 {
namespace {

// WriteFile takes a 32-bit count; a larger write goes in pieces of this size.
constexpr std::size_t kLargestWrite = std::size_t{1} << 30;

std::string systemText(DWORD error) {
    return systemErrorReason(static_cast<long>(error));
}

// Refusals that a reader's open handle gives, and that end when it lets go.
bool heldOpen(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

ReplacedFile::CreateTry ReplacedFile::tryCreateTemporary() {
    const HANDLE file = CreateFileW(temporary_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        handle_ = reinterpret_cast<std::intptr_t>(file);
        return {true, false, {}};
    }
    const DWORD error = GetLastError();
    // A name that is taken (by a file, a folder or a link) is drawn again.
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
        GetFileAttributesW(temporary_.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return {false, true, {}};
    }
    return {false, false, systemText(error)};
}

FileResult ReplacedFile::writeTemporary(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const DWORD wanted = static_cast<DWORD>(std::min(count, kLargestWrite));
        DWORD wrote = 0;
        if (!WriteFile(handleOf(handle_), bytes, wanted, &wrote, nullptr) || wrote == 0) {
            return files_detail::systemRefused(FileStatus::NotWritten, systemText(GetLastError()));
        }
        bytes += wrote;
        count -= wrote;
    }
    return {};
}

FileResult ReplacedFile::closeTemporary() {
    const HANDLE file = handleOf(handle_);
    handle_ = kNoHandle;
    if (!CloseHandle(file)) {
        return files_detail::systemRefused(FileStatus::NotWritten, systemText(GetLastError()));
    }
    return {};
}

FileResult ReplacedFile::renameOverTarget(ReplaceFallback fallback) {
    const auto started = std::chrono::steady_clock::now();
    DWORD error = ERROR_SUCCESS;
    int attempt = 1;
    for (;; ++attempt) {
        if (MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
        error = GetLastError();
        // A read-only target refuses with the same error as a held one, and for good.
        const DWORD attributes = GetFileAttributesW(target_.c_str());
        const bool readOnly =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        if (!heldOpen(error) || readOnly || attempt == kReplaceAttempts) break;
        if (refusedTry_) refusedTry_(attempt);
        std::this_thread::sleep_for(kReplacePause);
    }
    if (fallback == ReplaceFallback::RemoveTarget) {
        const DWORD attributes = GetFileAttributesW(target_.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            DeleteFileW(target_.c_str()) &&
            MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            return {};
        }
    }
    FileResult refused = files_detail::systemRefused(FileStatus::NotReplaced, systemText(error));
    if (attempt > 1) {
        refused.tries = attempt;
        refused.triedFor = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
    }
    return refused;
}

void ReplacedFile::removeTemporary() {
    DeleteFileW(temporary_.c_str());
    temporary_.clear();
}

}  // namespace qm4200
