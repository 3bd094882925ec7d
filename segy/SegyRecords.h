// The SEG-Y record writer of the stdio road: headers and trace records written to a FILE stream, the
// IEEE to IBM conversion of an array of words and the in-place byte reversals. For tests, benchmarks and any
// caller that holds records; the converter builds the same bytes in its own buffers (segy.h).
#pragma once

#include "segy.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

// One trace ready to be written: its header and the caller's sample words, already encoded.
struct SegyTrace : SegyTraceHeader {
    std::uint32_t* samples; // the trace's sample words, not owned
};

// Writes the textual header; returns the number of whole 3200-byte items written (1, or 0 on failure).
int segCreateReel(std::FILE* segyFile, std::string_view inputPath);

// Writes the binary header; returns the number of whole 400-byte items written (1, or 0 on failure).
int segCreateBinHeader(std::FILE* segyFile, std::uint16_t nbSamples, std::int16_t formatCode,
                       std::int16_t intelOrder);

// Writes the 240 header bytes of `trace`, then `nbSamples` sample words; returns the number of sample bytes
// written.
int segWriteRecord(const SegyTrace* trace, int nbSamples, std::FILE* segyFile);

// IEEE-754 single precision to IBM System/360 single precision, truncating; `ibmWords` may be `ieeeWords`.
// `intelOrder` 0 leaves each result word big-endian in memory, non-zero little-endian.
void seg_i3eToIbm(const std::uint32_t* ieeeWords, std::uint32_t* ibmWords, int nbWords, int intelOrder);

// In-place byte reversals.
void seg_swap_short_2(std::int16_t* value);
void seg_swap_u_short_2(std::uint16_t* value);
void seg_swap_int_4(std::int32_t* value);
void seg_swap_u_int_4(std::uint32_t* value);
void seg_swap_long_4(std::int32_t* value);
void swap_u_long_4(std::uint32_t* value);
void seg_swap_float_4(float* value);
void seg_swap_double_8(double* value);
