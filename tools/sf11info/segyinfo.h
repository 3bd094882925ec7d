// SEG-Y files as sf11info sees them: recognised by their content, summarised as Seismic Unix's surange
// summarises a file (trace count, samples, interval, format, byte order, ranges of the main header fields).
#pragma once

#include "geo.h"
#include "platform.h"
#include "summary.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The trace header fields that the summary and the per-trace outputs use, in the file's byte order decoded.
struct SegyTraceFields {
    std::uint64_t index = 0; // 0 for the first trace of the file
    std::int32_t tracl = 0, tracf = 0;
    std::int16_t scalco = 0, counit = 0;
    std::int32_t sx = 0, sy = 0;
    std::int16_t delrt = 0;
    std::uint16_t ns = 0, dt = 0;
    std::int16_t year = 0, day = 0, hour = 0, minute = 0, sec = 0;
};

// Whole seconds of the trace's date and time (year, day of the year, hour, minute, second), or nullopt when
// they are no real instant (day 0, hour 24 and the like).
std::optional<std::chrono::sys_seconds> traceTime(const SegyTraceFields& trace);

// The trace's position in degrees, when its coordinate units say degrees (counit 2, seconds of arc; 3,
// decimal degrees) and the scaled values lie within -180..180, -90..90.
std::optional<LonLat> traceLonLat(const SegyTraceFields& trace);

// A trace header key (its Seismic Unix name) and the smallest and largest value it holds in the file.
struct SegyKeyRange {
    const char* name;
    Range<double> values;
    bool nonZero = false; // some trace holds a value other than 0
};

struct SegySummary {
    std::string path;
    std::int64_t bytes = 0;
    bool bigEndian = false;
    bool ebcdic = false;     // the textual header's code, told by its first byte
    std::int16_t format = 0; // data sample format code
    std::uint16_t ns = 0;    // samples per trace (binary header; the first trace's when that is 0)
    std::uint16_t dt = 0;    // sample interval, microseconds (binary header)
    std::uint32_t sampleBytes = 0;
    std::uint64_t traces = 0;    // whole traces
    std::int64_t extraBytes = 0; // after the last whole trace: 0 when the size matches whole traces
    Range<std::int32_t> tracl, tracf, sx, sy;
    std::int32_t firstTracf = 0, lastTracf = 0; // the frame numbers of the first and last traces
    Range<std::int16_t> delrt;
    Range<std::uint16_t> traceNs, traceDt;
    std::optional<std::chrono::sys_seconds> first, last; // of the first and last traces
    std::optional<LonLat> firstPosition, lastPosition;   // of the first and last traces placed in degrees
    double trackKm = 0;                                  // great circle, from placed trace to placed trace
    std::vector<SegyKeyRange> keys; // every key of the trace header but the unassigned bytes, in header order
    std::optional<std::string> readError; // the host failed to read a trace header

    bool wholeTraces() const { return extraBytes == 0 && !readError; }
};

// The name of a data sample format code ("IBM float", "IEEE float", ...), "unknown" for others.
const char* segyFormatName(std::int16_t format);

using TraceSink = std::function<void(const SegyTraceFields&)>;

// Whether the open file is a SEG-Y file: at least 3600 bytes, a textual header that starts with the letter C
// (EBCDIC or ASCII) and a binary header whose sample format code is a known one in one of the two byte
// orders, with a sample count in that order.
bool isSegy(const PlatFile& file);

// Reads every trace header of the open SEG-Y file, handing each to `sink` (when set).
SegySummary summarizeSegy(const PlatFile& file, const std::string& path, const TraceSink& sink);
