// The cap on a multi-line EDIT's text: appends within it change nothing else;
// past it whole lines go from the top down to the trim level; a last line too
// long for that is kept whole or cut at a character boundary; a long run of
// appends never exceeds the cap and trims rarely. Then the memory backend
// applying it to appends to multi-line EDITs only.
#include "kit/text_capacity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "kit/memory/memory_kit.h"

namespace qm4200::kit {
namespace {

// "0123456789012...": n characters whose positions can be told apart.
std::string counting(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('0' + i % 10);
    return text;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

std::string lines(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i) text += "line" + std::to_string(i) + "\r\n";
    return text;
}

std::string kept(std::string_view current, std::string_view appended, std::size_t cap) {
    std::string text(current);
    appendCapped(text, appended, cap);
    return text;
}

TEST(TextCapacity, AnAppendWithinTheCapOnlyAddsTheText) {
    struct Case {
        std::string current;
        std::string appended;
        std::size_t cap;
    };
    const Case cases[] = {
        {"", "", 40},
        {"", "Search for modules... ", 40},
        {lines(0, 5), "tail", 40},    // 35 + 4
        {lines(0, 5), "tail\r", 40},  // exactly the cap
        {"", counting(40), 40},       // exactly the cap in one go
        {lines(0, 5), "", 35},        // at the cap, nothing appended
        {counting(1000), lines(0, 3), kMaxMultiLineText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.current.size() << " + " << c.appended.size() << " under " << c.cap);
        const TextToKeep keep = capAppend(c.current, c.appended, c.cap);
        EXPECT_EQ(keep.dropFromCurrent, 0u);
        EXPECT_EQ(keep.appended.data(), c.appended.data());
        EXPECT_EQ(keep.appended.size(), c.appended.size());
        EXPECT_EQ(kept(c.current, c.appended, c.cap), c.current + c.appended);
    }
}

TEST(TextCapacity, PastTheCapWholeLinesGoFromTheTopDownToTheTrimLevel) {
    // Cap 40, trim level 30; "lineN\r\n" is 7 bytes.
    struct Case {
        const char* name;
        std::string current;
        std::string appended;
        std::string expected;
    };
    const Case cases[] = {
        {"a line more", lines(0, 5), "line5\r\n", lines(2, 4)},
        // One byte over the cap trims just as far.
        {"one byte over", lines(0, 5), "tail\r\n", lines(2, 3) + "tail\r\n"},
        {"unfinished last line", lines(0, 5), "partial line", lines(3, 2) + "partial line"},
        // Kept lines that come to exactly the trim level stay.
        {"exactly the trim level", "x\r\n" + repeat("1234567\r\n", 3), "abcdefghij\r\n",
         repeat("1234567\r\n", 2) + "abcdefghij\r\n"},
        // Lines ended by "\n" alone are lines too.
        {"bare line ends", "aaaaaaaaa\nbbbbbbbbb\ncccccccc\n", "dddddddddddddd\n",
         "cccccccc\ndddddddddddddd\n"},
        // The cut falls inside the appended text: all of the current text goes.
        {"inside the appended text", "old\r\n", repeat("AAAAAAAAAA\r\n", 3),
         repeat("AAAAAAAAAA\r\n", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = kept(c.current, c.appended, 40);
        EXPECT_EQ(result, c.expected);
        EXPECT_LE(result.size(), trimLevel(40));
    }
}

TEST(TextCapacity, TheKeptPartOfTheAppendedTextIsAViewIntoIt) {
    const std::string current = "old\r\n";
    const std::string appended = repeat("AAAAAAAAAA\r\n", 3);
    const TextToKeep keep = capAppend(current, appended, 40);
    EXPECT_EQ(keep.dropFromCurrent, current.size());
    EXPECT_EQ(keep.appended.data(), appended.data() + 12);
    EXPECT_EQ(keep.appended.size(), 24u);
}

TEST(TextCapacity, ALastLineLongerThanTheTrimLevelIsKeptWholeIfItFitsElseCut) {
    // Cap 40, trim level 30.
    const std::string fits = counting(35);
    const std::string fitsWithEnd = counting(33) + "\r\n";
    const std::string giant = counting(100);
    const std::string giantWithEnd = counting(100) + "\r\n";
    const std::string spanning = "x\r\n" + counting(50);
    struct Case {
        const char* name;
        std::string current;
        std::string appended;
        std::string expected;
    };
    const Case cases[] = {
        {"fits in the cap", "abcdef\r\n", fits, fits},
        {"fits with its line end", "abcdef\r\n", fitsWithEnd, fitsWithEnd},
        {"giant appended line", lines(0, 2), giant, giant.substr(70)},
        {"giant line with its line end", lines(0, 2), giantWithEnd, giantWithEnd.substr(72)},
        {"giant line begun in the current text", spanning, "ABCDEFGHIJ",
         spanning.substr(spanning.size() - 20) + "ABCDEFGHIJ"},
        {"giant line on an empty text", "", giant, giant.substr(70)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kept(c.current, c.appended, 40), c.expected);
    }
}

TEST(TextCapacity, ACutInsideALineNeverStartsInsideAUtf8Character) {
    // A run of one multi-byte character cut at the trim level: the cut moves
    // forward to the next character.
    struct Case {
        const char* character;
        std::size_t cap;  // trim level cap - cap / 4
        std::size_t keptSize;
    };
    const Case cases[] = {
        {"\xC3\xA9", 44, 32},          // level 33: one byte forward
        {"\xF0\x9F\x98\x80", 44, 32},  // level 33: one byte forward
        {"\xF0\x9F\x98\x80", 45, 32},  // level 34: two bytes forward
        {"\xF0\x9F\x98\x80", 46, 32},  // level 35: three bytes forward
        {"\xE2\x82\xAC", 40, 30},      // level 30: already a boundary
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "cap " << c.cap << ", " << std::strlen(c.character) << "-byte character");
        const std::string run = repeat(c.character, 40);
        const std::string result = kept("", run, c.cap);
        EXPECT_EQ(result.size(), c.keptSize);
        EXPECT_EQ(result, run.substr(run.size() - c.keptSize));
        EXPECT_EQ(result.substr(0, std::strlen(c.character)), c.character);
    }
    // Bytes that are not UTF-8: at most three are skipped.
    const std::string broken(100, '\x80');
    EXPECT_EQ(kept("", broken, 40).size(), trimLevel(40) - 3);
}

TEST(TextCapacity, ALongRunOfAppendsStaysUnderTheCapAndTrimsOncePerQuarter) {
    // Pieces of random length, most ending a line, some not, appended to a
    // text under a small cap; `stream` is everything appended.
    constexpr std::size_t kCap = 1000;
    const std::size_t level = trimLevel(kCap);
    std::mt19937 random(4200);
    std::uniform_int_distribution<int> length(0, 60);
    std::uniform_int_distribution<int> ending(0, 3);
    std::string text;
    std::string stream;
    std::size_t trims = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string piece = counting(static_cast<std::size_t>(length(random)));
        if (ending(random) != 0) piece += "\r\n";
        const std::size_t before = text.size();
        appendCapped(text, piece, kCap);
        stream += piece;

        ASSERT_LE(text.size(), kCap);
        ASSERT_TRUE(std::string_view(stream).ends_with(text)) << "append " << i;
        if (text.size() == before + piece.size()) continue;
        ++trims;
        // A trim lands at or under the level, at the start of a line.
        ASSERT_LE(text.size(), level) << "append " << i;
        ASSERT_EQ(stream[stream.size() - text.size() - 1], '\n') << "append " << i;
    }
    // Every trim starts over the cap and ends at or under the level, so at
    // least cap - level bytes are appended between two trims.
    EXPECT_GT(trims, 0u);
    EXPECT_LE(trims, stream.size() / (kCap - level));
}

TEST(TextCapacity, TheConsoleKeepsAtMostOneMebibyteOfWholeLines) {
    std::string console;
    std::size_t largest = 0;
    std::string last;
    for (int i = 0; i < 120000; ++i) {
        last = "Module " + std::to_string(i) + ": 48.000 V 12.500 A\r\n";
        appendCapped(console, last);
        largest = std::max(largest, console.size());
    }
    EXPECT_LE(largest, kMaxMultiLineText);
    EXPECT_GT(largest, trimLevel(kMaxMultiLineText));  // it did fill up
    EXPECT_TRUE(console.starts_with("Module "));
    EXPECT_TRUE(console.ends_with(last));
}

TEST(MemoryKitTextCapacity, AppendsToMultiLineEditsAreCappedAndNothingElseIs) {
    // Two mebibytes set (setText is never capped), then one line appended; a
    // single-line field the user types into keeps all of it but its line ends.
    const std::string big = repeat("Module 12: 48.000 V\r\n", 2 * kMaxMultiLineText / 21 + 1);
    ASSERT_GT(big.size(), 2 * kMaxMultiLineText - 21);
    struct Case {
        const char* name;
        Kind kind;
        unsigned style;
        bool capped;
    };
    const Case cases[] = {
        {"console", Kind::Edit, kMultiLine | kBorder | kVerticalScroll, true},
        {"setpoint field", Kind::Edit, kMultiLine, true},
        {"single-line field", Kind::Edit, kSingleLine | kBorder, false},
        {"single-line reading", Kind::Edit, kSingleLine | kReadOnly, false},
        {"button with the multi-line bit", Kind::Button, kMultiLine, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryKit kit;
        const Handle window = kit.create(kNone, Kind::Panel, "main", -1, -1);
        const Handle component = kit.create(window, c.kind, "text", 0, 0, c.style);
        const bool typedInto = c.kind == Kind::Edit && c.style == (kSingleLine | kBorder);
        const auto held = [&](const std::string& text) {
            return typedInto ? withoutLineBreaks(text) : text;
        };
        kit.setText(component, big);
        EXPECT_EQ(kit.getText(component), held(big));

        kit.appendText(component, "Search for modules... \r\n");
        const std::string text = kit.getText(component);
        EXPECT_TRUE(text.ends_with(held("Search for modules... \r\n")));
        if (c.capped) {
            EXPECT_LE(text.size(), trimLevel(kMaxMultiLineText));
            EXPECT_TRUE(text.starts_with("Module 12: "));
        } else {
            EXPECT_EQ(text, held(big + "Search for modules... \r\n"));
        }
    }
}

}  // namespace
}  // namespace qm4200::kit
