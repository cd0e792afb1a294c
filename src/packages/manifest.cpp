// Reading a package's manifest into the table of entries and the target menu.
#include "packages/manifest.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "bus/printable_text.h"
#include "packages/zip_reader.h"

namespace qm4200 {

namespace {

// The blanks the label skips and ends at: those of the "C" locale.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string cut(std::string_view text, std::size_t width) {
    return std::string(text.substr(0, width - 1));
}

// The next piece of the manifest into `piece`: characters up to and including a
// line end, at most kManifestPieceLength of them. A CR LF line end reads as LF,
// as the manifest's text mode gives it on every system. The piece ends at a zero
// byte, as the text of a line does. False at the end of the file.
bool readPiece(std::istream& in, std::string& piece) {
    piece.clear();
    bool any = false;
    while (piece.size() < kManifestPieceLength) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) break;
        any = true;
        char character = static_cast<char>(c);
        if (character == '\r' && in.peek() == '\n') character = static_cast<char>(in.get());
        piece.push_back(character);
        if (character == '\n') break;
    }
    if (const auto zero = piece.find('\0'); zero != std::string::npos) piece.resize(zero);
    return any;
}

// A piece as a refusal shows it: its line end stays, any other control
// character shows escaped.
std::string shownPiece(std::string_view piece) {
    const bool lineEnd = !piece.empty() && piece.back() == '\n';
    if (lineEnd) piece.remove_suffix(1);
    return printableText(piece) + (lineEnd ? "\n" : "");
}

// The text after `at` up to the next comma or the end; empty when there is none.
std::string_view upToComma(std::string_view line, std::size_t at) {
    const std::size_t end = std::min(line.find(',', at), line.size());
    return line.substr(at, end - at);
}

}  // namespace

ManifestLine scanManifestLine(std::string_view line) {
    ManifestLine scanned;
    std::size_t at = 0;
    if (line.empty() || line[at] != '>') return scanned;
    ++at;
    if (at >= line.size()) return scanned;
    scanned.target = line[at++];
    scanned.fields = 1;

    for (std::string* text : {&scanned.device, &scanned.member}) {
        if (at >= line.size() || line[at] != ',') return scanned;
        ++at;
        const std::string_view field = upToComma(line, at);
        if (field.empty()) return scanned;
        *text = field;
        at += field.size();
        ++scanned.fields;
    }

    if (at >= line.size() || line[at] != ',') return scanned;
    ++at;
    while (at < line.size() && isBlank(line[at])) ++at;
    const std::size_t labelStart = at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    if (at == labelStart) return scanned;
    scanned.label = line.substr(labelStart, at - labelStart);
    ++scanned.fields;
    return scanned;
}

ManifestResult ManifestTable::readManifest(const std::filesystem::path& packageDirectory,
                                           std::string_view package, std::string_view deviceTarget,
                                           ProcessConsole& console,
                                           const std::filesystem::path& outputDirectory) {
    {
        std::lock_guard lock(mutex_);
        targetItemCount_ = 0;
    }
    if (deviceTarget.empty()) return ManifestResult::NoDeviceTargets;
    // A name longer than the entries' package field is none of the listed packages.
    if (package.empty() || package.size() >= kManifestPackageWidth)
        return ManifestResult::NotRetrieved;

    const std::filesystem::path manifestPath = outputDirectory / kManifestFileName;
    if (extractMember(packageDirectory / package, kManifestFileName, manifestPath) !=
        ExtractResult::Extracted) {
        return ManifestResult::NotRetrieved;
    }
    std::ifstream manifest(manifestPath, std::ios::binary);
    if (!manifest.is_open()) return ManifestResult::NotOpened;

    const int taken = takeLines(manifest, package, deviceTarget, console);
    std::lock_guard lock(mutex_);
    manifestList_[taken].target = 0;
    targetItemCount_ = taken;
    return ManifestResult::Read;
}

int ManifestTable::takeLines(std::istream& manifest, std::string_view package,
                             std::string_view deviceTarget, ProcessConsole& console) {
    int taken = 0;
    std::string piece;
    while (taken < kMostManifestEntries && readPiece(manifest, piece)) {
        if (piece.empty() || piece.front() != '>') continue;
        const ManifestLine line = scanManifestLine(piece);
        if (line.fields < 4) {
            console.write("scanf of '" + shownPiece(piece) + "' failed\n");
            continue;
        }
        if (deviceTarget.find(line.target) == std::string_view::npos) {
            console.write(printableText(std::string_view(&line.target, 1)) +
                          " is not a deviceTarget(" + printableText(deviceTarget) + ")\n");
            continue;
        }
        ManifestEntry entry{line.target, cut(package, kManifestPackageWidth),
                            cut(line.device, kManifestDeviceWidth),
                            cut(line.member, kManifestMemberWidth),
                            cut(line.label, kManifestLabelWidth)};
        std::string text = std::string(1, entry.target) + ' ' + entry.member + ' ' + entry.label;
        std::lock_guard lock(mutex_);
        manifestList_[taken] = std::move(entry);
        targetTexts_[taken] = cut(text, kTargetTextWidth);
        targetItemCount_ = ++taken;
    }
    return taken;
}

ManifestEntry ManifestTable::entry(int index) const {
    std::lock_guard lock(mutex_);
    // Slots past the end marker still hold an earlier manifest's entries;
    // handed out, they would send that manifest's image.
    if (index < 0 || index >= targetItemCount_) return {};
    return manifestList_[index];
}

std::vector<std::string> ManifestTable::targetItems() const {
    std::lock_guard lock(mutex_);
    return {targetTexts_.begin(), targetTexts_.begin() + targetItemCount_};
}

}  // namespace qm4200
