// A SEG-Y file read through segyio, and its traces laid out on the grid of a quick-look image.
#pragma once

#include <cstdint>

#include "geo.h"

#include <segyio/segy.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class ByteOrder { Big, Little };

struct SegyCloser {
    void operator()(segy_file* file) const { segy_close(file); }
};
using SegyHandle = std::unique_ptr<segy_file, SegyCloser>;

// What the binary header says, once it fits the file.
struct SegyLayout {
    ByteOrder order = ByteOrder::Big;
    int format = 0;     // sample format code: SEGY_IBM_FLOAT_4_BYTE or SEGY_IEEE_FLOAT_4_BYTE
    int samples = 0;    // per trace, 1 to 65535 (the binary header's unsigned count)
    long trace0 = 0;    // byte offset of the first trace header
    int traceBytes = 0; // of the samples of one trace
    int traces = 0;
    int intervalUs = 0;          // sample interval, from the binary header or else the first trace header
    std::uintmax_t cutBytes = 0; // bytes of a last trace cut short, behind the whole traces: not drawn
};

// Opens `path` and reads its layout in the byte order `order`, or when none is given big-endian (the
// standard's order) and, if the headers do not fit the file that way, little-endian. The sample count and
// the number of traces are worked out here from the binary header and the file's size, so that segyio is
// only asked to read traces it can address. Returns nullopt with a one-line `error` when the file is not a
// SEG-Y file that can be drawn.
std::optional<SegyLayout> openSegy(const std::string& path, std::optional<ByteOrder> order, SegyHandle& file,
                                   std::string& error);

enum class Window {
    Auto, // from the earliest trace start to below the deepest echo that stands out of the noise
    All,  // every sample of every trace
};

struct LookOptions {
    double clipPercent = 98;              // percentile of |amplitude| drawn at the ends of the colour scale
    double agcMs = 0;                     // automatic gain control window, 0 for none
    int maxColumns = 1200;                // more traces than that share columns
    int rows = 0;                         // plot height; 0: one row per sample, up to kMaxRows
    std::optional<double> tminMs, tmaxMs; // the time window by hand, either end
    Window window = Window::Auto;
};

// The largest number of rows by default: longer time spans put several samples into one row.
inline constexpr int kMaxRows = 4000;
// How far below the deepest seafloor pick the automatic window reaches at least.
inline constexpr double kBelowSeafloorMs = 100;
// A sample belongs to the seafloor echo when its magnitude passes this multiple of the median magnitude of
// its trace.
inline constexpr float kPickFactor = 10;
// The automatic window's bottom follows the traces' energy: a trace's |amplitude| smoothed over kSmoothMs
// (and over kSmoothSamples at least)
// stands out of the noise where it passes kEnergyFactor times its median over the deepest kNoiseShare of the
// trace; the window ends kEnergyMarginMs below the time where the kEnergyPercentile-th percentile of the
// traces last does (so that a few noisy pings do not carry it down).
inline constexpr double kSmoothMs = 3;
inline constexpr int kSmoothSamples = 5; // at least, so that the noise's own peaks are smoothed out
inline constexpr double kEnergyFactor = 3;
inline constexpr double kNoiseShare = 0.1;
inline constexpr double kEnergyPercentile = 90;
inline constexpr double kEnergyMarginMs = 20;

// The traces on the image grid. Columns run left to right over the traces: one column per trace, or, when
// there are more traces than `maxColumns`, a run of neighbouring traces. Rows run down the time axis of the
// window, so that every trace starts at the row of its own delay. Where several samples fall into one cell,
// the cell holds the one of largest magnitude, with its sign: a reflector that dips across the traces of a
// column keeps its amplitude instead of cancelling out.
struct Section {
    int columns = 0;
    int rows = 0;
    double firstMs = 0;        // time of the top of row 0
    double rowMs = 0;          // time covered by one row
    std::vector<float> values; // column after column; NaN where no trace of the column has a sample
    bool hasNegative = false;  // some sample in the window is below 0 (not an envelope)
    float clip = 1;            // the chosen percentile of |amplitude| over the window's samples

    // The header values along the top, at the edges of the columns: entry c is the value of column c's first
    // trace, the last entry that of the last trace. Empty when the headers hold none: no trace numbers (then
    // the traces are counted from 1), no time of day, no coordinates in a known unit or no distance run.
    std::vector<double> traceNumbers;              // tracr, the trace number within the file
    std::vector<double> secondsOfDay;              // from the start of `firstDay`, counting on past midnight
    std::vector<double> distanceKm;                // along the track from the first trace
    std::optional<std::chrono::sys_days> firstDay; // the date of the first trace, when its header has one
    std::optional<LonLat> firstPosition, lastPosition; // of the first and last traces placed in degrees

    float at(int column, int row) const {
        return values[static_cast<std::size_t>(column) * static_cast<std::size_t>(rows) +
                      static_cast<std::size_t>(row)];
    }
};

// Reads the traces one at a time into the grid, and takes the clip level at `options.clipPercent` from the
// samples of the window (after the gain control), whatever the size of the grid. Returns 0, or with `error`
// set 1 when a trace cannot be read and 2 when the window holds no sample.
int readSection(segy_file* file, const SegyLayout& layout, const LookOptions& options, Section& section,
                std::string& error);
