// How much text a multi-line EDIT keeps. The console is appended to for days
// of polling; past kMaxMultiLineText bytes the oldest lines go.
//
// The rule, for an append that would take the text over the cap:
// - Whole lines are dropped from the top (a line ends with '\n', so the
//   console's "\r\n" lines go whole) until the text is at most the trim
//   level, a quarter of the cap below it: the kept text starts at the earliest
//   line start that leaves at most the trim level, so it holds as many whole
//   last lines as fit there. Trimming well below the cap means a steady stream
//   of appends trims once per quarter of the cap, not on every append, so the
//   cost stays linear in what is appended.
// - If no line start leaves the text at or under the trim level, the last
//   line alone is longer than that: it is kept whole if it fits in the cap;
//   otherwise only its last trim-level bytes are kept (not the last cap bytes,
//   so that further appends to the same line do not each trim again). Such a
//   cut moves forward past UTF-8 continuation bytes (at most three), so it
//   never starts inside a character; the kept text may then be up to three
//   bytes shorter.
// An append that keeps the text at or under the cap changes nothing but
// adding the text. The result always ends with the appended text (or, for an
// appended text longer than the cap, with its end).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm4200::kit {

// 1 MiB.
inline constexpr std::size_t kMaxMultiLineText = 1048576;

// What a trim brings the text down to: three quarters of the cap.
constexpr std::size_t trimLevel(std::size_t cap) {
    return cap - cap / 4;
}

// The text to keep after an append, as the current text minus its first
// dropFromCurrent bytes, followed by `appended` (the end of the appended text;
// a view into the text given to capAppend).
struct TextToKeep {
    std::size_t dropFromCurrent = 0;
    std::string_view appended;
};

namespace text_capacity_detail {

constexpr bool isUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

}  // namespace text_capacity_detail

// Which part of current + appended to keep under `cap` (see the rule above).
// Pure and allocation free; only a trim looks at the texts' contents.
inline TextToKeep capAppend(std::string_view current, std::string_view appended,
                            std::size_t cap = kMaxMultiLineText) {
    const std::size_t total = current.size() + appended.size();
    if (total <= cap) return {0, appended};

    // Positions below count in the joined text current + appended.
    const std::size_t joint = current.size();
    const auto at = [&](std::size_t i) { return i < joint ? current[i] : appended[i - joint]; };
    const auto keepFrom = [&](std::size_t start) -> TextToKeep {
        if (start <= joint) return {start, appended};
        return {joint, appended.substr(start - joint)};
    };
    // The first '\n' at or after `from`, or npos.
    const auto newlineFrom = [&](std::size_t from) -> std::size_t {
        if (from < joint) {
            const std::size_t found = current.find('\n', from);
            if (found != std::string_view::npos) return found;
            from = joint;
        }
        const std::size_t found = appended.find('\n', from - joint);
        return found == std::string_view::npos ? found : joint + found;
    };
    // The last '\n' at or before `to`, or npos.
    const auto newlineUpTo = [&](std::size_t to) -> std::size_t {
        if (to >= joint) {
            const std::size_t found = appended.rfind('\n', to - joint);
            if (found != std::string_view::npos) return joint + found;
            if (joint == 0) return std::string_view::npos;
            to = joint - 1;
        }
        return current.rfind('\n', to);
    };

    const std::size_t level = trimLevel(cap);
    // A line starting at or after total - level leaves at most the level; its
    // start follows a '\n' at or after total - level - 1 (level < cap < total).
    const std::size_t newline = newlineFrom(total - level - 1);
    if (newline != std::string_view::npos && newline + 1 < total) return keepFrom(newline + 1);

    // The last line (with its own line end, if any) is longer than the level.
    const std::size_t before = total >= 2 ? newlineUpTo(total - 2) : std::string_view::npos;
    const std::size_t lastLine = before == std::string_view::npos ? 0 : before + 1;
    if (total - lastLine <= cap) return keepFrom(lastLine);

    std::size_t start = total - level;
    for (int skipped = 0;
         skipped < 3 && start < total && text_capacity_detail::isUtf8Continuation(at(start));
         ++skipped) {
        ++start;
    }
    return keepFrom(start);
}

// Appends to text in place, keeping what capAppend keeps. `appended` must not
// view into `text`.
inline void appendCapped(std::string& text, std::string_view appended,
                         std::size_t cap = kMaxMultiLineText) {
    const TextToKeep keep = capAppend(text, appended, cap);
    text.erase(0, keep.dropFromCurrent);
    text.append(keep.appended);
}

}  // namespace qm4200::kit
