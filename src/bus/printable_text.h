// Bytes from outside (a module's identity registers, a manager's identity or
// target letters, a package's manifest) as a terminal or the console may show
// them. A control character is shown escaped, so no such byte can move the
// cursor, clear the screen or start an escape sequence:
//   CR -> "\r", LF -> "\n", tab -> "\t" (a backslash and a letter);
//   any other byte 0x00 to 0x1F and DEL (0x7F) -> "\x" and two upper-case
//   hexadecimal digits ("\x1B" for ESC, "\x00", "\x7F").
// Every other byte stays as it is: printable ASCII, the backslash itself and
// bytes of 0x80 and above (the parts of UTF-8 characters). So a text made of
// printable characters comes out unchanged. The form is for reading only: it is
// not undone, and a text that already holds "\x1B" shows the same as one that
// held ESC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm4200 {

// True for 0x00 to 0x1F and 0x7F.
constexpr bool isControlByte(std::uint8_t byte) {
    return byte < 0x20 || byte == 0x7F;
}

// One byte as printableText shows it: the byte itself, or its escape of two or
// four characters. Needs no allocation, for lines built in fixed buffers.
struct PrintableByte {
    std::array<char, 4> chars{};
    std::size_t size = 0;
    std::string_view view() const { return {chars.data(), size}; }
};
PrintableByte printableByte(std::uint8_t byte);

// The text with every control character escaped as above.
std::string printableText(std::string_view text);

}  // namespace qm4200
