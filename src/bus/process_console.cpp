// Standard error as the process console.
#include "bus/process_console.h"

#include "bus/printable_text.h"

namespace qm4200 {

void StderrConsole::write(std::string_view text) {
    std::FILE* stream = stream_ != nullptr ? stream_ : stderr;
    // Runs of bytes that may pass go out as they are, each other character as
    // its escape.
    std::size_t runStart = 0;
    std::size_t at = 0;
    const auto flushRun = [&] { std::fwrite(text.data() + runStart, 1, at - runStart, stream); };
    while (at < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[at]);
        if (byte == '\r' || byte == '\n' || (!isControlByte(byte) && byte < 0x80)) {
            ++at;
            continue;
        }
        const PrintableStep step = printableStep(text, at);
        if (step.view() == text.substr(at, step.consumed)) {
            at += step.consumed;
            continue;
        }
        flushRun();
        std::fwrite(step.chars.data(), 1, step.size, stream);
        at += step.consumed;
        runStart = at;
    }
    flushRun();
    std::fflush(stream);
}

}  // namespace qm4200
