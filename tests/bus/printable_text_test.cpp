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
        // A backslash and the bytes of UTF-8 characters stay as they are.
        {"C:\\x1B \xC3\xA9\x80\xFF", "C:\\x1B \xC3\xA9\x80\xFF"},
    };
    for (const auto& [text, shown] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(printableText(text), shown);
    }
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(printableByte(static_cast<std::uint8_t>(byte)).view(), printableText(one));
        EXPECT_EQ(printableText(one) == one, byte >= 0x20 && byte != 0x7F) << byte;
    }
}

TEST(StderrConsole, WritesLineEndsButEscapesEveryOtherControlCharacter) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    StderrConsole console(stream);

    console.write("01 07 R A1 70 11 C1  .p | x | rectStatus\r\n");
    console.write("scanf of '>p\x1B[31m\t\x7F\xC3\xA9' failed\n");
    console.write("\x1B");

    std::rewind(stream);
    std::string written;
    for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) {
        written += static_cast<char>(c);
    }
    std::fclose(stream);
    EXPECT_EQ(written,
              "01 07 R A1 70 11 C1  .p | x | rectStatus\r\n"
              "scanf of '>p\\x1B[31m\\t\\x7F\xC3\xA9' failed\n"
              "\\x1B");
}

}  // namespace
}  // namespace qm4200
