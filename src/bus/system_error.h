// The system's own words for its error numbers: the message a failure line on
// the console is followed by ("Error opening comport \\.\COM9 err=2", then
// "The system cannot find the file specified."), and the reason a C library
// call on a file failed, told with the Windows code behind errno where there
// is one, so a file another program holds open is not taken for one the user
// may not write.
#pragma once

#include <string>

namespace qm4200 {

// The system's message for a platform error number (errno on POSIX, a Win32
// code from GetLastError on Windows) on one line, as the system words it:
// "No such file or directory" (strerror_r), "The system cannot find the file
// specified." (FormatMessageW in the neutral language, as UTF-8, its line end
// taken off). "error N" for a number the system has no text for.
std::string systemErrorText(long code);

// The same as a reason in brackets: without a closing full stop, "(The system
// cannot find the file specified)".
std::string systemErrorReason(long code);

// What a failed C library call on a file (fopen, fwrite, fflush, fclose) left
// behind: errno, and on Windows the system's code behind it (_doserrno), 0
// where there is none (POSIX, or a failure of the C library's own).
struct FileError {
    int error = 0;
    unsigned long systemCode = 0;
};

// Clears what lastFileError reads: called just before the call whose failure
// is to be told, so an older failure's code is never taken for its own.
void clearFileError();
// The failure of the latest C library call on a file on this thread.
FileError lastFileError();

// Why a file call failed, for a reason in brackets: "in use by another
// program" for a file another program holds open (Windows' sharing or lock
// violation, which errno calls "Permission denied"); else the system's reason
// for its code, or errno's text when there is no such code ("No space left on
// device"); empty when neither says anything.
std::string fileErrorReason(const FileError& failure);

}  // namespace qm4200
