// Standard output's one line ending: the console's CR LF and the tool's own
// LF both come out as the stream's, whatever else a text holds.
#include "app/line_endings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm4200 {
namespace {

struct Case {
    const char* text;
    const char* asLf;
    const char* asCrLf;
};

const Case kCases[] = {
    {"", "", ""},
    {"no line end", "no line end", "no line end"},
    // A console line and a summary line, as standard output mixes them.
    {"lamp test sent to module 3\r\n--- table\n", "lamp test sent to module 3\n--- table\n",
     "lamp test sent to module 3\r\n--- table\r\n"},
    {"\n", "\n", "\r\n"},
    {"\r\n", "\n", "\r\n"},
    {"\n\n\r\n\r\n", "\n\n\n\n", "\r\n\r\n\r\n\r\n"},
    // A CR that ends no line stays, and so does one before a CR LF.
    {"a\rb\r\r\n", "a\rb\r\n", "a\rb\r\r\n"},
    {"end\r", "end\r", "end\r"},
    // Tabs and a line not yet ended, as a details report and the search's
    // progress are appended.
    {"3 details:\r\n\tserial\tAB12\r\nSearch for modules... 1 ",
     "3 details:\n\tserial\tAB12\nSearch for modules... 1 ",
     "3 details:\r\n\tserial\tAB12\r\nSearch for modules... 1 "},
};

std::string written(std::string_view text, LineEnding ending) {
    std::string out;
    writeWithLineEnding(text, ending, [&out](std::string_view piece) {
        EXPECT_FALSE(piece.empty()) << "an empty piece";
        out += piece;
    });
    return out;
}

TEST(LineEndings, EveryLineEndIsTheStreams) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(written(c.text, LineEnding::Lf), c.asLf);
        EXPECT_EQ(written(c.text, LineEnding::CrLf), c.asCrLf);
    }
}

// The port's open result reaches standard output through a console.
TEST(LineEndings, AConsolePassesItsTextsOnMadeOne) {
    CapturingConsole out;
    LineEndingConsole crLf(out, LineEnding::CrLf);
    crLf.write("Successful opening comport\n");
    crLf.write("module 6 stopped answering\r\n");
    EXPECT_EQ(out.text(), "Successful opening comport\r\nmodule 6 stopped answering\r\n");

    out.clear();
    LineEndingConsole lf(out, LineEnding::Lf);
    lf.write("module 6 stopped answering\r\n");
    EXPECT_EQ(out.text(), "module 6 stopped answering\n");
}

}  // namespace
}  // namespace qm4200
