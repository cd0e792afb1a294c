// Line ends made one, piece by piece.
#include "app/line_endings.h"

namespace qm4200 {

// Calls write up to twice per line, once for its text and once for its end; an empty line gives
// only the end.
void writeWithLineEnding(std::string_view text, LineEnding ending,
                         const std::function<void(std::string_view)>& write) {
    const std::string_view lineEnd = ending == LineEnding::CrLf ? "\r\n" : "\n";
    std::size_t from = 0;
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos;
         lf = text.find('\n', from)) {
        // For "a\r\nb" the LF is at 2 and the line ends at 1, so the pieces are "a", the chosen
        // end and "b". The test against from keeps the look back inside the current line.
        const std::size_t lineEnds = lf > from && text[lf - 1] == '\r' ? lf - 1 : lf;
        if (lineEnds > from) write(text.substr(from, lineEnds - from));
        write(lineEnd);
        from = lf + 1;
    }
    if (from < text.size()) write(text.substr(from));
}

void LineEndingConsole::write(std::string_view text) {
    writeWithLineEnding(text, ending_, [this](std::string_view piece) { console_.write(piece); });
}

}  // namespace qm4200
