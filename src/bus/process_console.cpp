// Standard error as the process console.
#include "bus/process_console.h"

#include <cstdio>

namespace qm4200 {

void StderrConsole::write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace qm4200
