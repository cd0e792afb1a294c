// The end of a program with a worker thread, after its message loop: stop the
// worker, wait for it at most 1000 ms, shut the kit down.
#pragma once

#include <chrono>

#include "app/worker.h"
#include "kit/kit.h"

namespace qm4200 {

// Gives the exit code 0 once the worker has ended. A worker still inside a pass
// after the limit is not waited for: the process ends at once with exit code 0,
// running no destructor, so nothing the worker still uses is destroyed under it.
int endProgram(Worker& worker, kit::Kit& kit, std::chrono::milliseconds limit = kShutdownWait);

}  // namespace qm4200
