// The firmware packages and the manifest read last, as one object the
// application owns: where packages are looked for and where the files taken out
// of them ("manifest.txt", the image) are written, both the working directory
// unless told otherwise.
//
// How the packages say a failure: a function that can fail gives a scoped
// enum of its own, whose first value is success and whose others each name
// the one rule the package or the file broke (ExtractResult for taking a
// member out, ManifestResult for reading a manifest). Nothing here makes a
// text of a failure; the presentation does (present/upgrade_texts.h).
#pragma once

#include <filesystem>
#include <string_view>

#include "bus/process_console.h"
#include "packages/manifest.h"
#include "packages/package_list.h"
#include "packages/zip_reader.h"

namespace qm4200 {

class Packages {
  public:
    explicit Packages(std::filesystem::path packageDirectory = ".",
                      std::filesystem::path outputDirectory = ".")
        : packageDirectory_(std::move(packageDirectory)),
          outputDirectory_(std::move(outputDirectory)) {}

    PackageList list;
    ManifestTable manifest;

    // Lists the packages of the package directory (once, at start-up); gives 1
    // when at least one was found.
    int listPackages() { return list.listPackages(packageDirectory_); }
    // Reads the manifest of the listed package `package`.
    ManifestResult readManifest(std::string_view package, std::string_view deviceTarget,
                                ProcessConsole& console) {
        return manifest.readManifest(packageDirectory_, package, deviceTarget, console,
                                     outputDirectory_);
    }
    // Takes `member` out of the package `package` into the file `outputName` of the
    // output directory.
    ExtractResult extractMember(std::string_view package, std::string_view member,
                                std::string_view outputName) const;

    const std::filesystem::path& packageDirectory() const { return packageDirectory_; }
    const std::filesystem::path& outputDirectory() const { return outputDirectory_; }

  private:
    std::filesystem::path packageDirectory_;
    std::filesystem::path outputDirectory_;
};

}  // namespace qm4200
