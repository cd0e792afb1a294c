// Bytes from outside (a module's identity registers, a manager's identity or
// target letters, a package's manifest) as a terminal or the console may show
// them. A control character is shown escaped, so no such byte can move the
// cursor, clear the screen or start an escape sequence:
//   CR -> "\r", LF -> "\n", tab -> "\t" (a backslash and a letter);
//   any other byte 0x00 to 0x1F and DEL (0x7F) -> "\x" and two upper-case
//   hexadecimal digits ("\x1B" for ESC, "\x00", "\x7F");
//   the C1 controls the same way: a byte 0x80 to 0x9F that is not inside a
//   UTF-8 character ("\x9B", the 8-bit CSI, "\x85", NEL), and the UTF-8 form
//   of U+0080 to U+009F byte by byte ("\xC2\x9B").
// Every other byte stays as it is: printable ASCII, the backslash itself, the
// bytes of every other UTF-8 character, and bytes 0xA0 to 0xFF outside one
// (shown by a UTF-8 terminal as a replacement character, by a Latin-1 one as
// a letter). So a text made of printable characters comes out unchanged. The
// form is for reading only: it is not undone, and a text that already holds
// "\x1B" shows the same as one that held ESC.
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

// True for 0x80 to 0x9F, the bytes a terminal in an 8-bit mode takes as C1
// controls.
constexpr bool isC1Byte(std::uint8_t byte) {
    return byte >= 0x80 && byte <= 0x9F;
}

// One byte on its own as printableText shows it: the byte itself, or its
// escape of two or four characters. Needs no allocation, for lines built in
// fixed buffers. A byte of 0x80 and above is taken as outside any UTF-8
// character, so 0x80 to 0x9F are escaped.
struct PrintableByte {
    std::array<char, 4> chars{};
    std::size_t size = 0;
    std::string_view view() const { return {chars.data(), size}; }
};
PrintableByte printableByte(std::uint8_t byte);

// What printableText makes of the text at offset at: a whole UTF-8 character
// as it is, the escape of one byte, or the escapes of a C1 control's two
// UTF-8 bytes; consumed tells how many bytes of text that took. Needs no
// allocation. at must be inside text.
struct PrintableStep {
    std::array<char, 8> chars{};
    std::size_t size = 0;
    std::size_t consumed = 0;
    std::string_view view() const { return {chars.data(), size}; }
};
PrintableStep printableStep(std::string_view text, std::size_t at);

// The text with every control character escaped as above.
std::string printableText(std::string_view text);

}  // namespace qm4200
