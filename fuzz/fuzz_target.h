// The entry point of a fuzz target and the invariant check every target uses.
//
// A target is built twice: linked with libFuzzer, which calls LLVMFuzzerTestOneInput with generated inputs,
// and linked with replay_main.cpp, which calls it with the files of a corpus, so that the corpus replays as a
// test without the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

// Aborts with a message when an invariant does not hold: the fuzzer records the input as a crash, the replay
// fails.
inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzz
