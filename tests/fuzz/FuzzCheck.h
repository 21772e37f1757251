#pragma once
// A broken invariant ends the run the way a sanitizer does, so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

namespace tavisk {

#define FUZZ_CHECK(condition, ...)                                                                 \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "invariant broken (%s:%d): %s\n  ", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fprintf(stderr, "\n");                                                            \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

} // namespace tavisk
