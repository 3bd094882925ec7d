// The kernels over runs of sample words: IEEE to IBM in both byte orders, byte reversal, plain copy. Each has
// a portable variant and, on x86, an AVX2 variant; the CPU decides once which one runs.
//
// The portable code works on blocks of a fixed number of words copied into local arrays: without branches,
// with a constant trip count and nothing that may alias, the compiler turns a block into vector code of the
// baseline instruction set, also at -O2. The words after the last whole block go one by one.
#include "platform.h"
#include "segy.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define SEGY_AVX2_KERNELS 1
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t BLOCK = 16;
constexpr std::size_t WORD = 4;

// Byte reversal of a word written with shifts and masks, which the compiler vectorises in a loop where it
// keeps a byte-swap instruction scalar.
constexpr std::uint32_t reverseWord(std::uint32_t w) {
    return (w >> 24) | ((w >> 8) & 0x0000FF00u) | ((w << 8) & 0x00FF0000u) | (w << 24);
}

// IEEE to IBM of one word, truncating.
constexpr std::uint32_t ibmOf(std::uint32_t w) {
    const std::uint32_t fraction = (w & 0x007FFFFFu) | 0x00800000u;
    // With e the biased exponent, e - 126 (from -126 to 129) is rounded up to a multiple of 4 (a power of 16)
    // in `steps` steps, each shifting the fraction right by one bit: the magnitude is truncated.
    const std::uint32_t e = (w >> 23) & 0xFFu;
    const std::uint32_t steps = (2u - e) & 3u; // (4 - ((e - 126) & 3)) & 3
    const std::uint32_t one = 0u - std::uint32_t{steps == 1}, two = 0u - std::uint32_t{steps == 2},
                        three = 0u - std::uint32_t{steps == 3};
    const std::uint32_t shifted = (fraction & ~(one | two | three)) | ((fraction >> 1) & one) |
                                  ((fraction >> 2) & two) | ((fraction >> 3) & three);
    // (e - 126 + steps) / 4 + 64, the division exact.
    const std::uint32_t exponent = (e + steps + 130u) >> 2;
    return ((w & 0x80000000u) | (exponent << 24) | shifted) & (0u - std::uint32_t{w != 0}); // only 0 is 0
}

enum class Op { ibmLittle, ibmBig, reverse, copy };

// The conversion and the byte reversal go in two loops over the block: the compiler vectorises each of them,
// not the two in one.
template <Op op, std::size_t N>
void portableBlock(const std::uint8_t* in, std::uint8_t* out) {
    std::uint32_t w[N];
    std::memcpy(w, in, sizeof w);
    if constexpr (op == Op::ibmLittle || op == Op::ibmBig)
        for (std::uint32_t& word : w)
            word = ibmOf(word);
    if constexpr (op == Op::ibmBig || op == Op::reverse)
        for (std::uint32_t& word : w)
            word = reverseWord(word);
    std::memcpy(out, w, sizeof w);
}

template <Op op>
void portable(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    const std::size_t whole = count - count % BLOCK;
    for (std::size_t at = 0; at < whole; at += BLOCK)
        portableBlock<op, BLOCK>(in + at * WORD, out + at * WORD);
    for (std::size_t at = whole; at < count; ++at)
        portableBlock<op, 1>(in + at * WORD, out + at * WORD);
}

#ifdef SEGY_AVX2_KERNELS

#define SEGY_AVX2 __attribute__((target("avx2")))

// ibmOf on eight words: the variable shift of AVX2 makes the 0 to 3 steps one instruction.
SEGY_AVX2 inline __m256i ibmOf8(__m256i w) {
    const __m256i fraction =
        _mm256_or_si256(_mm256_and_si256(w, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x00800000));
    const __m256i e = _mm256_and_si256(_mm256_srli_epi32(w, 23), _mm256_set1_epi32(0xFF));
    const __m256i steps = _mm256_and_si256(_mm256_sub_epi32(_mm256_set1_epi32(2), e), _mm256_set1_epi32(3));
    const __m256i shifted = _mm256_srlv_epi32(fraction, steps);
    const __m256i exponent =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(e, steps), _mm256_set1_epi32(130)), 2);
    const __m256i sign = _mm256_and_si256(w, _mm256_set1_epi32(static_cast<int>(0x80000000u)));
    const __m256i ibm = _mm256_or_si256(_mm256_or_si256(sign, _mm256_slli_epi32(exponent, 24)), shifted);
    const __m256i zero = _mm256_cmpeq_epi32(w, _mm256_setzero_si256());
    return _mm256_andnot_si256(zero, ibm);
}

SEGY_AVX2 inline __m256i reverse8(__m256i w) {
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, //
                                           3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    return _mm256_shuffle_epi8(w, order);
}

template <Op op>
SEGY_AVX2 inline __m256i apply8(__m256i w) {
    if constexpr (op == Op::ibmLittle) return ibmOf8(w);
    if constexpr (op == Op::ibmBig) return reverse8(ibmOf8(w));
    if constexpr (op == Op::reverse) return reverse8(w);
    return w;
}

template <Op op>
SEGY_AVX2 void avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    constexpr std::size_t LANES = 8;
    const std::size_t whole = count - count % LANES;
    for (std::size_t at = 0; at < whole; at += LANES) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(in + at * WORD));
        _mm256_storeu_si256(reinterpret_cast<__m256i_u*>(out + at * WORD), apply8<op>(w));
    }
    for (std::size_t at = whole; at < count; ++at)
        portableBlock<op, 1>(in + at * WORD, out + at * WORD);
}

#endif

constexpr SegySampleKernels PORTABLE{"portable", portable<Op::ibmLittle>, portable<Op::ibmBig>,
                                     portable<Op::reverse>, portable<Op::copy>};

#ifdef SEGY_AVX2_KERNELS
constexpr SegySampleKernels AVX2{"avx2", avx2<Op::ibmLittle>, avx2<Op::ibmBig>, avx2<Op::reverse>,
                                 avx2<Op::copy>};
constexpr std::array ALL{PORTABLE, AVX2};
#else
constexpr std::array ALL{PORTABLE};
#endif

} // namespace

std::span<const SegySampleKernels> segSampleKernelVariants() {
    return {ALL.data(), platCpuRunsAvx2() ? ALL.size() : 1};
}

const SegySampleKernels& segSampleKernels() {
    static const SegySampleKernels& chosen = segSampleKernelVariants().back();
    return chosen;
}

SegyWordKernel segSampleEncoder(std::int16_t formatCode, int intelOrder) {
    const SegySampleKernels& kernels = segSampleKernels();
    if (formatCode == SEGY_FORMAT_IBM) return intelOrder ? kernels.ieeeToIbmLittle : kernels.ieeeToIbmBig;
    return intelOrder ? kernels.copyWords : kernels.reverseWords;
}
