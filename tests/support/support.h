// Fixtures shared by the test suite: frames built field by field, fields read and written in byte buffers,
// temporary directories, and programs run with their console output captured.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Whether the build runs under AddressSanitizer, which holds more memory and address space and takes some
// signals for itself: g++ tells it with __SANITIZE_ADDRESS__, clang++ through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define FIXTURE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FIXTURE_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef FIXTURE_ADDRESS_SANITIZER
#define FIXTURE_ADDRESS_SANITIZER 0
#endif

namespace fixture {

inline constexpr bool kAddressSanitizer = FIXTURE_ADDRESS_SANITIZER != 0;

using Bytes = std::vector<std::uint8_t>;

// Stores `value` at `offset` in the host's byte order (little-endian, as the recordings are), growing the
// bytes to hold it.
template <class T>
void put(Bytes& bytes, std::size_t offset, T value) {
    if (bytes.size() < offset + sizeof value) bytes.resize(offset + sizeof value);
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The value stored at `offset` in the host's byte order; throws std::out_of_range when the bytes end first.
template <class T>
T get(const Bytes& bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        throw std::out_of_range("a field at offset " + std::to_string(offset) + " of " +
                                std::to_string(bytes.size()) + " bytes");
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// `length` bytes from `offset`; throws std::out_of_range when the bytes end first.
Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t length);
inline Bytes prefix(const Bytes& bytes, std::size_t length) {
    return slice(bytes, 0, length);
}

// Value of an IBM System/360 single-precision word: sign, a base-16 exponent biased by 64, a 24-bit fraction.
double ibmValue(std::uint32_t word);

// A sub-bottom-profiler frame described by its fields. Samples left empty are filled with distinct values
// (sampleValue), so that every beam and index can be told apart.
struct SbpFrame {
    std::uint16_t year = 2007;
    std::uint8_t month = 3;
    std::uint8_t day = 15;
    std::uint32_t timeMs = 30605123;
    std::int32_t trameNumber = 1234;
    std::int32_t latitude = 48654321;
    std::int32_t longitude = -4123456;
    std::vector<std::uint32_t> gains = {11, 22};
    std::uint32_t sampleDim1 = 2048;
    std::uint32_t sampleDim2 = 5;
    float recordingDelay = 0.1f;
    float samplingFrequency = 2400.0f;
    std::vector<float> samples;              // empty: sampleValue(i) for every i
    std::uint32_t extraBytes = 0;            // bytes behind the samples, inside the frame
    std::optional<std::uint32_t> trameSize;  // overrides the size written at offset 28
    std::optional<std::uint32_t> nbCagGains; // overrides the gain count written at offset 92
};

// Sample i of a frame whose samples were not given: distinct, sign-alternating, exactly representable.
float sampleValue(std::size_t i);

Bytes sbpFrame(const SbpFrame& frame);

// Imagery frame with g = gainDim1 x gainDim2 gain values and `pixels` 16-byte records.
Bytes imaFrame(std::uint32_t gainDim1, std::uint32_t gainDim2, std::uint16_t pixels,
               std::uint32_t extraBytes = 0);
// Bathymetry frame with `soundings` 16-byte records.
Bytes batFrame(std::uint32_t soundings, std::uint32_t extraBytes = 0);

Bytes concat(const std::vector<Bytes>& parts);

// A fresh directory under the system's temporary folder, removed with everything in it at the end of the
// test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

// A program's exit status and console output.
struct Result {
    int status = -1; // the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] the program's path) with standard input from `input` (empty: at its end at once).
Result run(const std::vector<std::string>& argv, const std::string& input = "");

#ifdef _WIN32
} // namespace fixture
struct _STARTUPINFOW;
struct _PROCESS_INFORMATION;
namespace fixture {
// CreateProcessW of `program` with the command line `line` (inheriting handles); a start that the host
// refuses for a moment (Wine's, under the load of a parallel test run) is tried again, up to three times in
// all. 0, or the host's error code of the last attempt.
unsigned long startProcess(const std::string& program, std::wstring& line, _STARTUPINFOW& startup,
                           _PROCESS_INFORMATION& info);
#endif

#ifndef _WIN32
// The child of process `parent` that runs `program`, or -1 (read from Linux's /proc): the program that strace
// started, once it runs, among the short-lived children that strace starts to probe the kernel.
int childRunning(int parent, const std::filesystem::path& program);
#endif

#ifdef SF11SYNTH_EXE
// Runs sf11synth with `args` (its options, and the OUTPUT path when it writes one).
Result sf11synth(const std::vector<std::string>& args);

// Writes the recording `output` with sf11synth's options `args` and returns its bytes; a run that fails
// fails the test.
Bytes synth(const std::filesystem::path& output, std::vector<std::string> args);
#endif

} // namespace fixture
