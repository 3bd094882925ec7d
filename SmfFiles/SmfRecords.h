// The record reader of Sea Falcon 11 recordings: frames read with stdio and decoded into records of their own
// arrays, and the decoders' messages on standard output. For tests, fuzz targets, benchmarks and any caller
// that wants records; the converter and the tools walk recordings as views (SmfWalk.h), which find the same
// frames and faults.
//
// Ownership: a decoded record is the caller's storage. Its arrays are filled by the decoder and belong to the
// caller, who releases them after every call to readSmfTrame, whatever the result (smfRelease). Releasing
// keeps the arrays' capacity, so walking a file does not allocate once per frame.
#pragma once

#include "SmfFrame.h"
#include "SmfWalk.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

// Growing a record's array leaves the new elements uninitialised: the decoder overwrites every one of them,
// and a sample array refilled for every frame is not zeroed first for nothing.
template <class T>
struct SmfNoInitAllocator : std::allocator<T> {
    using value_type = T;
    SmfNoInitAllocator() = default;
    template <class U>
    explicit SmfNoInitAllocator(const SmfNoInitAllocator<U>&) noexcept {}
    template <class U>
    struct rebind {
        using other = SmfNoInitAllocator<U>;
    };
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// An array of a decoded record.
template <class T>
using SmfArray = std::vector<T, SmfNoInitAllocator<T>>;

// One decoded sub-bottom-profiler frame. The first 104 bytes mirror the frame header byte for byte.
struct SmfSbpTrame {
    std::uint8_t carried0[16];
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::uint32_t timeMs;
    std::int32_t trameNumber;
    std::uint32_t trameSize;
    std::uint8_t carried32[24];
    std::int32_t latitude;
    std::int32_t longitude;
    std::uint8_t carried64[28];
    std::uint32_t nbCagGains;
    std::uint8_t carried96[8];

    SmfArray<std::uint32_t> cagGains;
    std::uint32_t sbpWord0;
    std::uint32_t sbpWord1;
    std::uint32_t sbpWord2;
    std::uint32_t sbpWord3;
    std::uint32_t sampleDim1;
    std::uint32_t sbpWord5;
    std::uint32_t sampleDim2;
    float recordingDelay;
    float samplingFrequency;
    SmfArray<float> sbpSample;
};

using SmfRecord16 = std::array<std::uint8_t, 16>;

// One decoded imagery frame. The first 108 bytes mirror the frame header byte for byte.
struct SmfImaTrame {
    std::uint8_t carried0[28];
    std::uint32_t trameSize;
    std::uint8_t carried32[56];
    std::uint32_t gainDim1;
    std::uint32_t gainDim2;
    std::uint8_t carried96[12];

    SmfArray<std::uint16_t> cagGains;
    std::uint32_t nbImageryPixels;
    SmfArray<SmfRecord16> imageryPixel;
};

// One decoded bathymetry frame. The first 128 bytes mirror the frame header byte for byte.
struct SmfBatTrame {
    std::uint8_t carried0[28];
    std::uint32_t trameSize;
    std::uint8_t carried32[88];
    std::uint32_t nbBathymetricSoundings;
    std::uint8_t carried124[4];

    SmfArray<SmfRecord16> bathymetricSoundings;
};

static_assert(std::is_standard_layout_v<SmfSbpTrame> && std::is_standard_layout_v<SmfImaTrame> &&
              std::is_standard_layout_v<SmfBatTrame>);
static_assert(offsetof(SmfSbpTrame, year) == 16 && offsetof(SmfSbpTrame, month) == 18 &&
              offsetof(SmfSbpTrame, day) == 19 && offsetof(SmfSbpTrame, timeMs) == 20 &&
              offsetof(SmfSbpTrame, trameNumber) == 24 && offsetof(SmfSbpTrame, trameSize) == 28 &&
              offsetof(SmfSbpTrame, latitude) == 56 && offsetof(SmfSbpTrame, longitude) == 60 &&
              offsetof(SmfSbpTrame, nbCagGains) == 92 && offsetof(SmfSbpTrame, carried96) == 96 &&
              offsetof(SmfSbpTrame, cagGains) == 104);
static_assert(offsetof(SmfImaTrame, trameSize) == 28 && offsetof(SmfImaTrame, gainDim1) == 88 &&
              offsetof(SmfImaTrame, gainDim2) == 92 && offsetof(SmfImaTrame, carried96) == 96 &&
              offsetof(SmfImaTrame, cagGains) >= 108);
static_assert(offsetof(SmfBatTrame, trameSize) == 28 &&
              offsetof(SmfBatTrame, nbBathymetricSoundings) == 120 &&
              offsetof(SmfBatTrame, carried124) == 124 && offsetof(SmfBatTrame, bathymetricSoundings) >= 128);

// Reads the frame at *trameOffset of `file` and decodes it as `type` into `record` (an SmfSbpTrame,
// SmfImaTrame or SmfBatTrame, as `type` says).
//
// Returns 1 when the frame was read and decoded (*trameOffset moved past it); 0 when fewer than 32 bytes are
// left at *trameOffset (offset unchanged, record untouched); -1 when the frame is damaged (its size below 32
// or beyond the end of the file), cannot be read (a read error) or its buffer cannot be allocated (the offset
// then moves to the end of the file, so that a caller going on gets 0), or when its decoder failed (offset
// moved past it); -2 when `type` is no known kind (frame skipped, record untouched). On -1, `fault` (when not
// null) tells what went wrong and where; nothing is printed: the caller tells it, with smfFaultText.
//
// `frameBuffer` holds the frame's bytes during the call; a caller that walks a file passes the same buffer to
// every call so that its capacity is reused. It never grows beyond what the file holds from the frame on. Its
// contents are meaningless between calls.
int readSmfTrame(std::FILE* file, void* record, int type, std::int64_t* trameOffset,
                 std::vector<std::uint8_t>& frameBuffer, SmfFault* fault = nullptr);
// The same with a buffer of its own; a fault is told by its line on standard output.
int readSmfTrame(std::FILE* file, void* record, int type, std::int64_t* trameOffset);

// Decoders: `raw` holds the bytes of one whole frame (its size is the frame's size). They return 1 when the
// record is filled, -1 when `raw` is null (no message), when the frame is too short for what its counts
// announce (one line on standard output naming the field; the record is left unchanged), or when an array
// cannot be allocated (one line naming the array).
int decodeSbpTrame(std::span<const std::uint8_t> raw, SmfSbpTrame* ps_sbp);
int decodeImaTrame(std::span<const std::uint8_t> raw, SmfImaTrame* ps_ima);
int decodeBatTrame(std::span<const std::uint8_t> raw, SmfBatTrame* ps_bat);

// Releases the arrays of a record after a call to readSmfTrame: they become empty, their capacity stays for
// the next frame. Memory is returned when the record goes out of scope.
void smfRelease(SmfSbpTrame* ps_sbp);
void smfRelease(SmfImaTrame* ps_ima);
void smfRelease(SmfBatTrame* ps_bat);

// qsort comparator of two floats by value: -1, 0 or 1; a NaN orders after every number and equal to a NaN.
int smfCompareFloat(const void* a, const void* b);

// A view of a decoded record (for callers that hold records: tests, the fuzz targets), its samples from the
// first up to 5 x 2048. Its spans point into the record, which must outlive the view.
SmfSbpView smfViewOf(const SmfSbpTrame& ps_sbp);
