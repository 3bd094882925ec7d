// A SEG-Y file read through segyio, and its traces laid out on the grid of a quick-look image.
#pragma once

#include <segyio/segy.h>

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
    int samples = 0;    // per trace
    long trace0 = 0;    // byte offset of the first trace header
    int traceBytes = 0; // of the samples of one trace
    int traces = 0;
    int intervalUs = 0; // sample interval, from the binary header or else the first trace header
};

// Opens `path` and reads its layout in the byte order `order`, or when none is given big-endian (the
// standard's order) and, if the headers do not fit the file that way, little-endian. Returns nullopt with a
// one-line `error` when the file is not a SEG-Y file that can be drawn.
std::optional<SegyLayout> openSegy(const std::string& path, std::optional<ByteOrder> order, SegyHandle& file,
                                   std::string& error);

struct LookOptions {
    double clipPercent = 98; // percentile of |amplitude| drawn as full black or white
    double agcMs = 0;        // automatic gain control window, 0 for none
    int maxColumns = 1200;   // traces beyond that are averaged into columns
};

// The largest number of rows: longer time spans put several samples into one row.
inline constexpr int kMaxRows = 4000;

// The traces on the image grid. Columns run left to right over the traces: one column per trace, or, when
// there are more traces than `maxColumns`, the mean of a run of neighbouring traces. Rows run down the time
// axis from the earliest trace delay, one sample interval each (or several, up to kMaxRows rows), so that
// every trace starts at the row of its own delay.
struct Section {
    int columns = 0;
    int rows = 0;
    int traces = 0;
    double firstMs = 0;        // time of the top of row 0
    double rowMs = 0;          // time covered by one row
    std::vector<float> values; // column after column; NaN where no trace of the column has a sample

    float at(int column, int row) const {
        return values[static_cast<std::size_t>(column) * static_cast<std::size_t>(rows) +
                      static_cast<std::size_t>(row)];
    }
};

// Reads the traces one at a time into the grid. Returns false with `error` set when a trace cannot be read.
bool readSection(segy_file* file, const SegyLayout& layout, const LookOptions& options, Section& section,
                 std::string& error);
