// Outside text with its control characters escaped, and the standard-error
// console that lets no control character but the line ends through.
#include "bus/printable_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bus/process_console.h"

namespace qm4200 {
namespace {

using namespace std::string_literals;

TEST(PrintableText, EscapesControlCharactersOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"SN0123456789ABCDEF", "SN0123456789ABCDEF"},
        {"a b~!", "a b~!"},
        {"", ""},
        {"\x1B[2J\x1B]0;x\x07", "\\x1B[2J\\x1B]0;x\\x07"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\0\x01\x1F\x7F"s, "\\x00\\x01\\x1F\\x7F"},
        // A backslash and the bytes of UTF-8 characters stay as they are, even
        // those whose bytes fall in 0x80 to 0x9F (Cyrillic El, the euro sign).
        {"C:\\x1B \xC3\xA9\xD0\x9B\xE2\x82\xAC\xC2\xA0\xF0\x9F\x98\x80\xFF",
         "C:\\x1B \xC3\xA9\xD0\x9B\xE2\x82\xAC\xC2\xA0\xF0\x9F\x98\x80\xFF"},
        // C1 controls: 8-bit CSI and NEL on their own, and in their UTF-8 form.
        {"SN\x9B\x85", "SN\\x9B\\x85"},
        {"\x9B"
         "2J\xC2\x9B"
         "2J\xC2\x85",
         "\\x9B2J\\xC2\\x9B2J\\xC2\\x85"},
        // A byte 0x80 to 0x9F outside a whole character: a lone continuation, a
        // character cut short, an overlong form, a surrogate.
        {"\x80\xE2\x82", "\\x80\xE2\\x82"},
        {"\xC0\x9B\xED\x9F\xBF\xED\xA0\x80", "\xC0\\x9B\xED\x9F\xBF\xED\xA0\\x80"},
    };
    for (const auto& [text, shown] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(printableText(text), shown);
    }
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(printableByte(static_cast<std::uint8_t>(byte)).view(), printableText(one));
        EXPECT_EQ(printableText(one) == one, byte >= 0x20 && byte != 0x7F && !isC1Byte(byte))
            << byte;
    }
}

TEST(StderrConsole, WritesLineEndsButEscapesEveryOtherControlCharacter) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    StderrConsole console(stream);

    console.write("01 07 R A1 70 11 C1  .p | x | rectStatus\r\n");
    console.write("scanf of '>p\x1B[31m\t\x7F\xC3\xA9' failed\n");
    console.write("\x1B");
    console.write(
        "\x9B"
        "31m \xC2\x85 \xD0\x9B\r\n");

    std::rewind(stream);
    std::string written;
    for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) {
        written += static_cast<char>(c);
    }
    std::fclose(stream);
    EXPECT_EQ(written,
              "01 07 R A1 70 11 C1  .p | x | rectStatus\r\n"
              "scanf of '>p\\x1B[31m\\t\\x7F\xC3\xA9' failed\n"
              "\\x1B"
              "\\x9B31m \\xC2\\x85 \xD0\x9B\r\n");
}

}  // namespace
}  // namespace qm4200
