// Standard error as the process console.
#include "bus/process_console.h"

#include "bus/printable_text.h"

namespace qm4200 {

void StderrConsole::write(std::string_view text) {
    std::FILE* stream = stream_ != nullptr ? stream_ : stderr;
    // Runs of bytes that may pass go out as they are, each other byte as its escape.
    std::size_t runStart = 0;
    for (std::size_t k = 0; k <= text.size(); ++k) {
        if (k < text.size()) {
            const auto byte = static_cast<std::uint8_t>(text[k]);
            if (!isControlByte(byte) || byte == '\r' || byte == '\n') continue;
        }
        std::fwrite(text.data() + runStart, 1, k - runStart, stream);
        if (k < text.size()) {
            const PrintableByte shown = printableByte(static_cast<std::uint8_t>(text[k]));
            std::fwrite(shown.chars.data(), 1, shown.size, stream);
        }
        runStart = k + 1;
    }
    std::fflush(stream);
}

}  // namespace qm4200
