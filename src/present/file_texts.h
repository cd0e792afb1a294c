// The words for a replaced file's result: the reason a console line carries
// after "cannot be written: ", and the status names for test and diagnostic
// output.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "bus/replaced_file.h"

namespace qm4200 {

// Why a step failed, the system's own words in brackets where it has them;
// empty when okay:
//   NotRegular   "it is a folder, not a regular file" (a device, a FIFO, a
//                socket; "it links to a folder, not a regular file")
//   NotCreated   "no file can be made in its folder (No such file or directory)",
//                "no file can be made in its folder (every name drawn was
//                taken)", "it names no file"
//   NotWritten   "writing it failed (No space left on device)"
//   NotReplaced  "it cannot be replaced (Permission denied)"; on Windows, when
//                every try was refused: "it cannot be replaced (The process
//                cannot access the file ...), still refused after 20 tries in 391 ms"
//   NotOpen      "no file is open for writing", "the writer was opened before"
std::string fileResultReason(const FileResult& result);

// "okay", "not a regular file", "not created", "not written", "not replaced",
// "not open".
std::string_view fileStatusText(FileStatus status);

// The status, and ": " and the reason when there is one.
std::ostream& operator<<(std::ostream& out, FileStatus status);
std::ostream& operator<<(std::ostream& out, const FileResult& result);

}  // namespace qm4200
