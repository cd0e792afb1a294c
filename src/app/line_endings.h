// qm4200-cli's standard output in one line ending: LF on Linux, CR LF on
// Windows. Its lines come from two places: the console's texts, whose lines
// end in CR LF as the window's console keeps them, and the lines the tool adds
// itself (the summary, the port menu, --help, the port's open result), which
// end in LF. Each text is written with its line ends made the stream's, in
// pieces of the text itself, with no copy. Standard error is left as it is
// written: the trace keeps its own formats.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "bus/process_console.h"

namespace qm4200 {

enum class LineEnding : std::uint8_t { Lf, CrLf };

#ifdef _WIN32
constexpr LineEnding kStandardOutputLineEnding = LineEnding::CrLf;
#else
constexpr LineEnding kStandardOutputLineEnding = LineEnding::Lf;
#endif

// Writes text through write with each line end, LF or CR LF, made ending. A
// CR before anything but LF is no line end and stays. A CR LF split between
// two texts is not seen as one: every text written is whole lines or the
// start of one.
void writeWithLineEnding(std::string_view text, LineEnding ending,
                         const std::function<void(std::string_view)>& write);

// A console whose texts reach another with their line ends made one.
class LineEndingConsole final : public ProcessConsole {
  public:
    LineEndingConsole(ProcessConsole& console, LineEnding ending)
        : console_(console), ending_(ending) {}
    void write(std::string_view text) override;

  private:
    ProcessConsole& console_;
    LineEnding ending_;
};

}  // namespace qm4200
