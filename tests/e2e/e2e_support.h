// Helpers of the end-to-end tests: running the converter, reading its SEG-Y files back byte by byte, and
// taking recordings apart into frames, independently of the converter's own reader and writer.
#pragma once

#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

inline constexpr std::size_t kTextHeader = 3200;
inline constexpr std::size_t kHeaders = 3600;
inline constexpr std::size_t kTraceHeader = 240;

// The console line that announces the recording `input`.
inline std::string readingLine(const fs::path& input) {
    return "Reading File : " + input.string() + " ... ";
}

// Runs sf11segy with `args` after the program's path and an empty standard input.
fixture::Result sf11segy(const std::vector<std::string>& args);

using fixture::linesOf;

// The names in a directory, sorted; empty when it does not exist.
std::vector<std::string> listDir(const fs::path& dir);

// A temporary folder with an input and an output directory in it, and the converter run from one to the
// other.
struct Dirs {
    fixture::TempDir root;
    fs::path in = root / "in";
    fs::path out = root / "out";
    Dirs() {
        fs::create_directory(in);
        fs::create_directory(out);
    }
    fixture::Result convert(const std::vector<std::string>& options = {}) const {
        std::vector<std::string> args{"-di", in.string(), "-do", out.string()};
        args.insert(args.end(), options.begin(), options.end());
        return sf11segy(args);
    }
};

// One of the four output encodings.
struct Mode {
    const char* name;
    bool ibm;
    bool big;
    std::vector<std::string> args() const;
};
extern const Mode kModes[4];

// Writes the frames back to back into one recording.
void writeRecording(const fs::path& path, const std::vector<fixture::SbpFrame>& frames);

// A SEG-Y file as it lies on disk, in the byte order it was written in.
class SegyFile {
  public:
    SegyFile(const fs::path& path, bool bigEndian);

    std::size_t size() const { return bytes_.size(); }
    std::uint16_t samplesPerTrace() const; // binary header, bytes 3221-3222
    std::int16_t formatCode() const;       // binary header, bytes 3225-3226
    std::size_t traceBytes() const { return kTraceHeader + 4 * std::size_t{samplesPerTrace()}; }
    // Whole traces behind the headers; the file must hold no partial trace.
    std::size_t traceCount() const;
    std::span<const std::uint8_t> trace(std::size_t index) const;
    std::span<const std::uint8_t> fromBinaryHeader() const; // everything but the textual header

    // Header fields of a trace, by SEG-Y byte number (counted from 1), decoded from the file's byte order.
    std::int32_t i32(std::size_t trace, int byte) const;
    std::int16_t i16(std::size_t trace, int byte) const;
    std::uint16_t u16(std::size_t trace, int byte) const;
    // The float fields from byte 181 on are little-endian in both byte orders.
    float f32(std::size_t trace, int byte) const;
    // Sample word i of a trace in host order, and its value in the file's format.
    std::uint32_t word(std::size_t trace, std::size_t i) const;
    double sample(std::size_t trace, std::size_t i) const;

  private:
    std::uint32_t load32(std::size_t offset) const;
    std::uint16_t load16(std::size_t offset) const;
    fixture::Bytes bytes_;
    bool big_;
};

// The file has the headers and exactly `traces` traces of `ns` samples, and states `ns` in its binary header.
::testing::AssertionResult hasLayout(const fs::path& path, bool bigEndian, std::size_t traces,
                                     std::uint16_t ns);

// The whole frames of a recording, walked by their trameSize from byte 0 up to the first that cannot be a
// frame.
std::vector<fixture::Bytes> framesOf(const fixture::Bytes& recording);

// Fields of a raw sub-bottom-profiler frame.
struct FrameView {
    std::span<const std::uint8_t> raw;
    std::uint32_t u32(std::size_t offset) const;
    std::uint32_t gains() const { return u32(92); }
    std::size_t acquisition() const { return 104 + 4 * std::size_t{gains()}; }
    float delay() const;
    float frequency() const;
    std::size_t sampleCount() const;
    // Sample i of beam k (1 to 5); the frame must hold it.
    float beamSample(int beam, std::size_t i) const;
};

// Expects `word` to encode `value` as a sample of the given format: IEEE bit for bit, IBM truncated.
::testing::AssertionResult encodes(std::uint32_t word, float value, bool ibm);

} // namespace e2e
