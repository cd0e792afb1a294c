// The sample upgrade package of the demo bus: made at run time, so a new user
// can run a whole upgrade on the simulated manager without a real package.
#pragma once

#include <filesystem>

namespace qm4200 {

constexpr const char* kSamplePackageName = "qm4200-demo.zip";

// Writes the sample package into directory unless a package ("*.zip") is
// there already. Gives true when the directory holds a package afterwards.
bool placeSamplePackage(const std::filesystem::path& directory);

}  // namespace qm4200
