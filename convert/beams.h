// The combinations of the five beams of a frame, sample by sample, over runs of samples: the mean (beam 6)
// and the 4th smallest (beam 7). Each has a portable variant and, on x86, an AVX2 variant; the CPU decides
// once which one runs. Every variant gives the same bits for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The samples of the five beams at one index and after it, as little-endian IEEE floats in bytes, with no
// alignment promised: b[k] is the first sample of beam k + 1.
struct FiveBeams {
    const std::uint8_t* b[5];
};

// Writes `count` combined samples, little-endian IEEE floats, at `out` (bytes, any alignment, not overlapping
// the beams).
using BeamKernel = void (*)(const FiveBeams& beams, std::size_t count, std::uint8_t* out);

// One implementation of the combinations, for one kind of CPU.
struct BeamKernels {
    const char* name;     // "portable", "avx2"
    BeamKernel mean;      // ((((b2 + b1) + b3) + b4) + b5) / 5 in double precision, rounded once to a float
    BeamKernel fourthOf5; // fourthOfFive of the five samples
};

// The variants this CPU can run, the portable one first.
std::span<const BeamKernels> beamKernelVariants();
// The fastest of them, chosen once, at the first call.
const BeamKernels& beamKernels();

// The 4th smallest of five values (index 3 in ascending order, a NaN after every number).
float fourthOfFive(float b1, float b2, float b3, float b4, float b5);
