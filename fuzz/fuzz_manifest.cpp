// Fuzz target: readManifest on arbitrary manifest text.
//
// Input: byte 0 is the number of target letters the manager serves (modulo
// 20), the letters follow; the rest is the text of "manifest.txt", which the
// target stores in a package of its own before reading it the way the
// program does.
//
// Checked: at most nine entries, each with a served target letter, a device
// and a member without commas, a label without blanks, each field within its
// width; the entries come from the manifest's lines in their order (their
// fields stand in the text as written); the menu texts are the entries'
// letter, member and label; the end marker follows the last entry; the
// console's refusals hold no control character but their line ends.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bus/printable_text.h"
#include "bus/process_console.h"
#include "fuzz_check.h"
#include "packages/manifest.h"
#include "scratch_directory.h"

namespace qm4200::fuzz {
namespace {

void putLe(std::string& out, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A package that holds the manifest as its one stored member.
std::string packageWith(std::string_view manifest) {
    const auto crc = static_cast<std::uint32_t>(crc32(
        0L, reinterpret_cast<const Bytef*>(manifest.data()), static_cast<uInt>(manifest.size())));
    const std::string_view name = kManifestFileName;
    std::string out;
    putLe(out, 0x04034B50, 4);
    putLe(out, 10, 2);  // version needed
    putLe(out, 0, 2);   // flags
    putLe(out, 0, 2);   // stored
    putLe(out, 0, 4);   // time and date
    putLe(out, crc, 4);
    putLe(out, static_cast<std::uint32_t>(manifest.size()), 4);
    putLe(out, static_cast<std::uint32_t>(manifest.size()), 4);
    putLe(out, static_cast<std::uint32_t>(name.size()), 2);
    putLe(out, 0, 2);
    out.append(name);
    out.append(manifest);
    return out;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text as its lines read: a CR LF line end reads as LF.
std::string withLfLineEnds(std::string_view text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (!(text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n'))
            out.push_back(text[k]);
    }
    return out;
}

}  // namespace
}  // namespace qm4200::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm4200;
    using namespace qm4200::fuzz;
    if (size == 0) return 0;
    const std::size_t letterCount = std::min<std::size_t>(data[0] % 20, size - 1);
    const std::string targets(reinterpret_cast<const char*>(data + 1), letterCount);
    const std::string_view manifest(reinterpret_cast<const char*>(data + 1 + letterCount),
                                    size - 1 - letterCount);

    const std::filesystem::path directory = scratch().path();
    writeWhole(directory / "package.zip", packageWith(manifest));
    CapturingConsole console;
    ManifestTable table;
    const ManifestResult result =
        table.readManifest(directory, "package.zip", targets, console, directory);

    const std::vector<std::string> items = table.targetItems();
    if (targets.empty()) {
        FUZZ_CHECK(result == ManifestResult::NoDeviceTargets && items.empty());
        return 0;
    }
    FUZZ_CHECK(result == ManifestResult::Read);
    FUZZ_CHECK(items.size() <= static_cast<std::size_t>(kMostManifestEntries));
    const std::string text = withLfLineEnds(manifest);
    std::size_t searchFrom = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const ManifestEntry entry = table.entry(static_cast<int>(k));
        FUZZ_CHECK(entry.target != 0 && targets.find(entry.target) != std::string::npos);
        FUZZ_CHECK(entry.package == "package.zip");
        FUZZ_CHECK(!entry.device.empty() && entry.device.size() < kManifestDeviceWidth);
        FUZZ_CHECK(!entry.member.empty() && entry.member.size() < kManifestMemberWidth);
        FUZZ_CHECK(!entry.label.empty() && entry.label.size() < kManifestLabelWidth);
        FUZZ_CHECK(entry.device.find(',') == std::string::npos);
        FUZZ_CHECK(entry.member.find(',') == std::string::npos);
        for (const char c : entry.label) FUZZ_CHECK(!isBlank(c) && c != '\0');
        FUZZ_CHECK(entry.device.find('\0') == std::string::npos);
        FUZZ_CHECK(entry.member.find('\0') == std::string::npos);

        // The line the entry came from, after those of the entries before it.
        const std::string head = std::string(">") + entry.target + "," + entry.device;
        const std::size_t at = text.find(head, searchFrom);
        FUZZ_CHECK(at != std::string::npos);
        FUZZ_CHECK(text.find(entry.member, at) != std::string::npos);
        FUZZ_CHECK(text.find(entry.label, at) != std::string::npos);
        searchFrom = at + 1;

        const std::string item =
            std::string(1, entry.target) + ' ' + entry.member + ' ' + entry.label;
        FUZZ_CHECK(items[k] == item.substr(0, kTargetTextWidth - 1));
    }
    FUZZ_CHECK(table.entry(static_cast<int>(items.size())).target == 0);
    for (const char c : console.text()) {
        FUZZ_CHECK(c == '\n' || !isControlByte(static_cast<std::uint8_t>(c)));
    }
    return 0;
}
