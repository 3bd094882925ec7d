// Every variant of the IEEE to IBM kernel, in both byte orders, against the step-by-step conversion for all
// 2^32 input words.
#include "segy.h"
#include "word_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// Workers split the 32-bit input space into adjoining ranges, and each returns one of these
// tallies, which the test reads after joining them. A word counts once for each variant and byte
// order that gets it wrong, and firstWord means something only when count is nonzero.
struct Mismatch {
    std::uint64_t count = 0;
    std::uint32_t firstWord = 0;
};

// Converts the words [begin, end) in chunks with every variant and order, counting the words that differ.
Mismatch checkRange(std::uint64_t begin, std::uint64_t end) {
    constexpr std::size_t CHUNK = 1 << 16;
    std::vector<std::uint32_t> in(CHUNK), expected(CHUNK), out(CHUNK);
    Mismatch m;
    // The bounds are 64-bit because the last range ends at 2^32, which a 32-bit counter could not
    // reach.
    for (std::uint64_t at = begin; at < end; at += CHUNK) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, end - at));
        for (std::size_t i = 0; i < n; ++i) {
            in[i] = static_cast<std::uint32_t>(at + i);
            expected[i] = reference::ibmOf(in[i]);
        }
        for (const SegySampleKernels& kernels : segSampleKernelVariants())
            for (const bool big : {false, true}) {
                (big ? kernels.ieeeToIbmBig
                     : kernels.ieeeToIbmLittle)(reinterpret_cast<const std::uint8_t*>(in.data()),
                                                reinterpret_cast<std::uint8_t*>(out.data()), n);
                // The increment runs only on a mismatch, so firstWord keeps the first one met in
                // chunk, variant and order sequence, not necessarily the smallest.
                for (std::size_t i = 0; i < n; ++i)
                    if (out[i] != (big ? reference::reversed(expected[i]) : expected[i]) && m.count++ == 0)
                        m.firstWord = in[i];
            }
    }
    return m;
}

TEST(IeeeToIbmExhaustive, EveryWordEveryVariantBothOrders) {
    // hardware_concurrency may return 0, which would leave no workers and a zero divisor.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    constexpr std::uint64_t WORDS = std::uint64_t{1} << 32;
    std::vector<Mismatch> results(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&results, t, threads] {
            // Multiplying before dividing leaves no gaps: three threads split at 1431655765 and
            // 2863311530. Each writes only its own preallocated element, so no lock is needed.
            results[t] = checkRange(WORDS * t / threads, WORDS * (t + 1) / threads);
        });
    for (std::thread& worker : workers)
        worker.join();
    for (const Mismatch& m : results)
        EXPECT_EQ(m.count, 0u) << "first word that differs: 0x" << std::hex << m.firstWord;
}

} // namespace
