// Control characters of outside text shown escaped.
#include "bus/printable_text.h"

#include <algorithm>

namespace qm4200 {

namespace {

// The length of the well-formed UTF-8 character that opens bytes (two to four
// bytes: no overlong form, no surrogate, nothing past U+10FFFF), or 0.
std::size_t utf8CharacterLength(std::string_view bytes) {
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    // The first byte is read unchecked, so bytes must not be empty.
    const std::uint8_t lead = at(0);
    std::size_t length = 0;
    std::uint8_t secondLow = 0x80;
    std::uint8_t secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte's range narrows for some leads: E0 A0 80 is U+0800, the first character
        // that needs three bytes, and ED 9F BF is U+D7FF, the last before the surrogates.
        if (lead == 0xE0) secondLow = 0xA0;
        if (lead == 0xED) secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // Likewise F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF.
        if (lead == 0xF0) secondLow = 0x90;
        if (lead == 0xF4) secondHigh = 0x8F;
    } else {
        return 0;
    }
    // A character cut off by the end of the text counts as malformed, and printableStep then takes
    // its bytes singly.
    if (bytes.size() < length) return 0;
    if (at(1) < secondLow || at(1) > secondHigh) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (at(k) < 0x80 || at(k) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

PrintableByte printableByte(std::uint8_t byte) {
    PrintableByte shown;
    const auto twoCharacters = [&shown](char letter) {
        shown.chars = {'\\', letter};
        shown.size = 2;
        return shown;
    };
    if (!isControlByte(byte) && !isC1Byte(byte)) {
        shown.chars[0] = static_cast<char>(byte);
        shown.size = 1;
        return shown;
    }
    switch (byte) {
        case '\r':
            return twoCharacters('r');
        case '\n':
            return twoCharacters('n');
        case '\t':
            return twoCharacters('t');
        default:
            break;
    }
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    // For 0x1B the high half is 1 and the low half 11, which gives \x1B.
    shown.chars = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0x0F]};
    shown.size = 4;
    return shown;
}

// at must be below text.size(), since the first byte of the rest is read without a check.
PrintableStep printableStep(std::string_view text, std::size_t at) {
    PrintableStep step;
    const auto append = [&step](std::string_view piece) {
        std::copy(piece.begin(), piece.end(), step.chars.begin() + step.size);
        step.size += piece.size();
    };
    const std::string_view rest = text.substr(at);
    const std::size_t length = utf8CharacterLength(rest);
    // C2 85 is well-formed UTF-8 for the control character U+0085, so without this test it would
    // be copied through unescaped.
    const bool c1Character = length == 2 && static_cast<std::uint8_t>(rest[0]) == 0xC2 &&
                             isC1Byte(static_cast<std::uint8_t>(rest[1]));
    // Length 0 covers plain ASCII as well as malformed bytes. Taking a single byte lets the next
    // step find a character that starts right after a bad one.
    if (length == 0) {
        append(printableByte(static_cast<std::uint8_t>(rest[0])).view());
        step.consumed = 1;
    } else if (c1Character) {
        // The lead is spelled out because 0xC2 is no C1 byte itself and printableByte would not
        // escape it. C2 85 becomes \xC2\x85, eight characters.
        append("\\xC2");
        append(printableByte(static_cast<std::uint8_t>(rest[1])).view());
        step.consumed = 2;
    } else {
        append(rest.substr(0, length));
        step.consumed = length;
    }
    return step;
}

std::string printableText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const PrintableStep step = printableStep(text, at);
        shown.append(step.view());
        // Each step consumes at least one byte, so the loop ends.
        at += step.consumed;
    }
    return shown;
}

}  // namespace qm4200
