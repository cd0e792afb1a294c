// What the two platform halves of the replaced file share with the common one.
#pragma once

#include <filesystem>
#include <string_view>

#include "bus/replaced_file.h"

namespace qm4200::files_detail {

// How many names a writer draws before it gives up on making its temporary file.
constexpr int kNameTries = 100;

// NotRegular with its cause and kind when target is there and is not a regular file
// or a link to one (or to nothing); okay otherwise.
FileResult targetRefusal(const std::filesystem::path& target);
// A fresh name ".NAME.XXXXXX.tmp" beside target.
std::filesystem::path temporaryFor(const std::filesystem::path& target);

// A platform call's failure: status, with the system's text of the error.
FileResult systemRefused(FileStatus status, std::string_view systemWords);

}  // namespace qm4200::files_detail
