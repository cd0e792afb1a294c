// Fuzz target: a module's identity texts, any bytes, as label values of the
// metrics page.
//
// Input: the bytes, cut at each 0x00 into the serial, part, dc-swv and pfc-swv
// texts (missing ones empty).
//
// Checked: each escaped value is valid UTF-8, holds no raw line feed, and
// every double quote and backslash in it is part of an escape ("\\", "\"",
// "\n"); unescaping it gives the text back with each byte that is not part of
// a valid UTF-8 character as U+FFFD; the page has exactly one line per sample
// and per HELP and TYPE, so no value can start a line of its own.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "present/metrics_page.h"

namespace qm4200::fuzz {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 character at text[at], or 0, decoded the long way.
std::size_t characterLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    if (length == 0 || at + length > text.size()) return 0;
    std::uint32_t code = lead & (0xFFu >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<std::uint8_t>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    const std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < lowest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

// What the value should read as: the text with every stray byte as U+FFFD.
std::string expectedText(std::string_view text) {
    std::string expected;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = characterLength(text, at);
        if (length == 0) {
            expected += kReplacement;
            ++at;
        } else {
            expected.append(text.substr(at, length));
            at += length;
        }
    }
    return expected;
}

// The escaped value read back; checks that it holds no raw quote or line feed.
std::string unescaped(std::string_view value) {
    std::string text;
    for (std::size_t at = 0; at < value.size(); ++at) {
        FUZZ_CHECK(value[at] != '"' && value[at] != '\n');
        if (value[at] != '\\') {
            text += value[at];
            continue;
        }
        FUZZ_CHECK(at + 1 < value.size());
        const char escaped = value[++at];
        FUZZ_CHECK(escaped == '\\' || escaped == '"' || escaped == 'n');
        text += escaped == 'n' ? '\n' : escaped;
    }
    return text;
}

void checkValue(std::string_view text) {
    const std::string value = escapeLabelValue(text);
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t length = characterLength(value, at);
        FUZZ_CHECK(length > 0);
        at += length;
    }
    FUZZ_CHECK(unescaped(value) == expectedText(text));
}

}  // namespace
}  // namespace qm4200::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm4200;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string texts[4];
    std::size_t field = 0;
    for (const char c : input) {
        if (c == '\0') {
            if (++field == 4) break;
        } else {
            texts[field] += c;
        }
    }
    for (const std::string& text : texts) fuzz::checkValue(text);

    MetricsSnapshot snapshot;
    snapshot.bus = texts[0];
    ModuleSample module;
    module.address = 3;
    module.identity = ModuleIdentity{};
    module.identity->serial = texts[0];
    module.identity->part = texts[1];
    module.identity->dcSwv = texts[2];
    module.identity->pfcSwv = texts[3];
    snapshot.modules.push_back(module);
    const std::string page = metricsPage(snapshot);
    // With no readings: module_up, module_info, four transaction results and
    // 11 buckets, the sum and the count, under 10 HELP and 10 TYPE lines.
    FUZZ_CHECK(std::count(page.begin(), page.end(), '\n') == 20 + 1 + 1 + 4 + 11 + 2);
    FUZZ_CHECK(page.find("\nqm4200_module_info{bus=\"") != std::string::npos);
    return 0;
}
