// The check the fuzz targets make of their invariants: a broken one prints
// what did not hold and aborts, and libFuzzer keeps the input that led there.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace qm4200::fuzz {

[[noreturn]] inline void invariantBroken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

}  // namespace qm4200::fuzz

#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) ::qm4200::fuzz::invariantBroken(#condition, __FILE__, __LINE__); \
    } while (false)
