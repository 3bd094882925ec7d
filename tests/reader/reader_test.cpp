// The frame reader: walking a recording frame by frame, frames that cannot be read whole, counts that do not
// fit their frame, and where each kind of frame keeps its fields and arrays.
#include "SmfRecords.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fixture::Bytes;
using fixture::get;
using fixture::prefix;
using fixture::put;
using fixture::slice;

// Distinct values in the bytes that the frame carries without meaning, so that a header copied from the wrong
// place cannot match by chance.
void scramble(Bytes& frame, std::initializer_list<std::pair<std::size_t, std::size_t>> ranges) {
    // Byte i gets i * 7 + 1 modulo 256, so byte 0 holds 1, byte 1 holds 8 and byte 37 holds 260 -
    // 256 = 4. Because 7 is odd, the values repeat only after 256 bytes; within a header of at
    // most 128 bytes no two scrambled bytes are equal, and a copy shifted by even one byte shows.
    for (const auto& [begin, end] : ranges)
        for (std::size_t i = begin; i < end; ++i)
            frame[i] = static_cast<std::uint8_t>(i * 7 + 1);
}
void scrambleSbp(Bytes& frame) {
    // The gaps in these ranges are the bytes that must survive: 16..31 hold the date, time, frame
    // number and frame size, 56..63 the position, and 92..95 the gain count. Widening a range over
    // 28 or 92 would wreck the size or the count that the reader goes by.
    scramble(frame, {{0, 16}, {32, 56}, {64, 92}, {96, 104}});
}
void scrambleIma(Bytes& frame) {
    // Left alone are the frame size at 28..31 and the two gain dimensions at 88..95. The pixel
    // count needs no gap, since it stands behind the gains, past byte 108.
    scramble(frame, {{0, 28}, {32, 88}, {96, 108}});
}
void scrambleBat(Bytes& frame) {
    // Left alone are the frame size at 28..31 and the sounding count at 120..123.
    scramble(frame, {{0, 28}, {32, 120}, {124, 128}});
}

// A small SBP frame whose values all depend on its number.
fixture::SbpFrame sbp(std::int32_t number, std::size_t gains = 2, std::uint32_t dim1 = 4,
                      std::uint32_t dim2 = 3, std::uint32_t extraBytes = 0) {
    fixture::SbpFrame f;
    f.trameNumber = number;
    // Time, position and delay are shifted by the number instead of being replaced, so two frames
    // with different numbers differ in these fields and a record left over from another frame
    // cannot pass for this one.
    f.timeMs += static_cast<std::uint32_t>(number);
    f.latitude += number;
    f.recordingDelay = 0.05f + 0.001f * static_cast<float>(number);
    f.gains.clear();
    // Gains carry the frame number above the lowest four bits and their index in them: frame 3
    // gets 0x6A000030, 0x6A000031 and so on. Up to 16 gains per frame, no value is shared between
    // frames.
    for (std::size_t i = 0; i < gains; ++i)
        f.gains.push_back(0x6A000000u + static_cast<std::uint32_t>(number) * 16u +
                          static_cast<std::uint32_t>(i));
    f.sampleDim1 = dim1;
    f.sampleDim2 = dim2;
    const std::size_t n = std::size_t{dim1} * dim2;
    // Samples start at 1000 times the number and fall by 0.25: frame 2 holds 2000, 1999.75,
    // 1999.5. These steps are exact in a float, and the same index in two frames differs by 1000
    // per number.
    for (std::size_t i = 0; i < n; ++i)
        f.samples.push_back(static_cast<float>(number) * 1000.0f - static_cast<float>(i) * 0.25f);
    // The test of n comes first because front() on an empty vector is undefined. The first sample
    // is zero only for frame number 0.
    if (n > 0 && f.samples.front() == 0.0f) f.samples.front() = -0.125f; // the fixture fills an empty list
    f.extraBytes = extraBytes;
    return f;
}

Bytes sbpBytes(std::int32_t number, std::size_t gains = 2, std::uint32_t dim1 = 4, std::uint32_t dim2 = 3,
               std::uint32_t extraBytes = 0) {
    // The frame is scrambled after it has been built, so the builder's values in the meaningless
    // ranges are overwritten and the fields the decoder needs stay. With the default arguments the
    // frame has 104 + 4 * 2 + 36 + 4 * 12 = 196 bytes, a size that many offsets in the tests below
    // rest on.
    Bytes frame = fixture::sbpFrame(sbp(number, gains, dim1, dim2, extraBytes));
    scrambleSbp(frame);
    return frame;
}

// Reads the record's own memory from its first byte, so it relies on each record type beginning
// with the frame header laid out byte for byte as in the file. The length must not go beyond that
// part: 104 bytes for SBP, 108 for imagery, 128 for bathymetry.
template <class Record>
Bytes headerOf(const Record& record, std::size_t length) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    return Bytes(bytes, bytes + length);
}

// Arrays are compared as raw bytes, so floats must match bit for bit and no tolerance or NaN rule
// comes in. The empty check is needed because data() of an empty array may be null, which memcpy
// does not allow even for zero bytes.
template <class T>
Bytes bytesOf(const SmfArray<T>& array) {
    Bytes bytes(array.size() * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), array.data(), bytes.size());
    return bytes;
}

// The record of an SBP frame holds the frame's fields where the frame keeps them.
void expectSbpRecordOf(const SmfSbpTrame& r, const Bytes& frame) {
    // The whole header is compared first; the single fields after it prove that each member name
    // sits at the offset it is meant for, which the byte comparison alone would not show.
    EXPECT_EQ(headerOf(r, 104), slice(frame, 0, 104));
    EXPECT_EQ(r.year, get<std::uint16_t>(frame, 16));
    EXPECT_EQ(r.month, frame[18]);
    EXPECT_EQ(r.day, frame[19]);
    EXPECT_EQ(r.timeMs, get<std::uint32_t>(frame, 20));
    EXPECT_EQ(r.trameNumber, get<std::int32_t>(frame, 24));
    EXPECT_EQ(r.trameSize, get<std::uint32_t>(frame, 28));
    EXPECT_EQ(r.latitude, get<std::int32_t>(frame, 56));
    EXPECT_EQ(r.longitude, get<std::int32_t>(frame, 60));
    EXPECT_EQ(r.nbCagGains, get<std::uint32_t>(frame, 92));

    // The count is taken from the frame and not from the record, so a record with a wrong count
    // cannot make its own array check succeed.
    const std::size_t c = get<std::uint32_t>(frame, 92);
    EXPECT_EQ(bytesOf(r.cagGains), slice(frame, 104, 4 * c));
    // The acquisition block follows the gains and moves with their count: with two gains it starts
    // at 104 + 8 = 112 and the samples at 112 + 36 = 148; with none it starts at 104.
    const std::size_t acq = 104 + 4 * c;
    EXPECT_EQ(r.sbpWord0, get<std::uint32_t>(frame, acq));
    EXPECT_EQ(r.sbpWord1, get<std::uint32_t>(frame, acq + 4));
    EXPECT_EQ(r.sbpWord2, get<std::uint32_t>(frame, acq + 8));
    EXPECT_EQ(r.sbpWord3, get<std::uint32_t>(frame, acq + 12));
    EXPECT_EQ(r.sampleDim1, get<std::uint32_t>(frame, acq + 16));
    EXPECT_EQ(r.sbpWord5, get<std::uint32_t>(frame, acq + 20));
    EXPECT_EQ(r.sampleDim2, get<std::uint32_t>(frame, acq + 24));
    // Floats are compared by their bits, so the check demands an exact copy and would also hold
    // for a NaN, which is unequal to itself as a float.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.recordingDelay), get<std::uint32_t>(frame, acq + 28));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.samplingFrequency), get<std::uint32_t>(frame, acq + 32));
    // One factor is widened before the multiplication. In 32 bits, 0x10000 times 0x10000 would
    // come out as zero.
    const std::size_t n =
        std::size_t{get<std::uint32_t>(frame, acq + 16)} * get<std::uint32_t>(frame, acq + 24);
    EXPECT_EQ(bytesOf(r.sbpSample), slice(frame, acq + 36, 4 * n));
}

void expectImaRecordOf(const SmfImaTrame& r, const Bytes& frame) {
    EXPECT_EQ(headerOf(r, 108), slice(frame, 0, 108));
    EXPECT_EQ(r.trameSize, get<std::uint32_t>(frame, 28));
    EXPECT_EQ(r.gainDim1, get<std::uint32_t>(frame, 88));
    EXPECT_EQ(r.gainDim2, get<std::uint32_t>(frame, 92));
    // Gains are 16 bits wide here, unlike the 32-bit gains of SBP, hence the factor 2 in the
    // offsets below.
    const std::size_t g = std::size_t{get<std::uint32_t>(frame, 88)} * get<std::uint32_t>(frame, 92);
    EXPECT_EQ(bytesOf(r.cagGains), slice(frame, 108, 2 * g));
    // The pixel count is a 16-bit value right behind the gains, and the pixels of 16 bytes each
    // start four bytes after it, not two. For six gains the count is at 120 and the first pixel at
    // 124.
    const std::size_t p = get<std::uint16_t>(frame, 108 + 2 * g);
    EXPECT_EQ(r.nbImageryPixels, p);
    EXPECT_EQ(bytesOf(r.imageryPixel), slice(frame, 112 + 2 * g, 16 * p));
}

void expectBatRecordOf(const SmfBatTrame& r, const Bytes& frame) {
    EXPECT_EQ(headerOf(r, 128), slice(frame, 0, 128));
    EXPECT_EQ(r.trameSize, get<std::uint32_t>(frame, 28));
    EXPECT_EQ(r.nbBathymetricSoundings, get<std::uint32_t>(frame, 120));
    // Soundings take 16 bytes each and follow the fixed 128-byte header directly, so nothing in
    // front of them moves with a count.
    const std::size_t k = get<std::uint32_t>(frame, 120);
    EXPECT_EQ(bytesOf(r.bathymetricSoundings), slice(frame, 128, 16 * k));
}

// Everything a record holds, to tell whether a call changed it.
struct RecordState {
    Bytes header;
    Bytes fields;
    std::vector<Bytes> arrays;
    // The defaulted comparison goes member by member, so two states are equal only if the header,
    // the loose fields and the arrays, in number, length and content, all agree. A new array in a
    // record has to be added to its stateOf, or changes to it go unnoticed.
    bool operator==(const RecordState&) const = default;
};

// The nine words of the acquisition block lie behind the gains in the frame and so are not part of
// the 104 header bytes; they are appended one by one. The two floats go in as bits, so that a
// state equals itself whatever they hold.
RecordState stateOf(const SmfSbpTrame& r) {
    Bytes fields;
    for (std::uint32_t word :
         {r.sbpWord0, r.sbpWord1, r.sbpWord2, r.sbpWord3, r.sampleDim1, r.sbpWord5, r.sampleDim2,
          std::bit_cast<std::uint32_t>(r.recordingDelay), std::bit_cast<std::uint32_t>(r.samplingFrequency)})
        put(fields, fields.size(), word);
    return {headerOf(r, 104), fields, {bytesOf(r.cagGains), bytesOf(r.sbpSample)}};
}
RecordState stateOf(const SmfImaTrame& r) {
    // The pixel count is the one value outside the 108 header bytes that is not an array element.
    Bytes fields;
    put(fields, 0, r.nbImageryPixels);
    return {headerOf(r, 108), fields, {bytesOf(r.cagGains), bytesOf(r.imageryPixel)}};
}
RecordState stateOf(const SmfBatTrame& r) {
    // The sounding count lies at byte 120, inside the header, so there are no loose fields to add.
    return {headerOf(r, 128), {}, {bytesOf(r.bathymetricSoundings)}};
}

// Three overloads under one name let the record type pick the decoder, which the templated prefix
// test below needs, as it knows only its Record type.
int decode(std::span<const std::uint8_t> frame, SmfSbpTrame* r) {
    return decodeSbpTrame(frame, r);
}
int decode(std::span<const std::uint8_t> frame, SmfImaTrame* r) {
    return decodeImaTrame(frame, r);
}
int decode(std::span<const std::uint8_t> frame, SmfBatTrame* r) {
    return decodeBatTrame(frame, r);
}

// A recording opened for reading: a temporary file, or a memory stream, which has no file descriptor behind
// it.
enum class StreamKind { TempFile, Memory };

// Owns the stream and the bytes behind it. The memory stream reads straight from bytes_, so that
// vector must not be changed or reallocated after the constructor, and it has to outlive the
// stream: the destructor body closes the stream before the members are destroyed.
class Recording {
  public:
    explicit Recording(Bytes bytes, StreamKind kind = StreamKind::TempFile) : bytes_(std::move(bytes)) {
        if (kind == StreamKind::TempFile) {
            file_ = std::tmpfile();
            if (file_ != nullptr) {
                if (!bytes_.empty()) std::fwrite(bytes_.data(), 1, bytes_.size(), file_);
                // The flush brings the bytes from the stream's buffer into the file, where a
                // reader that goes by the descriptor or asks for the file size can see them. The
                // rewind then puts the stream at the start.
                std::fflush(file_);
                std::rewind(file_);
            }
        } else {
            bytes_.reserve(1); // a memory stream needs a buffer, also for an empty recording
            // The stream ends at the size passed here, not at the reserved capacity. POSIX lets
            // fmemopen fail for a size of zero; the null check below would turn that into an
            // exception instead of a later crash.
            file_ = fmemopen(bytes_.data(), bytes_.size(), "rb");
        }
        // Throwing here is sound for the destructor too: it does not run for an object whose
        // constructor threw, so fclose never sees a null stream.
        if (file_ == nullptr) throw std::runtime_error("cannot open a stream over the recording");
    }
    ~Recording() { std::fclose(file_); }
    // A copy would close the same stream a second time.
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // The stream stays owned by the recording; callers may read and seek but must not close it.
    std::FILE* file() const { return file_; }
    std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }

  private:
    Bytes bytes_;
    std::FILE* file_ = nullptr;
};

// GoogleTest finds this function through the namespace of StreamKind and uses it to print the
// parameter in failure messages.
void PrintTo(StreamKind kind, std::ostream* os) {
    *os << (kind == StreamKind::TempFile ? "temporary file" : "memory stream");
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so the wording of
// PrintTo with its spaces cannot be reused here. The names must also differ from each other.
std::string kindName(const testing::TestParamInfo<StreamKind>& info) {
    return info.param == StreamKind::TempFile ? "TempFile" : "MemoryStream";
}

// Picks out each run of decimal digits, so "frame at 196, size 27" gives 196 and 27. A minus sign
// is dropped, and a hexadecimal 0x1F would give 0 and 1. The loop header does not advance i, so
// both branches must.
std::vector<std::int64_t> numbersIn(const std::string& text) {
    std::vector<std::int64_t> numbers;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] >= '0' && text[i] <= '9') {
            std::size_t end = i;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9')
                ++end;
            numbers.push_back(std::strtoll(text.substr(i, end - i).c_str(), nullptr, 10));
            i = end;
        } else {
            ++i;
        }
    }
    return numbers;
}

// Looking for a number among whole numbers is stricter than searching the text: 27 is not found in
// a message that says 127.
bool contains(const std::vector<std::int64_t>& numbers, std::int64_t value) {
    return std::find(numbers.begin(), numbers.end(), value) != numbers.end();
}

// Exactly one newline, and that one at the very end, means one complete line. The empty check
// keeps back() from being called on an empty string.
void expectOneLine(const std::string& out) {
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_TRUE(!out.empty() && out.back() == '\n') << out;
}

// ---------------------------------------------------------------------------------------------------------
// Walking a recording

class Walk : public testing::TestWithParam<StreamKind> {};
// Runs each TEST_P of this suite twice, once over a temporary file and once over a memory stream,
// so the reader must not depend on having a file descriptor.
INSTANTIATE_TEST_SUITE_P(Streams, Walk, testing::Values(StreamKind::TempFile, StreamKind::Memory), kindName);

// The first two frames have 196 and 140 + 4 * 10240 = 41100 bytes, so the buffer has to grow after
// the first; the third, with 222 bytes, fits into what is there. Its size also puts the fourth
// frame at 41518, which is not a multiple of four: frames may start at unaligned offsets.
TEST_P(Walk, FramesOfDifferentSizesAreReadInOrderAndTheOffsetMovesByEachSize) {
    // Large, small, odd-sized and sample-less frames, so that a reused frame buffer is both grown and not.
    const std::vector<Bytes> frames = {sbpBytes(1), sbpBytes(2, 0, 2048, 5), sbpBytes(3, 7, 1, 1, 50),
                                       sbpBytes(4, 1, 0, 9), sbpBytes(5, 3, 2048, 5, 3)};
    const Bytes file = fixture::concat(frames);
    Recording recording(file, GetParam());

    SmfSbpTrame record{};
    std::vector<std::uint8_t> buffer;
    std::int64_t offset = 0;
    std::int64_t expected = 0;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        ASSERT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset, buffer, nullptr), 1);
        expected += static_cast<std::int64_t>(frames[k].size());
        EXPECT_EQ(offset, expected);
        expectSbpRecordOf(record, frames[k]);
        // The arrays must be empty after the release, so the next round cannot pass on data left
        // from this frame.
        smfRelease(&record);
        EXPECT_TRUE(record.cagGains.empty());
        EXPECT_TRUE(record.sbpSample.empty());
    }
    // Asking twice shows that the end is a stable state: the call gives 0 again and does not push
    // the offset further.
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset, buffer, nullptr), 0);
        EXPECT_EQ(offset, recording.size());
    }
}

TEST_P(Walk, EmptyRecordingGivesNoFrameAndLeavesOffsetAndRecord) {
    Recording recording({}, GetParam());
    SmfSbpTrame record{};
    // The record is filled beforehand, because only then does "unchanged" differ from "cleared" or
    // "never written".
    ASSERT_EQ(decodeSbpTrame(sbpBytes(7), &record), 1);
    const RecordState before = stateOf(record);

    std::int64_t offset = 0;
    EXPECT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset), 0);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(stateOf(record), before);
}

TEST_P(Walk, SingleFrameThenNoFrame) {
    const Bytes frame = sbpBytes(1, 2, 2048, 5);
    Recording recording(frame, GetParam());
    SmfSbpTrame record{};
    std::int64_t offset = 0;
    EXPECT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset), 1);
    EXPECT_EQ(offset, static_cast<std::int64_t>(frame.size()));
    expectSbpRecordOf(record, frame);
    const RecordState decoded = stateOf(record);

    // At the end of the file the record still holds the last frame. A caller therefore has to go
    // by the result and not by whether the record has data.
    EXPECT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset), 0);
    EXPECT_EQ(offset, static_cast<std::int64_t>(frame.size()));
    EXPECT_EQ(stateOf(record), decoded);
}

TEST_P(Walk, OneToThirtyOneTrailingBytesEndTheWalkLikeTheEndOfFile) {
    const Bytes frame = sbpBytes(1);
    // The trailing bytes are the start of a real frame, so that from 32 bytes on they would hold its size.
    const Bytes next = sbpBytes(2);
    // The frame size is the 32-bit word at 28..31, so 32 bytes are the least from which it can be
    // read. With 31 or fewer there is no declared size that could be wrong, and the rest counts as
    // the end of the data, not as damage.
    for (std::size_t trailing = 1; trailing < 32; ++trailing) {
        SCOPED_TRACE(std::to_string(trailing) + " trailing bytes");
        Recording recording(fixture::concat({frame, prefix(next, trailing)}), GetParam());
        SmfSbpTrame record{};
        std::vector<std::uint8_t> buffer;
        std::int64_t offset = 0;
        ASSERT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset, buffer, nullptr), 1);
        const RecordState decoded = stateOf(record);

        SmfFault fault;
        testing::internal::CaptureStdout();
        const int result = readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset, buffer, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(result, 0);
        // The second call starts at the same offset, since a result of 0 does not move it. It
        // checks that a fault passed in comes back as none, just as the call without one prints
        // nothing.
        EXPECT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset, buffer, &fault), 0);
        EXPECT_EQ(fault.kind, SmfFaultKind::none);
        EXPECT_EQ(offset, static_cast<std::int64_t>(frame.size()));
        EXPECT_EQ(stateOf(record), decoded);
    }
}

TEST_P(Walk, OffsetBeyondTheEndGivesNoFrame) {
    Recording recording(sbpBytes(1), GetParam());
    SmfSbpTrame record{};
    // The offset lies 1000 bytes past the end and must come back as it was, not pulled back to the
    // file size.
    std::int64_t offset = recording.size() + 1000;
    EXPECT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset), 0);
    EXPECT_EQ(offset, recording.size() + 1000);
}

TEST_P(Walk, UnknownKindSkipsTheFrameSilentlyAndLeavesTheRecord) {
    const Bytes first = sbpBytes(1);
    const Bytes second = sbpBytes(2, 3, 5, 2);
    Recording recording(fixture::concat({first, second}), GetParam());
    // Values around and far from the three known kinds. The size field sits at the same place for
    // all kinds, so the reader can step over the frame, here 196 bytes, although it cannot decode
    // it.
    for (int type : {0, 4, -1, 99}) {
        SCOPED_TRACE("type " + std::to_string(type));
        SmfSbpTrame record{};
        ASSERT_EQ(decodeSbpTrame(sbpBytes(9, 1, 2, 2), &record), 1);
        const RecordState before = stateOf(record);
        std::vector<std::uint8_t> buffer;
        std::int64_t offset = 0;

        testing::internal::CaptureStdout();
        const int result = readSmfTrame(recording.file(), &record, type, &offset, buffer, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // -2 is a result of its own, distinct from -1 for a damaged frame and 0 for the end, and
        // the offset has moved on even so.
        EXPECT_EQ(result, -2);
        EXPECT_EQ(offset, static_cast<std::int64_t>(first.size()));
        EXPECT_EQ(stateOf(record), before);

        smfRelease(&record);
        // The same walk goes on with a known kind and has to find the second frame intact right
        // behind the skipped one.
        ASSERT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset, buffer, nullptr), 1);
        expectSbpRecordOf(record, second);
        EXPECT_EQ(offset, recording.size());
    }
}

TEST_P(Walk, TwoOffsetVariablesWalkOneStreamIndependently) {
    // The six frames differ in gains, samples and spare bytes, so their sizes differ as well: 164
    // bytes for the first, 181 for the second, 237 for the last. An offset mixed up between the
    // walkers would land inside a frame.
    std::vector<Bytes> frames;
    frames.reserve(6);
    for (std::int32_t k = 0; k < 6; ++k)
        frames.push_back(sbpBytes(100 + k, static_cast<std::size_t>(k % 3), 3 + static_cast<std::uint32_t>(k),
                                  2, static_cast<std::uint32_t>(k * 5)));
    Recording recording(fixture::concat(frames), GetParam());

    // Record, buffer and offset belong to each walker; only the stream is shared. The reader must
    // thus go to the given offset each time and not rely on where the stream was left by the other
    // walker.
    struct Walker {
        SmfSbpTrame record{};
        std::vector<std::uint8_t> buffer;
        std::int64_t offset = 0;
        std::size_t next = 0;
    };
    Walker walkers[2];
    // An uneven interleaving: each walker sometimes reads twice in a row, sometimes after the other.
    for (int w : {0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1, 0}) {
        // Each walker has seven turns in the list: six for the frames and one that must report the
        // end.
        Walker& walker = walkers[w];
        SCOPED_TRACE("walker " + std::to_string(w) + ", frame " + std::to_string(walker.next));
        if (walker.next < frames.size()) {
            ASSERT_EQ(readSmfTrame(recording.file(), &walker.record, SMF_TRAME_SBP, &walker.offset,
                                   walker.buffer, nullptr),
                      1);
            expectSbpRecordOf(walker.record, frames[walker.next]);
            ++walker.next;
            // The expected offset is summed afresh from the frame sizes, so after two frames it is
            // 164 + 181 = 345, whatever the other walker did in between.
            std::int64_t expected = 0;
            for (std::size_t k = 0; k < walker.next; ++k)
                expected += static_cast<std::int64_t>(frames[k].size());
            EXPECT_EQ(walker.offset, expected);
        } else {
            EXPECT_EQ(readSmfTrame(recording.file(), &walker.record, SMF_TRAME_SBP, &walker.offset,
                                   walker.buffer, nullptr),
                      0);
            EXPECT_EQ(walker.offset, recording.size());
        }
        smfRelease(&walker.record);
    }
    EXPECT_EQ(walkers[0].next, frames.size());
    EXPECT_EQ(walkers[1].next, frames.size());
}

TEST_P(Walk, BytesBehindTheContentStayOutOfTheRecordAndTheNextFrameStartsAtTheFrameSize) {
    // The spare bytes of the first frame hold a whole frame of their own: a reader that went on from the end
    // of the content instead of from the frame's size would decode it.
    const Bytes hidden = sbpBytes(666);
    // The content of outer ends at 140 + 8 + 48 = 196. The hidden frame fills 196..391, 12 more
    // spare bytes follow, and the next real frame starts at 404. Going on from 196 would give
    // frame number 666 instead of 2.
    Bytes outer = sbpBytes(1, 2, 4, 3, static_cast<std::uint32_t>(hidden.size() + 12));
    std::copy(hidden.begin(), hidden.end(), outer.begin() + 140 + 4 * 2 + 4 * 12);
    const Bytes second = sbpBytes(2);
    Recording recording(fixture::concat({outer, second}), GetParam());

    SmfSbpTrame record{};
    std::vector<std::uint8_t> buffer;
    std::int64_t offset = 0;
    ASSERT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset, buffer, nullptr), 1);
    EXPECT_EQ(offset, static_cast<std::int64_t>(outer.size()));
    expectSbpRecordOf(record, outer);
    EXPECT_EQ(record.cagGains.size(), 2u);
    EXPECT_EQ(record.sbpSample.size(), 12u);
    smfRelease(&record);

    ASSERT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset, buffer, nullptr), 1);
    EXPECT_EQ(record.trameNumber, 2);
    expectSbpRecordOf(record, second);
    smfRelease(&record);
    EXPECT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset, buffer, nullptr), 0);
}

TEST_P(Walk, ImageryAndBathymetryRecordingsWalkLikeSbpOnes) {
    // The cases cover a zero gain dimension, a frame without pixels, and spare bytes. The first
    // has 112 + 12 + 32 + 40 = 196 bytes, the third an odd 112 + 2 + 7 = 121, so the frame after
    // it starts at an odd offset.
    std::vector<Bytes> ima = {fixture::imaFrame(2, 3, 2, 40), fixture::imaFrame(0, 4, 1),
                              fixture::imaFrame(1, 1, 0, 7), fixture::imaFrame(6, 5, 20)};
    // A frame with no soundings is just its 128-byte header and must still count as a frame, not
    // as the end.
    std::vector<Bytes> bat = {fixture::batFrame(3, 40), fixture::batFrame(0), fixture::batFrame(25, 1)};
    for (Bytes& frame : ima)
        scrambleIma(frame);
    for (Bytes& frame : bat)
        scrambleBat(frame);

    {
        Recording recording(fixture::concat(ima), GetParam());
        SmfImaTrame record{};
        std::vector<std::uint8_t> buffer;
        std::int64_t offset = 0, expected = 0;
        for (const Bytes& frame : ima) {
            ASSERT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_IMA, &offset, buffer, nullptr), 1);
            expected += static_cast<std::int64_t>(frame.size());
            EXPECT_EQ(offset, expected);
            expectImaRecordOf(record, frame);
            smfRelease(&record);
            EXPECT_TRUE(record.cagGains.empty() && record.imageryPixel.empty());
        }
        EXPECT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_IMA, &offset, buffer, nullptr), 0);
    }
    {
        Recording recording(fixture::concat(bat), GetParam());
        SmfBatTrame record{};
        std::vector<std::uint8_t> buffer;
        std::int64_t offset = 0, expected = 0;
        for (const Bytes& frame : bat) {
            ASSERT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_BAT, &offset, buffer, nullptr), 1);
            expected += static_cast<std::int64_t>(frame.size());
            EXPECT_EQ(offset, expected);
            expectBatRecordOf(record, frame);
            smfRelease(&record);
            EXPECT_TRUE(record.bathymetricSoundings.empty());
        }
        EXPECT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_BAT, &offset, buffer, nullptr), 0);
    }
}

TEST(WalkLarge, FrameBeyondFourGibibytesIsReadAtItsOffset) {
    // A sparse file: a frame past 2^32 bytes, read by its 64-bit offset.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The offset is 4294967308. Cut to 32 bits it would be 12, which lies in the hole of the
    // sparse file; the bytes there read as zeros, so the size would come out as 0 and the read
    // would fail.
    const std::int64_t at = (std::int64_t{1} << 32) + 12;
    const Bytes frame = sbpBytes(5);
    ASSERT_EQ(fseeko(file, at, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(frame.data(), 1, frame.size(), file), frame.size());
    // Without the flush the frame could still sit in the stream's own buffer when the reader looks
    // at the file.
    std::fflush(file);

    SmfSbpTrame record{};
    std::int64_t offset = at;
    EXPECT_EQ(readSmfTrame(file, &record, SMF_TRAME_SBP, &offset), 1);
    EXPECT_EQ(offset, at + static_cast<std::int64_t>(frame.size()));
    expectSbpRecordOf(record, frame);
    smfRelease(&record);
    EXPECT_EQ(readSmfTrame(file, &record, SMF_TRAME_SBP, &offset), 0);
    EXPECT_EQ(offset, at + static_cast<std::int64_t>(frame.size()));
    std::fclose(file);
}

// ---------------------------------------------------------------------------------------------------------
// Frames whose size the file cannot hold

struct DamagedCase {
    std::string name;
    Bytes file;
    std::size_t goodFrames;     // whole frames before the damaged one
    std::int64_t offset;        // where the damaged frame starts
    std::uint32_t declaredSize; // its trameSize
};

std::vector<DamagedCase> damagedCases() {
    const Bytes good = sbpBytes(1);
    const std::int64_t goodSize = static_cast<std::int64_t>(good.size());
    // The frame is taken by value, so good and second stay intact for the cases that follow. Only
    // the declared size changes; the bytes themselves do not.
    const auto sized = [](Bytes frame, std::uint32_t size) {
        put(frame, 28, size);
        return frame;
    };
    std::vector<DamagedCase> cases;
    // Values below 32 cannot even cover the size field at 28..31. A size of 0 matters most: a walk
    // that moved on by it would stay at the same frame for ever. The good frame behind each one
    // must not be reached either.
    for (std::uint32_t size : {0u, 1u, 27u, 31u}) {
        const std::string name = "size " + std::to_string(size);
        cases.push_back({name + " as first frame", fixture::concat({sized(good, size), good}), 0, 0, size});
        cases.push_back(
            {name + " after a frame", fixture::concat({good, sized(good, size), good}), 1, goodSize, size});
    }
    const Bytes second = sbpBytes(2);
    const auto secondSize = static_cast<std::uint32_t>(second.size());
    // Declares 197 bytes where 196 are left, the closest miss at the upper limit.
    cases.push_back({"one byte more than the file holds",
                     fixture::concat({good, sized(second, secondSize + 1)}), 1, goodSize, secondSize + 1});
    cases.push_back({"last frame cut short", fixture::concat({good, prefix(second, second.size() - 10)}), 1,
                     goodSize, secondSize});
    // With exactly 32 bytes left the size can just be read, so this is a cut frame with result -1,
    // whereas 31 bytes count as the end of the data with result 0.
    cases.push_back({"last frame cut to its first 32 bytes", fixture::concat({good, prefix(second, 32)}), 1,
                     goodSize, secondSize});
    // Added in 32 bits, offset 196 and this size wrap round to 180, which would seem to lie inside
    // the file. The check has to be made in a wider type.
    cases.push_back({"size 0xFFFFFFF0 after a frame", fixture::concat({good, sized(second, 0xFFFFFFF0u)}), 1,
                     goodSize, 0xFFFFFFF0u});
    // Taken as a signed 32-bit number this size is -1, and 0x80000000 below is the most negative
    // one; both have to be treated as large sizes.
    cases.push_back({"size 0xFFFFFFFF as first frame", sized(second, 0xFFFFFFFFu), 0, 0, 0xFFFFFFFFu});
    cases.push_back({"size 0x80000000 after a frame", fixture::concat({good, sized(second, 0x80000000u)}), 1,
                     goodSize, 0x80000000u});
    // The frame buffer already holds more than the cut frame's size, so nothing forces a look at the file
    // size before the frame is read.
    const Bytes big = sbpBytes(3, 2, 2048, 5);
    cases.push_back({"cut short after a larger frame", fixture::concat({big, prefix(second, 100)}), 1,
                     static_cast<std::int64_t>(big.size()), secondSize});
    return cases;
}

TEST_P(Walk, FrameSizeBelow32OrBeyondTheFileEndsTheWalkWithOneMessage) {
    for (const DamagedCase& c : damagedCases()) {
        SCOPED_TRACE(c.name);
        Recording recording(c.file, GetParam());
        SmfSbpTrame record{};
        std::vector<std::uint8_t> buffer;
        std::int64_t offset = 0;
        for (std::size_t k = 0; k < c.goodFrames; ++k) {
            ASSERT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset, buffer, nullptr), 1);
            smfRelease(&record);
        }
        // The expectations below count from the start of the damaged frame, so the case is given
        // up if the good frames did not lead there.
        ASSERT_EQ(offset, c.offset);

        SmfFault fault;
        testing::internal::CaptureStdout();
        const int result = readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset, buffer, &fault);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        smfRelease(&record);
        EXPECT_EQ(result, -1);
        // With a size that cannot be believed there is no way to find the next frame, so the
        // offset goes to the end of the recording. Damaged counts are different: there the size
        // still holds and the walk continues.
        EXPECT_EQ(offset, recording.size());
        // 32 is the border between the two kinds: 31 is too small for any frame, while larger
        // sizes fail here because the file has fewer bytes left.
        EXPECT_EQ(fault.kind, c.declaredSize < 32 ? SmfFaultKind::sizeBelow32 : SmfFaultKind::cutShort);
        EXPECT_EQ(fault.offset, c.offset);
        EXPECT_EQ(fault.trameSize, c.declaredSize);
        EXPECT_EQ(fault.bytesLeft, recording.size() - c.offset);
        const std::string out = smfFaultText(fault, "");
        const auto numbers = numbersIn(out);
        EXPECT_TRUE(contains(numbers, c.offset)) << out;
        // The declared size is unsigned and widens to 64 bits without a sign, so 0xFFFFFFFF must
        // appear as 4294967295 and not as -1.
        EXPECT_TRUE(contains(numbers, c.declaredSize)) << out;
        // Nothing was allocated for a size that the file cannot hold.
        EXPECT_LT(buffer.capacity(), std::size_t{1} << 20);

        // A caller that goes on finds the end of the data and stops.
        const int after = readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset, buffer, &fault);
        // The same fault object is passed again, so this also shows that a call without damage
        // resets it.
        EXPECT_EQ(fault.kind, SmfFaultKind::none);
        EXPECT_EQ(after, 0);
        EXPECT_EQ(offset, recording.size());
    }
}

// ---------------------------------------------------------------------------------------------------------
// Counts that the frame does not hold

struct CountCase {
    std::string name;
    int type;
    Bytes frame;
    std::string field; // the array that does not fit
};

std::vector<CountCase> countCases() {
    std::vector<CountCase> cases;
    // Each patch works on a fresh frame after scrambling. The declared size stays at 196 and
    // matches the bytes, so the walk can step over the frame and only the count inside it is
    // wrong.
    const auto sbpPatched = [](auto patch) {
        Bytes frame = sbpBytes(50); // c = 2, n = 12, 196 bytes
        patch(frame);
        return frame;
    };
    // The byte count 4 * 0xFFFFFFFF wraps in 32 bits to 0xFFFFFFFC, so an end computed in that
    // width would fall before the start of the gains.
    cases.push_back({"SBP gain count 0xFFFFFFFF", SMF_TRAME_SBP,
                     sbpPatched([](Bytes& f) { put<std::uint32_t>(f, 92, 0xFFFFFFFFu); }), "cagGains"});
    // 24 gains end at 104 + 96 = 200, four bytes past the 196 of the frame.
    cases.push_back({"SBP gains ending 4 bytes past the frame", SMF_TRAME_SBP,
                     sbpPatched([](Bytes& f) { put<std::uint32_t>(f, 92, 24); }), "cagGains"});
    // With two gains the factors stand at 112 + 16 = 128 and 112 + 24 = 136. 13 * 1 samples end at
    // 148 + 52 = 200, again one value past the end.
    cases.push_back({"SBP one sample more than the frame holds", SMF_TRAME_SBP, sbpPatched([](Bytes& f) {
                         put<std::uint32_t>(f, 128, 13);
                         put<std::uint32_t>(f, 136, 1);
                     }),
                     "sbpSample"});
    // 0x10000 * 0x10000 is 2^32. Kept in 32 bits the product is zero and the frame would pass as
    // one without samples.
    cases.push_back({"SBP sample count 2^32, zero in 32 bits", SMF_TRAME_SBP, sbpPatched([](Bytes& f) {
                         put<std::uint32_t>(f, 128, 0x10000);
                         put<std::uint32_t>(f, 136, 0x10000);
                     }),
                     "sbpSample"});
    // The product of the factors still fits into 64 bits, but four times it, the number of bytes,
    // does not, so widening to 64 bits alone is not enough for the check.
    cases.push_back({"SBP sample factors 0xFFFFFFFF", SMF_TRAME_SBP, sbpPatched([](Bytes& f) {
                         put<std::uint32_t>(f, 128, 0xFFFFFFFFu);
                         put<std::uint32_t>(f, 136, 0xFFFFFFFFu);
                     }),
                     "sbpSample"});

    const auto imaPatched = [](auto patch) {
        Bytes frame = fixture::imaFrame(2, 3, 2); // g = 6, p = 2, 156 bytes
        scrambleIma(frame);
        patch(frame);
        return frame;
    };
    cases.push_back({"imagery gain count 2^32, zero in 32 bits", SMF_TRAME_IMA, imaPatched([](Bytes& f) {
                         put<std::uint32_t>(f, 88, 0x10000);
                         put<std::uint32_t>(f, 92, 0x10000);
                     }),
                     "cagGains"});
    // Only the first dimension is changed, which gives 100 * 3 = 300 gains, or 600 bytes from
    // offset 108 in a frame of 156.
    cases.push_back({"imagery gains beyond the frame", SMF_TRAME_IMA,
                     imaPatched([](Bytes& f) { put<std::uint32_t>(f, 88, 100); }), "cagGains"});
    // Behind six gains the pixel count stands at 108 + 12 = 120. Three pixels would end at 124 +
    // 48 = 172, past the 156 bytes.
    cases.push_back({"imagery one pixel more than the frame holds", SMF_TRAME_IMA,
                     imaPatched([](Bytes& f) { put<std::uint16_t>(f, 120, 3); }), "imageryPixel"});
    cases.push_back({"imagery pixel count 0xFFFF", SMF_TRAME_IMA,
                     imaPatched([](Bytes& f) { put<std::uint16_t>(f, 120, 0xFFFF); }), "imageryPixel"});

    const auto batPatched = [](std::uint32_t k) {
        Bytes frame = fixture::batFrame(3); // 176 bytes
        scrambleBat(frame);
        put(frame, 120, k);
        return frame;
    };
    // Four soundings would end at 128 + 64 = 192 in a frame of 176 bytes.
    cases.push_back({"bathymetry one sounding more than the frame holds", SMF_TRAME_BAT, batPatched(4),
                     "bathymetricSoundings"});
    // 0x10000000 soundings of 16 bytes make 2^32 bytes, which is zero in 32 bits and would seem to
    // fit any frame.
    cases.push_back({"bathymetry sounding bytes 2^32, zero in 32 bits", SMF_TRAME_BAT,
                     batPatched(0x10000000u), "bathymetricSoundings"});
    cases.push_back({"bathymetry sounding count 0xFFFFFFFF", SMF_TRAME_BAT, batPatched(0xFFFFFFFFu),
                     "bathymetricSoundings"});
    return cases;
}

// These are the names the reader puts into its messages; they begin with a capital, unlike the
// functions called in this test.
std::string decoderName(int type) {
    return type == SMF_TRAME_SBP   ? "DecodeSbpTrame"
           : type == SMF_TRAME_IMA ? "DecodeImaTrame"
                                   : "DecodeBatTrame";
}

// The variant changes the number of gains or soundings and with it the frame size: SBP variant 1
// has 140 + 4 + 36 = 180 bytes, variant 2 has 184. The frames before and after a damaged one can
// thus be told apart.
Bytes validFrame(int type, int variant) {
    if (type == SMF_TRAME_SBP) return sbpBytes(10 + variant, static_cast<std::size_t>(variant), 3, 3);
    Bytes frame = type == SMF_TRAME_IMA ? fixture::imaFrame(1, 2 + static_cast<std::uint32_t>(variant), 3)
                                        : fixture::batFrame(2 + static_cast<std::uint32_t>(variant));
    if (type == SMF_TRAME_IMA)
        scrambleIma(frame);
    else
        scrambleBat(frame);
    return frame;
}

// The damaged frame sits between two good ones: it fails alone, leaves the record as it was, and the walk
// goes on behind it.
template <class Record>
void walkPastDamagedCounts(const CountCase& c) {
    const Bytes before = validFrame(c.type, 1);
    const Bytes after = validFrame(c.type, 2);
    Recording recording(fixture::concat({before, c.frame, after}));
    Record record{};
    std::vector<std::uint8_t> buffer;
    std::int64_t offset = 0;
    ASSERT_EQ(readSmfTrame(recording.file(), &record, c.type, &offset, buffer, nullptr), 1);
    smfRelease(&record);
    // Taken after the release, so the state has empty arrays. A decoder that filled the gains
    // before it found the samples too long would show up as a difference.
    const RecordState kept = stateOf(record);

    SmfFault fault;
    testing::internal::CaptureStdout();
    const int result = readSmfTrame(recording.file(), &record, c.type, &offset, buffer, &fault);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, -1);
    // Although decoding failed, the offset has moved by the size of the damaged frame, so the next
    // call meets the frame behind it.
    EXPECT_EQ(offset, static_cast<std::int64_t>(before.size() + c.frame.size()));
    EXPECT_EQ(fault.kind, SmfFaultKind::tooSmall);
    EXPECT_EQ(fault.offset, static_cast<std::int64_t>(before.size()));
    EXPECT_EQ(fault.trameSize, c.frame.size());
    EXPECT_EQ(fault.bytesLeft, recording.size() - static_cast<std::int64_t>(before.size()));
    EXPECT_EQ(std::string(fault.decoder), decoderName(c.type));
    // The record prefix is eight characters long for each kind. A field text shorter than that
    // would make substr throw, which fails the test as well.
    EXPECT_EQ(std::string(fault.field).substr(8), c.field); // behind "ps_sbp->" and the like
    EXPECT_EQ(stateOf(record), kept);
    smfRelease(&record);

    ASSERT_EQ(readSmfTrame(recording.file(), &record, c.type, &offset, buffer, nullptr), 1);
    EXPECT_EQ(headerOf(record, 28), slice(after, 0, 28));
    EXPECT_EQ(offset, recording.size());
}

TEST(DamagedCounts, FrameWhoseCountsOutgrowItFailsAloneAndNamesTheField) {
    for (const CountCase& c : countCases()) {
        SCOPED_TRACE(c.name);
        if (c.type == SMF_TRAME_SBP)
            walkPastDamagedCounts<SmfSbpTrame>(c);
        else if (c.type == SMF_TRAME_IMA)
            walkPastDamagedCounts<SmfImaTrame>(c);
        else
            walkPastDamagedCounts<SmfBatTrame>(c);
    }
}

// Every prefix of a valid frame is too short for what the frame announces. Each prefix is a heap block of
// its own length, so that a read past it shows under the address sanitizer.
template <class Record>
void everyPrefixFails(const Bytes& frame, const std::string& decoder) {
    Record record{};
    ASSERT_EQ(decode(frame, &record), 1);
    const RecordState whole = stateOf(record);
    for (std::size_t length = 0; length < frame.size(); ++length) {
        SCOPED_TRACE(std::to_string(length) + " of " + std::to_string(frame.size()) + " bytes");
        // A zero-length frame still has an address: only a null frame is refused without a message.
        const Bytes cut = length == 0 ? Bytes(1) : prefix(frame, length);
        // A record already filled from the whole frame, made anew for each length, so that an
        // unwanted write by the failing call shows against the state kept above.
        Record r{};
        ASSERT_EQ(decode(frame, &r), 1);
        testing::internal::CaptureStdout();
        // The decoder is called directly, without a fault to fill in, and here it is expected to
        // report the refusal as one line on standard output.
        const int result = decode(std::span<const std::uint8_t>(cut.data(), length), &r);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, -1);
        expectOneLine(out);
        EXPECT_NE(out.find(decoder), std::string::npos) << out;
        EXPECT_EQ(stateOf(r), whole);
    }
}

TEST(DamagedCounts, EveryPrefixOfAFrameIsRefusedAndTheWholeFrameAccepted) {
    // The frames here have no spare bytes, which the test depends on: with spare bytes behind the
    // content, the longest prefixes would still hold everything that is announced and be accepted.
    // The second frame is the smallest with a sample and has no gains.
    everyPrefixFails<SmfSbpTrame>(sbpBytes(3, 2, 4, 3), "DecodeSbpTrame");
    everyPrefixFails<SmfSbpTrame>(sbpBytes(4, 0, 1, 1), "DecodeSbpTrame");
    Bytes ima = fixture::imaFrame(2, 3, 2);
    scrambleIma(ima);
    everyPrefixFails<SmfImaTrame>(ima, "DecodeImaTrame");
    Bytes bat = fixture::batFrame(3);
    scrambleBat(bat);
    everyPrefixFails<SmfBatTrame>(bat, "DecodeBatTrame");
}

TEST(DamagedCounts, FrameSmallerThanTheReusedBufferIsDecodedFromItsOwnBytesOnly) {
    // The second frame claims more gains than it holds; the bytes that would complete them follow in the
    // reader's buffer (left from the larger first frame) and in the file (the third frame).
    const Bytes big = sbpBytes(1, 2, 2048, 5);
    Bytes small = sbpBytes(2);
    // 40 gains would need 104 + 160 = 264 bytes, while the frame has 196. The buffer still has
    // room for 41108 bytes, so the limit must come from the frame and not from the buffer.
    put<std::uint32_t>(small, 92, 40);
    const Bytes third = sbpBytes(3, 2, 2048, 5);
    Recording recording(fixture::concat({big, small, third}));
    SmfSbpTrame record{};
    std::vector<std::uint8_t> buffer;
    std::int64_t offset = 0;
    ASSERT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset, buffer, nullptr), 1);
    smfRelease(&record);

    SmfFault fault;
    const int result = readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset, buffer, &fault);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(std::string(fault.field), "ps_sbp->cagGains");
    smfRelease(&record);
    ASSERT_EQ(readSmfTrame(recording.file(), &record, SMF_TRAME_SBP, &offset, buffer, nullptr), 1);
    expectSbpRecordOf(record, third);
}

TEST(DamagedCounts, NoFrameIsRefusedSilentlyAndLeavesTheRecord) {
    SmfSbpTrame sbpRecord{};
    SmfImaTrame imaRecord{};
    SmfBatTrame batRecord{};
    ASSERT_EQ(decode(validFrame(SMF_TRAME_SBP, 1), &sbpRecord), 1);
    ASSERT_EQ(decode(validFrame(SMF_TRAME_IMA, 1), &imaRecord), 1);
    ASSERT_EQ(decode(validFrame(SMF_TRAME_BAT, 1), &batRecord), 1);
    const RecordState sbpBefore = stateOf(sbpRecord), imaBefore = stateOf(imaRecord),
                      batBefore = stateOf(batRecord);

    testing::internal::CaptureStdout();
    // An empty span from {} has a null address and stands for no frame at all: -1, but without a
    // message. The prefix test above passes length zero with a real address and expects a line.
    EXPECT_EQ(decodeSbpTrame({}, &sbpRecord), -1);
    EXPECT_EQ(decodeImaTrame({}, &imaRecord), -1);
    EXPECT_EQ(decodeBatTrame({}, &batRecord), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(stateOf(sbpRecord), sbpBefore);
    EXPECT_EQ(stateOf(imaRecord), imaBefore);
    EXPECT_EQ(stateOf(batRecord), batBefore);
}

// ---------------------------------------------------------------------------------------------------------
// Where each kind of frame keeps its fields

TEST(SbpLayout, TwoGainsAndThreeSamplesAtTheirOffsets) {
    // Written out offset by offset: gains at 104..111, the acquisition block at 112..147, samples at
    // 148..159.
    Bytes frame(160);
    // Filling comes first and the fields are written over it, so bytes that no line below sets
    // keep distinct values.
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>(i * 7 + 1);
    put<std::uint16_t>(frame, 16, 2008);
    frame[18] = 2;
    frame[19] = 29;
    // The last millisecond of a day: 24 * 3600 * 1000 - 1.
    put<std::uint32_t>(frame, 20, 86399999);
    put<std::int32_t>(frame, 24, -17);
    put<std::uint32_t>(frame, 28, 160);
    put<std::int32_t>(frame, 56, -33123456);
    put<std::int32_t>(frame, 60, 151234567);
    put<std::uint32_t>(frame, 92, 2);
    put<std::uint32_t>(frame, 104, 0xCA000001u);
    put<std::uint32_t>(frame, 108, 0xCA000002u);
    put<std::uint32_t>(frame, 112, 0xB0000000u);
    put<std::uint32_t>(frame, 116, 0xB0000001u);
    put<std::uint32_t>(frame, 120, 0xB0000002u);
    put<std::uint32_t>(frame, 124, 0xB0000003u);
    put<std::uint32_t>(frame, 128, 3); // sampleDim1
    put<std::uint32_t>(frame, 132, 0xB0000005u);
    put<std::uint32_t>(frame, 136, 1); // sampleDim2
    put<float>(frame, 140, 0.0625f);
    put<float>(frame, 144, 2400.0f);
    put<float>(frame, 148, -1.5f);
    put<float>(frame, 152, 0.25f);
    put<float>(frame, 156, 1024.0f);

    // The sample count is the product of the two factors, so 3 * 1 and 1 * 3 must give the same
    // three samples. The second round changes the frame in place, and the recording made inside
    // the loop takes its bytes after that.
    for (bool swapFactors : {false, true}) {
        SCOPED_TRACE(swapFactors ? "1 x 3 samples" : "3 x 1 samples");
        if (swapFactors) {
            put<std::uint32_t>(frame, 128, 1);
            put<std::uint32_t>(frame, 136, 3);
        }
        Recording recording(frame);
        SmfSbpTrame r{};
        std::int64_t offset = 0;
        ASSERT_EQ(readSmfTrame(recording.file(), &r, SMF_TRAME_SBP, &offset), 1);
        EXPECT_EQ(offset, 160);
        EXPECT_EQ(headerOf(r, 104), slice(frame, 0, 104));
        EXPECT_EQ(r.year, 2008);
        EXPECT_EQ(r.month, 2);
        EXPECT_EQ(r.day, 29);
        EXPECT_EQ(r.timeMs, 86399999u);
        EXPECT_EQ(r.trameNumber, -17);
        EXPECT_EQ(r.trameSize, 160u);
        EXPECT_EQ(r.latitude, -33123456);
        EXPECT_EQ(r.longitude, 151234567);
        EXPECT_EQ(r.nbCagGains, 2u);
        EXPECT_EQ(std::vector<std::uint32_t>(r.cagGains.begin(), r.cagGains.end()),
                  (std::vector<std::uint32_t>{0xCA000001u, 0xCA000002u}));
        EXPECT_EQ(r.sbpWord0, 0xB0000000u);
        EXPECT_EQ(r.sbpWord1, 0xB0000001u);
        EXPECT_EQ(r.sbpWord2, 0xB0000002u);
        EXPECT_EQ(r.sbpWord3, 0xB0000003u);
        EXPECT_EQ(r.sampleDim1, swapFactors ? 1u : 3u);
        EXPECT_EQ(r.sbpWord5, 0xB0000005u);
        EXPECT_EQ(r.sampleDim2, swapFactors ? 3u : 1u);
        EXPECT_EQ(r.recordingDelay, 0.0625f);
        EXPECT_EQ(r.samplingFrequency, 2400.0f);
        EXPECT_EQ(std::vector<float>(r.sbpSample.begin(), r.sbpSample.end()),
                  (std::vector<float>{-1.5f, 0.25f, 1024.0f}));
    }
}

TEST(SbpLayout, GainAndSampleCountsMoveTheBlocks) {
    struct Case {
        std::size_t gains;
        std::uint32_t dim1, dim2, extra;
    };
    // The cases mix no gains, a zero factor on either side, and spare bytes. For one gain and 2 x
    // 2 samples the block is at 108 and the samples at 144..159, with 33 bytes left over that must
    // not turn into samples.
    for (const Case& c : std::vector<Case>{{0, 3, 2, 0},
                                           {0, 0, 0, 0},
                                           {2, 0, 5, 0},
                                           {5, 7, 0, 9},
                                           {1, 2, 2, 33},
                                           {3, 2048, 5, 0},
                                           {64, 1, 10240, 1}}) {
        SCOPED_TRACE(std::to_string(c.gains) + " gains, " + std::to_string(c.dim1) + " x " +
                     std::to_string(c.dim2) + " samples, " + std::to_string(c.extra) + " spare bytes");
        const Bytes frame = sbpBytes(7, c.gains, c.dim1, c.dim2, c.extra);
        SmfSbpTrame r{};
        ASSERT_EQ(decodeSbpTrame(frame, &r), 1);
        expectSbpRecordOf(r, frame);
        EXPECT_EQ(r.cagGains.size(), c.gains);
        EXPECT_EQ(r.sbpSample.size(), std::size_t{c.dim1} * c.dim2);
        // Without gains the acquisition block moves up to directly behind the 104-byte header.
        if (c.gains == 0) {
            EXPECT_EQ(r.sbpWord0, get<std::uint32_t>(frame, 104));
        }
    }
}

TEST(SbpLayout, ZeroFactorMakesAnEmptySampleArrayWhateverTheOther) {
    for (std::uint32_t other : {1u, 0x10000u, 0xFFFFFFFFu}) {
        for (bool zeroFirst : {true, false}) {
            // The frame starts with 140 + 8 + 4 = 152 bytes and loses its one sample. The size
            // field is then set to 148 to agree with the shortened frame, so that only the factors
            // are under test.
            Bytes frame = sbpBytes(8, 2, 1, 1);
            frame.resize(frame.size() - 4); // no room for any sample
            put<std::uint32_t>(frame, 28, static_cast<std::uint32_t>(frame.size()));
            // With zero on one side the product is zero however large the other factor is, so a
            // limit applied to each factor alone would wrongly refuse this frame.
            put<std::uint32_t>(frame, 128, zeroFirst ? 0 : other);
            put<std::uint32_t>(frame, 136, zeroFirst ? other : 0);
            SCOPED_TRACE(std::to_string(other) + (zeroFirst ? " second" : " first"));
            SmfSbpTrame r{};
            ASSERT_EQ(decodeSbpTrame(frame, &r), 1);
            EXPECT_TRUE(r.sbpSample.empty());
            expectSbpRecordOf(r, frame);
        }
    }
}

TEST(SbpLayout, SecondFrameDecodedIntoTheSameRecordReplacesEverything) {
    const Bytes a = sbpBytes(1, 3, 5, 4);
    const Bytes b = sbpBytes(2, 1, 2, 3);
    SmfSbpTrame r{};
    // The record goes from 3 gains and 20 samples down to 1 and 6 and back up, so leftovers of a
    // longer array and a missing growth would both show. It is released before each further
    // decode.
    for (const Bytes* frame : {&a, &b, &a}) {
        ASSERT_EQ(decodeSbpTrame(*frame, &r), 1);
        expectSbpRecordOf(r, *frame);
        smfRelease(&r);
    }
}

TEST(ImageryLayout, TwoByThreeGainsThenPixelsBehindTwoUnreadBytes) {
    // Written out offset by offset: six gains at 108..119, the pixel count at 120, 122..123 unread, pixels
    // from 124, spare bytes behind them.
    Bytes frame(124 + 2 * 16 + 8);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>(i * 7 + 1);
    put<std::uint32_t>(frame, 28, static_cast<std::uint32_t>(frame.size()));
    put<std::uint32_t>(frame, 88, 2);
    put<std::uint32_t>(frame, 92, 3);
    // The gains are numbered in file order, so the flat array must come out as 0xA100 to 0xA105
    // without any reordering by the 2 x 3 shape.
    for (std::uint16_t i = 0; i < 6; ++i)
        put<std::uint16_t>(frame, 108 + 2u * i, static_cast<std::uint16_t>(0xA100 + i));
    put<std::uint16_t>(frame, 120, 2);
    put<std::uint16_t>(frame, 122, 0xFFFF); // a pixel count read here would not fit the frame

    Recording recording(frame);
    SmfImaTrame r{};
    std::int64_t offset = 0;
    ASSERT_EQ(readSmfTrame(recording.file(), &r, SMF_TRAME_IMA, &offset), 1);
    EXPECT_EQ(offset, static_cast<std::int64_t>(frame.size()));
    EXPECT_EQ(headerOf(r, 108), slice(frame, 0, 108));
    EXPECT_EQ(r.trameSize, frame.size());
    EXPECT_EQ(r.gainDim1, 2u);
    EXPECT_EQ(r.gainDim2, 3u);
    EXPECT_EQ(std::vector<std::uint16_t>(r.cagGains.begin(), r.cagGains.end()),
              (std::vector<std::uint16_t>{0xA100, 0xA101, 0xA102, 0xA103, 0xA104, 0xA105}));
    EXPECT_EQ(r.nbImageryPixels, 2u);
    EXPECT_EQ(bytesOf(r.imageryPixel), slice(frame, 124, 32));
}

TEST(ImageryLayout, NoGainsPutsThePixelCountAt108AndPixelsAt112) {
    // One zero dimension is enough for no gains, even if the other is 5. The count then stands at
    // 108 and the three pixels fill 112..159, followed by five spare bytes.
    for (const auto& [dim1, dim2] : {std::pair{0u, 5u}, std::pair{5u, 0u}, std::pair{0u, 0u}}) {
        SCOPED_TRACE(std::to_string(dim1) + " x " + std::to_string(dim2));
        Bytes frame = fixture::imaFrame(dim1, dim2, 3, 5);
        scrambleIma(frame);
        SmfImaTrame r{};
        ASSERT_EQ(decodeImaTrame(frame, &r), 1);
        EXPECT_TRUE(r.cagGains.empty());
        EXPECT_EQ(r.nbImageryPixels, get<std::uint16_t>(frame, 108));
        EXPECT_EQ(r.nbImageryPixels, 3u);
        EXPECT_EQ(bytesOf(r.imageryPixel), slice(frame, 112, 48));
        expectImaRecordOf(r, frame);
    }
}

TEST(ImageryLayout, NoPixelsDecodesToAnEmptyArray) {
    // With six gains and no pixels the frame ends at 112 + 12 = 124, exactly where pixels would
    // begin, so reading one would go past the end.
    Bytes frame = fixture::imaFrame(3, 2, 0);
    scrambleIma(frame);
    SmfImaTrame r{};
    ASSERT_EQ(decodeImaTrame(frame, &r), 1);
    EXPECT_EQ(r.nbImageryPixels, 0u);
    EXPECT_TRUE(r.imageryPixel.empty());
    EXPECT_EQ(r.cagGains.size(), 6u);
    expectImaRecordOf(r, frame);
}

TEST(BathymetryLayout, SoundingsFollowThe128ByteHeader) {
    // The pair of no soundings and 16 spare bytes is the telling one: the rest would hold exactly
    // one sounding, but the array length must come from the count and not from the space left.
    for (const auto& [soundings, extra] : {std::pair{0u, 0u}, std::pair{0u, 16u}, std::pair{3u, 0u},
                                           std::pair{3u, 21u}, std::pair{200u, 1u}}) {
        SCOPED_TRACE(std::to_string(soundings) + " soundings, " + std::to_string(extra) + " spare bytes");
        Bytes frame = fixture::batFrame(soundings, extra);
        scrambleBat(frame);
        SmfBatTrame r{};
        ASSERT_EQ(decodeBatTrame(frame, &r), 1);
        EXPECT_EQ(r.bathymetricSoundings.size(), soundings);
        expectBatRecordOf(r, frame);
    }
}

TEST(Layouts, SecondImageryOrBathymetryFrameReplacesTheRecord) {
    Bytes imaA = fixture::imaFrame(2, 3, 4, 2), imaB = fixture::imaFrame(1, 1, 1);
    Bytes batA = fixture::batFrame(5, 3), batB = fixture::batFrame(1);
    for (Bytes* frame : {&imaA, &imaB})
        scrambleIma(*frame);
    for (Bytes* frame : {&batA, &batB})
        scrambleBat(*frame);
    // Scrambling gives byte 0 the value 1 in each frame, so without this change the headers of A
    // and B would differ only in the size and the counts.
    put<std::uint8_t>(imaB, 0, 0x5A); // headers that differ from the first byte on
    put<std::uint8_t>(batB, 0, 0x5A);

    SmfImaTrame ima{};
    for (const Bytes* frame : {&imaA, &imaB, &imaA}) {
        ASSERT_EQ(decodeImaTrame(*frame, &ima), 1);
        expectImaRecordOf(ima, *frame);
        smfRelease(&ima);
    }
    SmfBatTrame bat{};
    for (const Bytes* frame : {&batA, &batB, &batA}) {
        ASSERT_EQ(decodeBatTrame(*frame, &bat), 1);
        expectBatRecordOf(bat, *frame);
        smfRelease(&bat);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Ordering floats

TEST(CompareFloat, OrdersByValueWithNanAfterEveryNumber) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The smallest positive float. A comparison that turned a difference into an int would give 0
    // here, and one that flushes such values to zero would call it equal to 0.
    const float tiny = std::numeric_limits<float>::denorm_min();
    struct Case {
        float a, b;
        int expected;
    };
    // Two NaNs compare as equal whatever their sign, and a NaN is greater than infinity from
    // either side. Together with equal zeros this gives an order without contradictions, which
    // sorting needs. The result is expected to be exactly -1, 0 or 1.
    for (const Case& c : std::vector<Case>{{1.0f, 2.0f, -1},
                                           {2.0f, 1.0f, 1},
                                           {0.1f, 0.1f, 0},
                                           {-0.0f, 0.0f, 0},
                                           {-inf, inf, -1},
                                           {inf, -inf, 1},
                                           {-tiny, tiny, -1},
                                           {0.0f, tiny, -1},
                                           {-3.5f, -3.25f, -1},
                                           {nan, 1.0f, 1},
                                           {1.0f, nan, -1},
                                           {nan, inf, 1},
                                           {inf, nan, -1},
                                           {-inf, nan, -1},
                                           {-nan, -inf, 1},
                                           {nan, nan, 0},
                                           {nan, -nan, 0}}) {
        // std::to_string prints six decimals, so the smallest float appears as 0.000000 in a
        // failure message.
        SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
        EXPECT_EQ(smfCompareFloat(&c.a, &c.b), c.expected);
    }
}

TEST(CompareFloat, SortsNumbersAscendingAndNansLast) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values = {3.0f, nan, -1.0f, inf, -nan, 0.0f, -inf, 2.5f, nan, -1e-30f};
    // qsort requires a consistent order. With a plain less-than, a NaN would seem equal to each
    // number while the numbers differ among themselves, and the order of the result could not be
    // relied on.
    std::qsort(values.data(), values.size(), sizeof(float), smfCompareFloat);
    const std::vector<float> numbers = {-inf, -1.0f, -1e-30f, 0.0f, 2.5f, 3.0f, inf};
    for (std::size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(values[i], numbers[i]) << "index " << i;
    // Seven numbers fill indexes 0 to 6, the three NaNs 7 to 9. They are checked with isnan
    // because a NaN is unequal even to itself, and their order among each other is left open.
    for (std::size_t i = numbers.size(); i < values.size(); ++i)
        EXPECT_TRUE(std::isnan(values[i])) << "index " << i;
}

} // namespace
