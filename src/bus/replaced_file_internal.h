// What the two platform halves of the replaced file share with the common one.
#pragma once

#include <filesystem>
#include <string_view>

#include "bus/replaced_file.h"

namespace qm4200::files_detail {

// How many names a writer draws before it gives up on making its temporary file.
constexpr int kNameTries = 100;

// NotRegular with its reason when target is there and is not a regular file
// or a link to one (or to nothing); okay otherwise.
FileResult targetRefusal(const std::filesystem::path& target);
// A fresh name ".NAME.XXXXXX.tmp" beside target.
std::filesystem::path temporaryFor(const std::filesystem::path& target);

// The failures of the platform's calls, with the system's text of the error.
FileResult notCreated(std::string_view systemText);
FileResult namesAllTaken();
FileResult notWritten(std::string_view systemText);
FileResult notReplaced(std::string_view systemText);

}  // namespace qm4200::files_detail
