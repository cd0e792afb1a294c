// The firmware packages on offer: the "*.zip" files of a directory (the working
// directory unless told otherwise), listed at start-up and again each time the
// upgrade panel's package menu is opened, so a package copied in while the
// program runs is offered. The window thread builds the list.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qm4200 {

constexpr int kPackageSlots = 10;
// A package name fits a field of 100 characters with its terminator.
constexpr std::size_t kPackageNameWidth = 100;
constexpr std::size_t kLongestPackageName = kPackageNameWidth - 1;

// Whether a file name is a package's: it ends in ".zip", in any letter case.
bool isPackageName(std::string_view name);

class PackageList {
  public:
    // Lists the packages of `directory`: the regular files whose names end in
    // ".zip" and have at most 99 characters, in byte order of their names, the
    // first ten of them, in place of those listed before. Gives 1 when at
    // least one was found, 0 (and an empty list) otherwise.
    int listPackages(const std::filesystem::path& directory);

    // The name in slot `index`; empty outside the list.
    std::string packageName(int index) const;
    // The package menu's texts: the names listed, in order (none before a listing).
    std::vector<std::string> packageItems() const;

  private:
    mutable std::mutex mutex_;
    std::array<std::string, kPackageSlots> packageNames_;
    int count_ = 0;  // slots in use; the menu ends after them
};

}  // namespace qm4200
