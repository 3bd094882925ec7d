// One whole conversion of an arbitrary recording, with options drawn from the input, checked against a walk
// of the same recording with the frame reader: one trace and one log line per frame read, whole traces only,
// the run's status the walk's last result, the input left as it was.
//
// Input: byte 0 the beam (1 to 7), bytes 1-2 the points per trace (1 to 2048), byte 3 the flags (bit 0
// "-pad", bit 1 "-ibm", bit 2 "-big", bit 3 an output directory given with a trailing "/"), the rest the
// recording.
#include "fuzz_target.h"

#include "SmfRecords.h"
#include "SegyRecords.h"
#include "beams.h"
#include "convert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::span<const std::uint8_t>;
using fuzz::require;

constexpr std::size_t OPTION_BYTES = 4;
constexpr std::size_t MAX_INPUT_BYTES = 1 << 20;
// A frame without gains or samples is 140 bytes; with "-pad" each of its traces may grow to 65535 samples.
// Inputs whose worst case would write more than this are left out, so that the fuzzer spends its time on
// logic.
constexpr std::uint64_t MAX_OUTPUT_BYTES = std::uint64_t{256} << 20;
constexpr std::size_t SMALLEST_FRAME_BYTES = SMF_SBP_HEADER_BYTES + SMF_SBP_ACQUISITION_BYTES;
constexpr std::size_t BEAM_SAMPLES = SMF_BEAM_SAMPLES;
constexpr std::string_view RECORDING_STEM = "PROFIL";

// The input and output directories, made once per process and removed at its end. The converter prints a line
// per file and waits for a key after some errors: standard output goes nowhere and standard input is at its
// end.
struct Workspace {
    fs::path root;
    fs::path input;
    fs::path output;

    Workspace() {
        require(std::freopen("/dev/null", "w", stdout) != nullptr, "standard output to /dev/null");
        require(std::freopen("/dev/null", "r", stdin) != nullptr, "standard input from /dev/null");
        std::error_code error;
        const fs::path base =
            fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "sf11segy-fuzz-XXXXXX").string();
        require(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
        root = pattern;
        input = root / "in";
        output = root / "out";
        fs::create_directory(input);
        fs::create_directory(output);
    }
    ~Workspace() {
        std::error_code error;
        fs::remove_all(root, error);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
};

std::vector<std::uint8_t> readAll(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    require(!error, "an output file is missing");
    std::vector<std::uint8_t> bytes(size);
    std::ifstream in(path, std::ios::binary);
    require(
        static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))),
        "an output file cannot be read");
    return bytes;
}

void writeAll(const fs::path& path, Bytes bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    require(static_cast<bool>(out.flush()), "the recording cannot be written");
}

// Reads SEG-Y words in the byte order of the file.
struct SegyBytes {
    Bytes bytes;
    bool bigEndian;

    std::uint32_t u32(std::size_t offset) const {
        std::uint32_t value;
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return bigEndian ? __builtin_bswap32(value) : value;
    }
    std::uint16_t u16(std::size_t offset) const {
        std::uint16_t value;
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return bigEndian ? __builtin_bswap16(value) : value;
    }
};

struct StreamCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The value a trace holds at index i of its samples, when the frame holds it: one beam, the mean of the five
// (summed in double, beam 2 first) or their 4th smallest.
float combined(const SmfSbpTrame& frame, std::int32_t beam, std::size_t i) {
    const float* s = frame.sbpSample.data() + i;
    if (beam <= 5) return s[(beam - 1) * BEAM_SAMPLES];
    const float b1 = s[0], b2 = s[BEAM_SAMPLES], b3 = s[2 * BEAM_SAMPLES], b4 = s[3 * BEAM_SAMPLES],
                b5 = s[4 * BEAM_SAMPLES];
    if (beam == 6) return static_cast<float>((((double{b2} + b1) + b3) + b4 + b5) / 5.0);
    return fourthOfFive(b1, b2, b3, b4, b5);
}

// Checks the samples of a trace without alignment: the chosen beam or combination first, as many samples as
// the frame holds, encoded as asked, then 0.0. (With "-pad" the place of the samples depends on the file's
// delays, which the unit tests cover.)
void checkSamples(const SegyBytes& sgy, std::size_t samplesAt, const SmfSbpTrame& frame,
                  const ConvertOptions& o, std::size_t traceLength) {
    if (o.padding) return;
    const std::size_t first = static_cast<std::size_t>(std::min(o.beam, 5) - 1) * BEAM_SAMPLES;
    const std::size_t held = frame.sbpSample.size() > first ? frame.sbpSample.size() - first : 0;
    for (std::size_t i = 0; i < traceLength; ++i) {
        const std::uint32_t word = sgy.u32(samplesAt + 4 * i);
        std::uint32_t expected = 0;
        if (i < held && i < o.nbPoints) {
            const float value = combined(frame, o.beam, i);
            if (o.beam == 6 && std::isnan(value)) {
                // Which NaN a sum of NaNs gives depends on the order the compiler chose for the additions.
                require(o.formatCode == SEGY_FORMAT_IBM || std::isnan(std::bit_cast<float>(word)),
                        "the mean of beams holding a NaN is not NaN");
                continue;
            }
            expected = std::bit_cast<std::uint32_t>(value);
            if (o.formatCode == SEGY_FORMAT_IBM) seg_i3eToIbm(&expected, &expected, 1, 1);
        }
        require(word == expected, "a trace sample differs from the frame's beam");
    }
}

// Walks the recording with the reader and checks the SEG-Y file and the log frame by frame against it.
void checkConversion(const fs::path& recording, const ConvertOptions& o, int status, const fs::path& sgyPath,
                     const fs::path& logPath) {
    const std::vector<std::uint8_t> sgyFile = readAll(sgyPath);
    require(sgyFile.size() >= 3600, "the SEG-Y file is shorter than its headers");
    const SegyBytes sgy{sgyFile, o.intelOrder == 0};
    const std::size_t traceLength = sgy.u16(3220);
    require(sgy.u16(3224) == static_cast<std::uint16_t>(o.formatCode), "the binary header's format code");
    require(o.padding ? traceLength >= o.nbPoints : traceLength == o.nbPoints,
            "the binary header's sample count does not follow the points asked for");
    const std::size_t bytesPerTrace = 240 + 4 * traceLength;
    require((sgyFile.size() - 3600) % bytesPerTrace == 0,
            "the SEG-Y file is not 3600 + k x (240 + 4 x traceLength) bytes");
    const std::size_t traces = (sgyFile.size() - 3600) / bytesPerTrace;

    const std::unique_ptr<std::FILE, StreamCloser> input(std::fopen(recording.c_str(), "rb"));
    require(input != nullptr, "the recording cannot be opened again");
    SmfSbpTrame frame{};
    std::vector<std::uint8_t> frameBuffer;
    std::int64_t offset = 0;
    std::size_t frames = 0;
    int result;
    while ((result = readSmfTrame(input.get(), &frame, SMF_TRAME_SBP, &offset, frameBuffer, nullptr)) == 1) {
        require(frames < traces, "a frame read gave no trace");
        const std::size_t at = 3600 + frames * bytesPerTrace;
        ++frames;
        require(sgy.u32(at + 4) == frames, "tracr is not the trace's number in the file");
        require(sgy.u32(at + 12) == static_cast<std::uint32_t>(frame.trameNumber),
                "tracf is not the frame number");
        require(sgy.u16(at + 114) == traceLength, "ns differs from the binary header's sample count");
        checkSamples(sgy, at + 240, frame, o, traceLength);
        smfRelease(&frame);
    }
    smfRelease(&frame);
    require(frames == traces, "the SEG-Y file holds more traces than frames were read");
    require(status == result, "the exit status is not the last frame result");

    std::size_t lines = 0;
    for (const std::uint8_t byte : readAll(logPath))
        lines += byte == '\n';
    require(lines == frames, "the log does not hold one line per trace");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Workspace workspace;
    if (size < OPTION_BYTES || size > MAX_INPUT_BYTES) return -1;

    ConvertOptions options;
    options.beam = 1 + data[0] % 7;
    options.nbPoints = static_cast<std::uint16_t>(1 + (data[1] | data[2] << 8) % SMF_BEAM_SAMPLES);
    const std::uint8_t flags = data[3];
    options.padding = (flags & 1) != 0;
    options.formatCode = (flags & 2) != 0 ? SEGY_FORMAT_IBM : SEGY_FORMAT_IEEE;
    options.intelOrder = (flags & 4) != 0 ? 0 : 1;
    options.inputDir = workspace.input.string();
    options.outputDir = workspace.output.string() + ((flags & 8) != 0 ? "/" : "");

    const Bytes recording(data + OPTION_BYTES, size - OPTION_BYTES);
    const std::uint64_t worstTrace = 240 + 4 * std::uint64_t{options.padding ? 65535u : options.nbPoints};
    if ((recording.size() / SMALLEST_FRAME_BYTES) * worstTrace > MAX_OUTPUT_BYTES) return -1;

    for (const fs::directory_entry& entry : fs::directory_iterator(workspace.output))
        fs::remove(entry.path());
    const std::string stem(RECORDING_STEM);
    const fs::path recordingPath = workspace.input / (stem + ".sbp");
    writeAll(recordingPath, recording);

    const int status = runConversion(options);

    checkConversion(recordingPath, options, status,
                    workspace.output / (stem + "_F" + std::to_string(options.beam) + ".sgy"),
                    workspace.output / (stem + ".sbp.log"));
    const std::vector<std::uint8_t> after = readAll(recordingPath);
    require(std::equal(after.begin(), after.end(), recording.begin(), recording.end()),
            "the recording was modified");
    return 0;
}
