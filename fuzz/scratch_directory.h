// A directory of the fuzz targets' own for the files they write (packages,
// extracted members), made once per process and removed when it ends.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qm4200::fuzz {

class ScratchDirectory {
  public:
    ScratchDirectory() {
        // mkdtemp replaces the six X's in place, so it needs a writable string, which holds the
        // real name afterwards.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qm4200-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchDirectory() {
        // With an error code remove_all reports a failure instead of throwing, which would end the
        // process inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy's destructor would remove the directory while the other object still uses it.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Made on the first call and removed at normal exit; a process that aborts leaves it behind.
inline const ScratchDirectory& scratch() {
    static const ScratchDirectory directory;
    return directory;
}

template <typename Bytes>
void writeWhole(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qm4200::fuzz
