// The combinations of the five beams of a frame, sample by sample: the mean (beam 6) and the 4th smallest
// (beam 7), each in a portable and, on x86, an AVX2 variant.
#include "beams.h"

#include "SmfFrame.h"
#include "platform.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define BEAM_AVX2_KERNELS 1
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t WORD = SMF_SAMPLE_BYTES;

// Compare-exchange under the order of smfCompareFloat, without the call through a pointer.
void order(float& a, float& b) {
    const bool greater = std::isnan(a) ? !std::isnan(b) : (!std::isnan(b) && a > b);
    if (greater) std::swap(a, b);
}

inline float floatAt(const std::uint8_t* bytes) {
    float value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

inline void putFloat(std::uint8_t* bytes, float value) {
    std::memcpy(bytes, &value, sizeof value);
}

// A mean that is no number is the first NaN among b2, b1, b3, b4, b5 (the order of the sum), quieted, or the
// default NaN of x86 arithmetic when it comes from infinities of both signs. IEEE arithmetic alone leaves the
// choice between two NaNs to the order in which the compiler puts the operands of an addition.
constexpr std::uint32_t DEFAULT_NAN = 0xFFC00000u;
constexpr std::uint32_t QUIET_BIT = 0x00400000u;

inline std::uint32_t nanAfter(std::uint32_t nan, float b) {
    return std::isnan(b) ? (std::bit_cast<std::uint32_t>(b) | QUIET_BIT) : nan;
}

inline float nanOfMean(float b1, float b2, float b3, float b4, float b5) {
    return std::bit_cast<float>(
        nanAfter(nanAfter(nanAfter(nanAfter(nanAfter(DEFAULT_NAN, b5), b4), b3), b1), b2));
}

// The mean of five samples, summed in double precision in the order b2, b1, b3, b4, b5, before the choice of
// its NaN. The sum of five finite floats divided by 5 never exceeds the largest float, so the narrowing needs
// no saturation; an infinity among them goes through as IEEE arithmetic gives it.
inline float sumOfFiveOver5(float b1, float b2, float b3, float b4, float b5) {
    const double sum = (((double{b2} + b1) + b3) + b4) + b5;
    return static_cast<float>(sum / 5.0);
}

inline float meanOfFive(float b1, float b2, float b3, float b4, float b5) {
    const float mean = sumOfFiveOver5(b1, b2, b3, b4, b5);
    return std::isnan(mean) ? nanOfMean(b1, b2, b3, b4, b5) : mean;
}

inline float meanAt(const FiveBeams& beams, std::size_t i) {
    const std::size_t at = i * WORD;
    return meanOfFive(floatAt(beams.b[0] + at), floatAt(beams.b[1] + at), floatAt(beams.b[2] + at),
                      floatAt(beams.b[3] + at), floatAt(beams.b[4] + at));
}

inline float fourthAt(const FiveBeams& beams, std::size_t i) {
    const std::size_t at = i * WORD;
    return fourthOfFive(floatAt(beams.b[0] + at), floatAt(beams.b[1] + at), floatAt(beams.b[2] + at),
                        floatAt(beams.b[3] + at), floatAt(beams.b[4] + at));
}

// The portable combinations work on blocks of a fixed number of samples, copied into local arrays: with a
// constant trip count and nothing that may alias, the compiler turns a block into vector code of the
// baseline instruction set, also at -O2. The samples after the last whole block go one by one.
constexpr std::size_t BLOCK = 16;

template <std::size_t N>
void loadBlock(const FiveBeams& beams, std::size_t at, float (&v)[5][N]) {
    for (std::size_t k = 0; k < 5; ++k)
        std::memcpy(v[k], beams.b[k] + at * WORD, sizeof v[k]);
}

void meanPortable(const FiveBeams& beams, std::size_t count, std::uint8_t* out) {
    const std::size_t whole = count - count % BLOCK;
    for (std::size_t at = 0; at < whole; at += BLOCK) {
        float v[5][BLOCK];
        loadBlock(beams, at, v);
        float r[BLOCK];
        int nan = 0;
        for (std::size_t i = 0; i < BLOCK; ++i) {
            r[i] = sumOfFiveOver5(v[0][i], v[1][i], v[2][i], v[3][i], v[4][i]);
            nan |= r[i] != r[i];
        }
        // The rare block with a NaN chooses it sample by sample.
        if (nan != 0)
            for (std::size_t i = 0; i < BLOCK; ++i)
                if (std::isnan(r[i])) r[i] = nanOfMean(v[0][i], v[1][i], v[2][i], v[3][i], v[4][i]);
        std::memcpy(out + at * WORD, r, sizeof r);
    }
    for (std::size_t i = whole; i < count; ++i)
        putFloat(out + i * WORD, meanAt(beams, i));
}

// One compare-exchange of the network of fourthOfFive for values that are no NaN, without a branch: the
// larger goes to b, and of two equal values (0.0 and -0.0 among them) each stays where it is.
inline void orderNumbers(float& a, float& b) {
    const float low = b < a ? b : a;
    const float high = a > b ? a : b;
    a = low;
    b = high;
}

// The 4th smallest of the five beams at every sample of a block, as fourthOfFive finds it: the same network,
// less the exchanges that do not lead to the 4th place. Its order of numbers is smfCompareFloat's; a NaN it
// does not place, so a block that holds one is left to fourthOfFive (false).
bool fourthBlock(const FiveBeams& beams, std::size_t at, std::uint8_t* out) {
    float v[5][BLOCK];
    loadBlock(beams, at, v);
    float r[BLOCK];
    int nan = 0;
    for (std::size_t i = 0; i < BLOCK; ++i) {
        float b1 = v[0][i], b2 = v[1][i], b3 = v[2][i], b4 = v[3][i], b5 = v[4][i];
        nan |= (b1 != b1) | (b2 != b2) | (b3 != b3) | (b4 != b4) | (b5 != b5);
        orderNumbers(b1, b2);
        orderNumbers(b4, b5);
        orderNumbers(b3, b5);
        b4 = b3 > b4 ? b3 : b4; // (b3, b4): only the larger is used
        b2 = b5 < b2 ? b5 : b2; // (b2, b5): only the smaller
        b4 = b1 > b4 ? b1 : b4; // (b1, b4): only the larger
        b4 = b2 > b4 ? b2 : b4; // (b2, b4): the 4th place
        r[i] = b4;
    }
    if (nan != 0) return false;
    std::memcpy(out + at * WORD, r, sizeof r);
    return true;
}

void fourthPortable(const FiveBeams& beams, std::size_t count, std::uint8_t* out) {
    const std::size_t whole = count - count % BLOCK;
    for (std::size_t at = 0; at < whole; at += BLOCK)
        if (!fourthBlock(beams, at, out))
            for (std::size_t i = at; i < at + BLOCK; ++i)
                putFloat(out + i * WORD, fourthAt(beams, i));
    for (std::size_t i = whole; i < count; ++i)
        putFloat(out + i * WORD, fourthAt(beams, i));
}

#ifdef BEAM_AVX2_KERNELS

#define BEAM_AVX2 __attribute__((target("avx2")))
constexpr std::size_t LANES = 8;

BEAM_AVX2 inline __m256 load8(const FiveBeams& beams, std::size_t k, std::size_t at) {
    return _mm256_loadu_ps(reinterpret_cast<const float*>(beams.b[k] + at * WORD));
}

// Four samples of one beam, widened to double precision.
BEAM_AVX2 inline __m256d wide(__m256 v, bool high) {
    return _mm256_cvtps_pd(high ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v));
}

// The sum and quotient of meanOfFive on four lanes, in its order.
BEAM_AVX2 inline __m128 mean4(const __m256 (&v)[5], bool high) {
    __m256d sum = _mm256_add_pd(wide(v[1], high), wide(v[0], high));
    sum = _mm256_add_pd(sum, wide(v[2], high));
    sum = _mm256_add_pd(sum, wide(v[3], high));
    sum = _mm256_add_pd(sum, wide(v[4], high));
    return _mm256_cvtpd_ps(_mm256_div_pd(sum, _mm256_set1_pd(5.0)));
}

// nanAfter on eight lanes.
BEAM_AVX2 inline __m256 nanAfter8(__m256 nan, __m256 b) {
    const __m256 quiet = _mm256_or_ps(b, _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(QUIET_BIT))));
    return _mm256_blendv_ps(nan, quiet, _mm256_cmp_ps(b, b, _CMP_UNORD_Q));
}

BEAM_AVX2 void meanAvx2(const FiveBeams& beams, std::size_t count, std::uint8_t* out) {
    const __m256 defaultNan = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(DEFAULT_NAN)));
    const std::size_t whole = count - count % LANES;
    for (std::size_t at = 0; at < whole; at += LANES) {
        const __m256 v[5] = {load8(beams, 0, at), load8(beams, 1, at), load8(beams, 2, at),
                             load8(beams, 3, at), load8(beams, 4, at)};
        const __m256 mean = _mm256_set_m128(mean4(v, true), mean4(v, false));
        const __m256 nan =
            nanAfter8(nanAfter8(nanAfter8(nanAfter8(nanAfter8(defaultNan, v[4]), v[3]), v[2]), v[0]), v[1]);
        _mm256_storeu_ps(reinterpret_cast<float*>(out + at * WORD),
                         _mm256_blendv_ps(mean, nan, _mm256_cmp_ps(mean, mean, _CMP_UNORD_Q)));
    }
    for (std::size_t i = whole; i < count; ++i)
        putFloat(out + i * WORD, meanAt(beams, i));
}

// True in the lanes where a orders after b as fourthOfFive orders: a NaN after every number, two NaNs equal.
BEAM_AVX2 inline __m256 after(__m256 a, __m256 b) {
    const __m256 greater = _mm256_cmp_ps(a, b, _CMP_GT_OQ);
    const __m256 nanAfterNumber =
        _mm256_and_ps(_mm256_cmp_ps(a, a, _CMP_UNORD_Q), _mm256_cmp_ps(b, b, _CMP_ORD_Q));
    return _mm256_or_ps(greater, nanAfterNumber);
}

// What a and b hold after the compare-exchange of order(a, b).
BEAM_AVX2 inline __m256 lowerOf(__m256 a, __m256 b) {
    return _mm256_blendv_ps(a, b, after(a, b));
}
BEAM_AVX2 inline __m256 higherOf(__m256 a, __m256 b) {
    return _mm256_blendv_ps(b, a, after(a, b));
}

BEAM_AVX2 inline void exchange(__m256& a, __m256& b) {
    const __m256 low = lowerOf(a, b);
    b = higherOf(a, b);
    a = low;
}

// The network of fourthBlock. Eight samples without a NaN go through min and max (which keep b where a and b
// are equal, as orderNumbers does); with a NaN among them, through the whole order of fourthOfFive: no block
// is left to the scalar code.
BEAM_AVX2 void fourthAvx2(const FiveBeams& beams, std::size_t count, std::uint8_t* out) {
    const std::size_t whole = count - count % LANES;
    for (std::size_t at = 0; at < whole; at += LANES) {
        __m256 b1 = load8(beams, 0, at), b2 = load8(beams, 1, at), b3 = load8(beams, 2, at),
               b4 = load8(beams, 3, at), b5 = load8(beams, 4, at);
        const __m256 nan = _mm256_or_ps(
            _mm256_or_ps(_mm256_cmp_ps(b1, b2, _CMP_UNORD_Q), _mm256_cmp_ps(b3, b4, _CMP_UNORD_Q)),
            _mm256_cmp_ps(b5, b5, _CMP_UNORD_Q));
        if (_mm256_testz_ps(nan, nan)) {
            const __m256 low12 = _mm256_min_ps(b2, b1), low45 = _mm256_min_ps(b5, b4);
            b2 = _mm256_max_ps(b1, b2);
            b5 = _mm256_max_ps(b4, b5);
            const __m256 low35 = _mm256_min_ps(b5, b3);
            b5 = _mm256_max_ps(b3, b5);
            b4 = _mm256_max_ps(low35, low45);
            b2 = _mm256_min_ps(b5, b2);
            b4 = _mm256_max_ps(low12, b4);
            b4 = _mm256_max_ps(b2, b4);
        } else {
            exchange(b1, b2);
            exchange(b4, b5);
            exchange(b3, b5);
            b4 = higherOf(b3, b4);
            b2 = lowerOf(b2, b5);
            b4 = higherOf(b1, b4);
            b4 = higherOf(b2, b4);
        }
        _mm256_storeu_ps(reinterpret_cast<float*>(out + at * WORD), b4);
    }
    for (std::size_t i = whole; i < count; ++i)
        putFloat(out + i * WORD, fourthAt(beams, i));
}

constexpr std::array ALL{BeamKernels{"portable", meanPortable, fourthPortable},
                         BeamKernels{"avx2", meanAvx2, fourthAvx2}};

#else

constexpr std::array ALL{BeamKernels{"portable", meanPortable, fourthPortable}};

#endif

} // namespace

std::span<const BeamKernels> beamKernelVariants() {
    return {ALL.data(), platCpuRunsAvx2() ? ALL.size() : 1};
}

const BeamKernels& beamKernels() {
    static const BeamKernels& chosen = beamKernelVariants().back();
    return chosen;
}

float fourthOfFive(float b1, float b2, float b3, float b4, float b5) {
    // Sorting network for five values; only the fourth position is kept.
    order(b1, b2);
    order(b4, b5);
    order(b3, b5);
    order(b3, b4);
    order(b2, b5);
    order(b1, b4);
    order(b1, b3);
    order(b2, b4);
    order(b2, b3);
    return b4;
}
