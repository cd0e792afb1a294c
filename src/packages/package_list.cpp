// The list of packages: a search of one directory for "*.zip" files.
#include "packages/package_list.h"

#include <algorithm>
#include <system_error>

namespace qm4200 {

namespace {

constexpr std::string_view kPackageExtension = ".zip";

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool isPackageName(std::string_view name) {
    if (name.size() < kPackageExtension.size()) return false;
    const std::string_view ending = name.substr(name.size() - kPackageExtension.size());
    return std::equal(ending.begin(), ending.end(), kPackageExtension.begin(),
                      [](char a, char b) { return lowerAscii(a) == b; });
}

int PackageList::listPackages(const std::filesystem::path& directory) {
    std::vector<std::string> found;
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    // A directory that cannot be read offers no packages.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        std::string name = entries->path().filename().string();
        if (!isPackageName(name) || name.size() > kLongestPackageName) continue;
        std::error_code statusError;
        if (!entries->is_regular_file(statusError)) continue;
        found.push_back(std::move(name));
    }
    // The directory gives its entries in no particular order; sorted, the menu
    // lists the same packages in the same order each time.
    std::sort(found.begin(), found.end());
    const int count = static_cast<int>(std::min<std::size_t>(found.size(), kPackageSlots));

    // A package removed since the last listing is no longer offered.
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) packageNames_[i] = found[i];
    count_ = count;
    return count > 0 ? 1 : 0;
}

std::string PackageList::packageName(int index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= count_) return {};
    return packageNames_[index];
}

std::vector<std::string> PackageList::packageItems() const {
    std::lock_guard lock(mutex_);
    return {packageNames_.begin(), packageNames_.begin() + count_};
}

}  // namespace qm4200
