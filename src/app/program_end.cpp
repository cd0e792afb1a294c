// Ending the program without ever waiting past the limit.
#include "app/program_end.h"

#include <cstdio>
#include <cstdlib>

namespace qm4200 {

int endProgram(Worker& worker, kit::Kit& kit, std::chrono::milliseconds limit) {
    const bool ended = worker.stop(limit);
    kit.shutdown();
    if (!ended) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace qm4200
