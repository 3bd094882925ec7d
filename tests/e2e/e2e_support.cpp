/*
 * Feeds frames to the converter as recordings and decodes what it wrote, so that tests can compare
 * the two sides. A SegyFile loads the whole file once; its field and sample readers work out a
 * byte offset and pass through load32 or load16, which check bounds and undo the byte order.
 * Traces are located by the sample count in the file's own binary header, so hasLayout is best
 * asserted before single fields are read. FrameView does the same for input frames, whose later
 * fields shift with the gain count. Reads out of range throw, while hasLayout and encodes report
 * mismatches as assertion results.
 */
#include "e2e_support.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace e2e {

fixture::Result sf11segy(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SF11SEGY_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return fixture::run(argv);
}

// The error_code overload turns a directory that can't be opened into an empty range. Directory
// order is unspecified, hence the sort; it compares bytes, so "B.SBP" comes before "a.sbp".
std::vector<std::string> listDir(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The index works as two bits: bit 0 selects IBM and bit 1 big-endian, so kModes[2] is IEEE
// big-endian.
const Mode kModes[4] = {{"ieee-little", false, false},
                        {"ibm-little", true, false},
                        {"ieee-big", false, true},
                        {"ibm-big", true, true}};

std::vector<std::string> Mode::args() const {
    std::vector<std::string> a;
    if (ibm) a.push_back("-ibm");
    if (big) a.push_back("-big");
    return a;
}

void writeRecording(const fs::path& path, const std::vector<fixture::SbpFrame>& frames) {
    std::vector<fixture::Bytes> parts;
    parts.reserve(frames.size());
    for (const fixture::SbpFrame& frame : frames)
        parts.push_back(fixture::sbpFrame(frame));
    fixture::writeFile(path, fixture::concat(parts));
}

SegyFile::SegyFile(const fs::path& path, bool bigEndian) : bytes_(fixture::readFile(path)), big_(bigEndian) {}

std::uint32_t SegyFile::load32(std::size_t offset) const {
    // The check must precede the copy. memcpy lets the offset have any alignment, and the swap for
    // big-endian files presumes a little-endian host.
    if (offset + 4 > bytes_.size()) throw std::out_of_range("SEG-Y read beyond the file");
    std::uint32_t v;
    std::memcpy(&v, bytes_.data() + offset, 4);
    return big_ ? __builtin_bswap32(v) : v;
}

std::uint16_t SegyFile::load16(std::size_t offset) const {
    if (offset + 2 > bytes_.size()) throw std::out_of_range("SEG-Y read beyond the file");
    std::uint16_t v;
    std::memcpy(&v, bytes_.data() + offset, 2);
    return big_ ? __builtin_bswap16(v) : v;
}

std::uint16_t SegyFile::samplesPerTrace() const {
    // SEG-Y counts bytes from 1 and offsets count from 0: byte 3221 lies at 3200 + 20.
    return load16(kTextHeader + 20);
}
std::int16_t SegyFile::formatCode() const {
    return static_cast<std::int16_t>(load16(kTextHeader + 24));
}

std::size_t SegyFile::traceCount() const {
    // The length test comes first: on a shorter file the unsigned subtraction would wrap and
    // traceBytes() could throw. A file of exactly 3600 bytes passes and has zero traces.
    if (bytes_.size() < kHeaders || (bytes_.size() - kHeaders) % traceBytes() != 0)
        throw std::runtime_error("SEG-Y file of " + std::to_string(bytes_.size()) +
                                 " bytes holds a partial trace");
    return (bytes_.size() - kHeaders) / traceBytes();
}

std::span<const std::uint8_t> SegyFile::trace(std::size_t index) const {
    const std::size_t at = kHeaders + index * traceBytes();
    if (at + traceBytes() > bytes_.size()) throw std::out_of_range("no trace " + std::to_string(index));
    // The span points into bytes_, so it must not outlive this SegyFile.
    return {bytes_.data() + at, traceBytes()};
}

std::span<const std::uint8_t> SegyFile::fromBinaryHeader() const {
    if (bytes_.size() < kHeaders) throw std::out_of_range("SEG-Y file without headers");
    return std::span<const std::uint8_t>(bytes_).subspan(kTextHeader);
}

std::int32_t SegyFile::i32(std::size_t t, int byte) const {
    // Byte 1 is the first byte of the trace header, so byte 13 of trace 0 is read at 3600 + 12 =
    // 3612.
    return static_cast<std::int32_t>(
        load32(kHeaders + t * traceBytes() + static_cast<std::size_t>(byte - 1)));
}
std::int16_t SegyFile::i16(std::size_t t, int byte) const {
    return static_cast<std::int16_t>(u16(t, byte));
}
std::uint16_t SegyFile::u16(std::size_t t, int byte) const {
    return load16(kHeaders + t * traceBytes() + static_cast<std::size_t>(byte - 1));
}

float SegyFile::f32(std::size_t t, int byte) const {
    std::uint32_t v = load32(kHeaders + t * traceBytes() + static_cast<std::size_t>(byte - 1));
    // load32 has already swapped the word of a big-endian file; swapping again restores the stored
    // order, which is little-endian for these fields.
    if (big_) v = __builtin_bswap32(v);
    return std::bit_cast<float>(v);
}

std::uint32_t SegyFile::word(std::size_t t, std::size_t i) const {
    // Only the end of the file is checked, so i must stay below samplesPerTrace(); a larger i can
    // land in the next trace.
    return load32(kHeaders + t * traceBytes() + kTraceHeader + 4 * i);
}

double SegyFile::sample(std::size_t t, std::size_t i) const {
    const std::uint32_t w = word(t, i);
    // Format code 1 selects IBM decoding; every other code is read as IEEE.
    return formatCode() == 1 ? fixture::ibmValue(w) : double{std::bit_cast<float>(w)};
}

::testing::AssertionResult hasLayout(const fs::path& path, bool bigEndian, std::size_t traces,
                                     std::uint16_t ns) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return ::testing::AssertionFailure() << path << ": " << ec.message();
    // Three traces of 2048 samples give 3600 + 3 * (240 + 8192) = 28896 bytes. Matching the size
    // first keeps the header reads below within the file.
    const std::uintmax_t expected = kHeaders + traces * (kTraceHeader + 4 * std::uintmax_t{ns});
    if (size != expected)
        return ::testing::AssertionFailure()
               << path << " has " << size << " bytes, " << expected << " expected for " << traces
               << " traces of " << ns << " samples";
    const SegyFile file(path, bigEndian);
    if (file.samplesPerTrace() != ns)
        return ::testing::AssertionFailure()
               << path << " states " << file.samplesPerTrace() << " samples, not " << ns;
    // Trace offsets follow the binary header's count, already known to equal ns here, so byte 115
    // is read from the right place in each trace.
    for (std::size_t t = 0; t < traces; ++t)
        if (file.u16(t, 115) != ns)
            return ::testing::AssertionFailure() << path << " trace " << t << " has ns " << file.u16(t, 115);
    return ::testing::AssertionSuccess();
}

std::vector<fixture::Bytes> framesOf(const fixture::Bytes& recording) {
    std::vector<fixture::Bytes> frames;
    std::size_t offset = 0;
    // offset never exceeds the recording's size, so the subtraction can't wrap. The 32 bytes cover
    // the size field at 28 to 31.
    while (recording.size() - offset >= 32) {
        std::uint32_t size;
        std::memcpy(&size, recording.data() + offset + 28, 4);
        // A size below 32 would let the walk stall at zero or cut into the field just read; one
        // beyond the remaining bytes means a truncated frame. Either ends the walk, keeping the
        // frames found so far.
        if (size < 32 || size > recording.size() - offset) break;
        frames.emplace_back(recording.begin() + static_cast<std::ptrdiff_t>(offset),
                            recording.begin() + static_cast<std::ptrdiff_t>(offset + size));
        offset += size;
    }
    return frames;
}

std::uint32_t FrameView::u32(std::size_t offset) const {
    if (offset + 4 > raw.size()) throw std::out_of_range("frame field beyond the frame");
    std::uint32_t v;
    std::memcpy(&v, raw.data() + offset, 4);
    return v;
}

float FrameView::delay() const {
    // The block starts after four bytes per gain: with 10 gains it begins at 104 + 40 = 144, and
    // this field lies at 172.
    return std::bit_cast<float>(u32(acquisition() + 28));
}
float FrameView::frequency() const {
    return std::bit_cast<float>(u32(acquisition() + 32));
}
std::size_t FrameView::sampleCount() const {
    // Widening the first factor makes the product a size_t, so on a 64-bit host it can't wrap at
    // 32 bits.
    return std::size_t{u32(acquisition() + 16)} * u32(acquisition() + 24);
}
float FrameView::beamSample(int beam, std::size_t i) const {
    // Beams lie 2048 samples apart whatever sampleCount() says: beam 3, sample 0 is 36 + 4 * 4096
    // = 16420 bytes into the block.
    return std::bit_cast<float>(
        u32(acquisition() + 36 + 4 * (static_cast<std::size_t>(beam - 1) * 2048 + i)));
}

::testing::AssertionResult encodes(std::uint32_t word, float value, bool ibm) {
    if (!ibm) {
        // Comparing bits rather than values tells 0.0 from -0.0 and lets a NaN match itself.
        if (word == std::bit_cast<std::uint32_t>(value)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "word " << std::hex << word << " is not the IEEE bits of " << value;
    }
    const double got = fixture::ibmValue(word), want = value;
    if (want == 0.0) {
        // Zero needs an all-zero exponent and fraction; the sign bit may be either.
        if ((word & 0x7FFFFFFFu) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "IBM word " << std::hex << word << " for 0.0";
    }
    // Truncation toward zero of a normalised hex fraction loses less than 2^-20 of the value.
    const bool sameSign = (got < 0) == (want < 0);
    const double loss = std::fabs(want) - std::fabs(got);
    // The mask picks the leading hex digit of the 24-bit fraction, nonzero when normalised: 1.0 is
    // 0x41100000, with digit 1. A negative loss means the magnitude was rounded up, which fails,
    // and a NaN fails the comparisons too.
    if (sameSign && (word & 0x00F00000u) != 0 && loss >= 0 && loss < std::fabs(want) * 0x1p-20)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "IBM word " << std::hex << word << " (" << got << ") for " << want;
}

} // namespace e2e
