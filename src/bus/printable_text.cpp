// Control characters of outside text shown escaped.
#include "bus/printable_text.h"

namespace qm4200 {

PrintableByte printableByte(std::uint8_t byte) {
    PrintableByte shown;
    // Fills the captured result and returns a copy of it; the two unused chars become zero, and
    // size keeps them out of view().
    const auto twoCharacters = [&shown](char letter) {
        shown.chars = {'\\', letter};
        shown.size = 2;
        return shown;
    };
    if (!isControlByte(byte)) {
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
    // High half first, then low: 0x1B gives digits 1 and B. Both indexes stay within 0 to 15, and
    // all four chars are used, so no terminating zero follows.
    shown.chars = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0x0F]};
    shown.size = 4;
    return shown;
}

std::string printableText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    // The view points into a temporary that lives until this statement ends, so append copies the
    // characters in time.
    for (const char c : text) shown.append(printableByte(static_cast<std::uint8_t>(c)).view());
    return shown;
}

}  // namespace qm4200
