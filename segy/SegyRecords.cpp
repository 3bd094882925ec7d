/*
 * Writes the parts of a SEG-Y file to a C stream in call order, reel header, binary header, then
 * trace records, and offers sample conversion and in-place byte swaps as separate steps that no
 * writer here applies itself.
 */
#include "SegyRecords.h"

#include <algorithm>
#include <cstring>

namespace {

// Works on a byte copy, so a swapped float or double is never loaded as a number; 0x01020304
// becomes 0x04030201, and a second call restores it.
template <class T>
void reverseBytes(T* value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, value, sizeof(T));
    std::reverse(bytes, bytes + sizeof(T));
    std::memcpy(value, bytes, sizeof(T));
}

} // namespace

// The whole header is one fwrite item, so success returns 1 and a short write 0.
int segCreateReel(std::FILE* segyFile, std::string_view inputPath) {
    const auto header = segBuildReel(inputPath);
    return static_cast<int>(std::fwrite(header.data(), header.size(), 1, segyFile));
}

int segCreateBinHeader(std::FILE* segyFile, std::uint16_t nbSamples, std::int16_t formatCode,
                       std::int16_t intelOrder) {
    const SegyBinHeader header = segBuildBinHeader(nbSamples, formatCode, intelOrder);
    return static_cast<int>(std::fwrite(&header, sizeof header, 1, segyFile));
}

// Returns sample bytes, not items: 1000 samples give 4000, a header-only record 0.
int segWriteRecord(const SegyTrace* trace, int nbSamples, std::FILE* segyFile) {
    const SegyTraceHeader& header = *trace;
    std::fwrite(&header, SEGY_TRACE_HEADER_BYTES, 1, segyFile);
    if (nbSamples <= 0) return 0;
    return static_cast<int>(
        std::fwrite(trace->samples, 1, static_cast<std::size_t>(nbSamples) * 4, segyFile));
}

void seg_i3eToIbm(const std::uint32_t* ieeeWords, std::uint32_t* ibmWords, int nbWords, int intelOrder) {
    // A negative count becomes 0 here, since cast directly to size_t it would turn huge.
    const std::size_t count = nbWords > 0 ? static_cast<std::size_t>(nbWords) : 0;
    const SegySampleKernels& kernels = segSampleKernels();
    (intelOrder ? kernels.ieeeToIbmLittle : kernels.ieeeToIbmBig)(
        reinterpret_cast<const std::uint8_t*>(ieeeWords), reinterpret_cast<std::uint8_t*>(ibmWords), count);
}

void seg_swap_short_2(std::int16_t* value) {
    reverseBytes(value);
}
void seg_swap_u_short_2(std::uint16_t* value) {
    reverseBytes(value);
}
void seg_swap_int_4(std::int32_t* value) {
    reverseBytes(value);
}
void seg_swap_u_int_4(std::uint32_t* value) {
    reverseBytes(value);
}
void seg_swap_long_4(std::int32_t* value) {
    reverseBytes(value);
}
void swap_u_long_4(std::uint32_t* value) {
    reverseBytes(value);
}
void seg_swap_float_4(float* value) {
    reverseBytes(value);
}
void seg_swap_double_8(double* value) {
    reverseBytes(value);
}
