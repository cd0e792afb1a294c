// A package's manifest: the text file "manifest.txt" inside the package, whose
// lines starting with '>' name a device target, the device kind, the image's
// member name and a label. Reading it fills the table of manifest entries and
// the texts of the upgrade panel's target menu. The worker reads manifests; the
// window thread reads the menu and the entries, so every access takes the
// table's lock and hands out copies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bus/process_console.h"

namespace qm4200 {

constexpr const char* kManifestFileName = "manifest.txt";

// Ten slots: at most nine entries and the end marker (an entry with target 0).
constexpr int kManifestSlots = 10;
constexpr int kMostManifestEntries = kManifestSlots - 1;

// Field widths with the terminator: a field holds one character less. Longer
// texts are cut to fit.
constexpr std::size_t kManifestPackageWidth = 100;
constexpr std::size_t kManifestDeviceWidth = 100;
constexpr std::size_t kManifestMemberWidth = 100;
constexpr std::size_t kManifestLabelWidth = 20;
constexpr std::size_t kTargetTextWidth = 100;

// One read of the manifest takes at most this many characters, up to and
// including a line end; a longer line is read in several pieces, each of them
// treated as a line of its own.
constexpr std::size_t kManifestPieceLength = 199;

struct ManifestEntry {
    char target = 0;      // the target letter; 0 marks the end of the table
    std::string package;  // the file name of the package the entry came from
    std::string device;   // the device kind the image is meant for, shown only
    std::string member;   // the image's name inside the package
    std::string label;    // a word without blanks, shown with the entry
    bool operator==(const ManifestEntry&) const = default;
};

// The fields of a manifest line as the scan ">%c,%[^,],%[^,],%s" reads them: '>',
// the target letter, a comma, the device text up to the next comma, a comma, the
// member name up to the next comma, a comma, then after any blanks the label up
// to the next blank. Device and member need one character at least.
struct ManifestLine {
    int fields = 0;  // how many fields were read, in order (4 when all were)
    char target = 0;
    std::string device;
    std::string member;
    std::string label;
};
ManifestLine scanManifestLine(std::string_view line);

// What readManifest came to.
enum class ManifestResult : std::uint8_t {
    Read,
    NoDeviceTargets,  // the manager has given no target letters
    NotRetrieved,     // "manifest.txt" could not be extracted from the package
    NotOpened,        // "manifest.txt" was extracted but cannot be read back
};

class ManifestTable {
  public:
    // Reads the manifest of the package `package` lying in `packageDirectory`:
    // empties the target menu; with target letters known, extracts "manifest.txt"
    // into `outputDirectory` and fills the slots from the first on with the lines
    // accepted, then marks the end. Lines refused go to the console. Reading stops
    // once nine entries are taken. Slots after the end marker keep what an earlier
    // manifest left in them. Gives a ManifestResult.
    ManifestResult readManifest(const std::filesystem::path& packageDirectory,
                                std::string_view package, std::string_view deviceTarget,
                                ProcessConsole& console,
                                const std::filesystem::path& outputDirectory);

    // The entry in slot `index`; an empty entry (target 0) at the end marker,
    // past it and outside the slots.
    ManifestEntry entry(int index) const;
    // The target menu's texts, "%c %s %s" (target letter, member, label) of each
    // entry, in manifest order.
    std::vector<std::string> targetItems() const;

  private:
    // Takes the accepted lines of an opened manifest; gives how many were taken.
    int takeLines(std::istream& manifest, std::string_view package, std::string_view deviceTarget,
                  ProcessConsole& console);

    mutable std::mutex mutex_;
    std::array<ManifestEntry, kManifestSlots> manifestList_;
    std::array<std::string, kManifestSlots> targetTexts_;
    int targetItemCount_ = 0;  // the menu's records in use; the next one ends it
};

}  // namespace qm4200
