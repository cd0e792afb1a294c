// Files for the package tests: a scratch directory, whole files written and read
// back, and packages made by Info-ZIP's zip.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qm4200::testing {

// A fresh directory under the system's temporary folder, removed at the end.
class PackageScratch {
  public:
    PackageScratch() {
        std::random_device entropy;
        for (;;) {
            std::ostringstream name;
            name << "qm4200-packages-" << std::hex << entropy() << entropy();
            path_ = std::filesystem::temp_directory_path() / name.str();
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~PackageScratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PackageScratch(const PackageScratch&) = delete;
    PackageScratch& operator=(const PackageScratch&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

template <typename Bytes>
void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files of a directory, names sorted.
inline std::vector<std::string> filesIn(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

constexpr const char* kInfoZip = "/usr/bin/zip";

inline bool haveInfoZip() {
    return std::filesystem::exists(kInfoZip);
}

// Runs a shell command line inside `directory` (Info-ZIP's zip and a pipe at
// most); gives its exit status.
inline int runIn(const std::filesystem::path& directory, const std::string& command) {
    return std::system(("cd '" + directory.string() + "' && " + command).c_str());
}

// Bytes that look like an image: every value, in an order that shows misplaced data.
inline std::string imageBytes(std::size_t size, std::uint32_t seed = 1) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

}  // namespace qm4200::testing
