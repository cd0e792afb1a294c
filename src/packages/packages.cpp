// The packages object: the list, the manifest table and their two directories.
#include "packages/packages.h"

namespace qm4200 {

ExtractResult Packages::extractMember(std::string_view package, std::string_view member,
                                      std::string_view outputName) const {
    return qm4200::extractMember(packageDirectory_ / package, member,
                                 outputDirectory_ / outputName);
}

}  // namespace qm4200
