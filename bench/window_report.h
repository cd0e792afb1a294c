// The result line of the window benchmarks: a measurement beside a reference
// taken in the same run on the same machine, their ratio, and the target the
// measurement is held to:
//   <name>: measured X <unit> / <reference> Y <unit> = ratio R (target ...)
#pragma once

#include <cstdio>

namespace qm4200::bench {

inline void reportAgainst(const char* name, double measured, const char* reference,
                          double referenceValue, const char* unit, const char* target) {
    std::printf("%s: measured %.2f %s / %s %.2f %s = ratio %.2f (target %s)\n", name, measured,
                unit, reference, referenceValue, unit, measured / referenceValue, target);
    std::fflush(stdout);
}

}  // namespace qm4200::bench
