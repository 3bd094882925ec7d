// The walk over frames as views: the same results, offsets and faults as readSmfTrame on every recording,
// the pieces of each frame that its reach asks for, the fault lines, and the host's failures (read errors,
// no memory, a file that shrinks, claimed sizes of gigabytes).
#include "SmfRecords.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <unistd.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#endif
#ifdef __linux__
#include <sys/syscall.h>
#include <sys/uio.h>
#endif
#include <optional>
#include <span>
#include <vector>

// Every allocation of this test program is counted; a test may make those above a size fail, as a host
// without memory would.
namespace {
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> failAbove{SIZE_MAX};
} // namespace

// The replacements pair malloc with free; GCC does not see through replaced operators and would warn at every
// delete expression.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    if (size > failAbove.load()) throw std::bad_alloc();
    ++allocations;
    if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

// Bytes [begin, end) of a file.
struct Stretch {
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

#ifdef __linux__
// The reads of this test program from one file may be made as from a disk, or as from a page cache that lacks
// stretches of it (see OnDisk and PagesMissing below). Every other read goes to the host.
namespace {
std::atomic<int> badFile{-1};
std::atomic<std::int64_t> badBegin{0};
std::atomic<std::int64_t> badEnd{0};
// Set before holedFile names the file, read only by the reads of that file.
std::vector<Stretch> holes;
std::atomic<int> holedFile{-1};
} // namespace

extern "C" ssize_t pread64(int fd, void* into, std::size_t count, off_t offset) {
    if (fd == badFile.load() && count > 0) {
        if (offset >= badBegin.load() && offset < badEnd.load()) {
            errno = EIO;
            return -1;
        }
        if (offset < badBegin.load())
            count = std::min(count, static_cast<std::size_t>(badBegin.load() - offset));
    }
    return ::syscall(SYS_pread64, fd, into, count, offset);
}

extern "C" ssize_t preadv64v2(int fd, const iovec* pieces, int count, off_t offset, int flags) {
    if (fd == badFile.load()) {
        errno = EAGAIN;
        return -1;
    }
    iovec shortened{};
    if (fd == holedFile.load() && count == 1) {
        for (const Stretch& hole : holes) {
            if (offset >= hole.end) continue;
            if (offset >= hole.begin) {
                errno = EAGAIN;
                return -1;
            }
            shortened = pieces[0];
            shortened.iov_len = std::min(shortened.iov_len, static_cast<std::size_t>(hole.begin - offset));
            pieces = &shortened;
            break;
        }
    }
    const auto at = static_cast<std::uint64_t>(offset);
    return ::syscall(SYS_preadv2, fd, pieces, count, static_cast<unsigned long>(at),
                     static_cast<unsigned long>(at >> 32), flags);
}

namespace {
// While it lives, this program reads `file` as from a disk: a read of only what the page cache holds never
// finds it there, so that a walk reads it in whole blocks. The stretch [begin, end) reads as bad sectors
// read: a read that reaches it gives the bytes before it, one that starts in it fails with EIO.
struct OnDisk {
    explicit OnDisk(const PlatFile& file, std::int64_t begin = 0, std::int64_t end = 0) {
        badBegin = begin;
        badEnd = end;
        badFile = static_cast<int>(file.handle);
    }
    OnDisk(const OnDisk&) = delete;
    OnDisk& operator=(const OnDisk&) = delete;
    ~OnDisk() { badFile = -1; }
};

// While it lives, the page cache holds all of `file` but the stretches `missing` (in the order they stand),
// as when the host has reclaimed a few of its pages: a read of only what the cache holds stops short of the
// next stretch, and fails in one.
struct PagesMissing {
    PagesMissing(const PlatFile& file, std::span<const Stretch> missing) {
        holes.assign(missing.begin(), missing.end());
        holedFile = static_cast<int>(file.handle);
    }
    PagesMissing(const PagesMissing&) = delete;
    PagesMissing& operator=(const PagesMissing&) = delete;
    ~PagesMissing() { holedFile = -1; }
};
} // namespace
#endif

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::prefix;
using fixture::put;

// A frame whose header, delay and samples all depend on its number.
Bytes frame(std::int32_t number, std::size_t gains = 2, std::uint32_t dim1 = 2048, std::uint32_t dim2 = 5,
            std::uint32_t extraBytes = 0) {
    fixture::SbpFrame f;
    f.trameNumber = number;
    f.timeMs += static_cast<std::uint32_t>(number) * 500u;
    f.latitude += number;
    f.longitude -= 3 * number;
    f.recordingDelay = 0.05f + 0.001f * static_cast<float>(number);
    f.gains.assign(gains, 0x6A000000u + static_cast<std::uint32_t>(number));
    f.sampleDim1 = dim1;
    f.sampleDim2 = dim2;
    f.extraBytes = extraBytes;
    for (std::size_t i = 0; i < std::size_t{dim1} * dim2; ++i)
        f.samples.push_back(static_cast<float>(number) * 100000.0f + static_cast<float>(i));
    Bytes bytes = fixture::sbpFrame(f);
    for (std::size_t i = 0; i < 16; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(number));
    return bytes;
}

Bytes sized(Bytes bytes, std::uint32_t trameSize) {
    put(bytes, SMF_TRAME_SIZE_OFFSET, trameSize);
    return bytes;
}

// Writes frames 0 to count - 1, whole and alike, at `path`; returns them.
std::vector<Bytes> writeFrames(const fs::path& path, std::int32_t count) {
    std::vector<Bytes> frames;
    frames.reserve(static_cast<std::size_t>(count));
    for (std::int32_t k = 0; k < count; ++k)
        frames.push_back(frame(k));
    fixture::writeFile(path, fixture::concat(frames));
    return frames;
}

// The acquisition block of a frame built by frame() with `gains` gain values.
std::size_t blockAt(std::size_t gains) {
    return SMF_SBP_HEADER_BYTES + SMF_SBP_GAIN_BYTES * gains;
}

// How a walk reads each frame.
struct Reach {
    const char* name;
    SmfReach reach;
    std::size_t begin, end;
};
const Reach reaches[] = {
    {"headers", SmfReach::headers, 0, SMF_TRACE_SAMPLES},
    {"five beams", SmfReach::trace, 0, SMF_TRACE_SAMPLES},
    {"beam 1", SmfReach::trace, 0, 2048},
    {"beam 2, 700 points", SmfReach::trace, 2048, 2748},
    {"beam 3", SmfReach::trace, 4096, 6144},
    {"beam 4", SmfReach::trace, 6144, 8192},
    {"beam 5", SmfReach::trace, 8192, 10240},
    {"samples 5 to 37", SmfReach::trace, 5, 37},
    {"no sample", SmfReach::trace, 9, 9},
    {"beyond five beams", SmfReach::trace, 10000, 1 << 20},
};

// The view holds what the record holds: the header where it stands, every field, and the samples that the
// reach asks for.
void expectViewOf(const SmfSbpView& view, const SmfSbpTrame& record, const Reach& reach) {
    ASSERT_EQ(view.header.size(), SMF_SBP_HEADER_BYTES);
    EXPECT_EQ(std::memcmp(view.header.data(), &record, SMF_SBP_HEADER_BYTES), 0);
    EXPECT_EQ(view.year, record.year);
    EXPECT_EQ(view.month, record.month);
    EXPECT_EQ(view.day, record.day);
    EXPECT_EQ(view.timeMs, record.timeMs);
    EXPECT_EQ(view.trameNumber, record.trameNumber);
    EXPECT_EQ(view.trameSize, record.trameSize);
    EXPECT_EQ(view.latitude, record.latitude);
    EXPECT_EQ(view.longitude, record.longitude);
    EXPECT_EQ(view.nbCagGains, record.nbCagGains);
    EXPECT_EQ(view.sampleDim1, record.sampleDim1);
    EXPECT_EQ(view.sampleDim2, record.sampleDim2);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(view.recordingDelay),
              std::bit_cast<std::uint32_t>(record.recordingDelay));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(view.samplingFrequency),
              std::bit_cast<std::uint32_t>(record.samplingFrequency));
    EXPECT_EQ(view.nbSamples, record.sbpSample.size());

    const std::size_t end = std::min<std::size_t>({reach.end, SMF_TRACE_SAMPLES, record.sbpSample.size()});
    if (reach.reach == SmfReach::headers || end <= reach.begin) {
        EXPECT_TRUE(view.samples.empty());
        return;
    }
    EXPECT_EQ(view.firstSample, reach.begin);
    ASSERT_EQ(view.samples.size(), (end - reach.begin) * SMF_SAMPLE_BYTES);
    EXPECT_EQ(std::memcmp(view.samples.data(), record.sbpSample.data() + reach.begin, view.samples.size()),
              0);
}

// Where the walk finds the recording: in the page cache, on a disk (OnDisk), or in the cache but for the
// stretches `uncached` below (PagesMissing), by default the one from 2 to 2.25 MB.
enum class Found { cached, onDisk, missingPages };
constexpr Stretch MISSING_IN_THE_MIDDLE[] = {{2000000, 2250000}};

// How a walk read its recording: whole blocks at some frame, and still at its end; and how many times it went
// back from blocks to its pieces.
struct BlocksRead {
    bool atSomeFrame = false;
    bool atTheEnd = false;
    int backToPieces = 0;
};

// Walks `path` with readSmfTrame and with the walk side by side: the same result at every frame, the same
// offsets, a view equal to the record, and at the first result other than 1 the same fault and line. Returns
// how the walk read whole blocks.
BlocksRead expectWalkAsReader(const fs::path& path, const Reach& reach, Found found = Found::cached,
                              [[maybe_unused]] std::span<const Stretch> uncached = MISSING_IN_THE_MIDDLE) {
    SCOPED_TRACE(reach.name);
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    PlatFile file;
    EXPECT_FALSE(platOpenRead(path.string(), file));
    if (stream == nullptr || !file.isOpen()) {
        ADD_FAILURE() << "cannot open " << path;
        if (stream != nullptr) std::fclose(stream);
        return {};
    }
#ifdef __linux__
    std::optional<OnDisk> disk;
    if (found == Found::onDisk) disk.emplace(file);
    std::optional<PagesMissing> missing;
    if (found == Found::missingPages) missing.emplace(file, uncached);
#else
    if (found != Found::cached) ADD_FAILURE() << "reads from a disk cannot be feigned here";
#endif
    SmfWalk walk;
    walk.sampleBegin = reach.begin;
    walk.sampleEnd = reach.end;
    SmfFault fault;
    EXPECT_EQ(smfWalkStart(walk, file, reach.reach, fault), 1);

    SmfSbpTrame record{};
    std::vector<std::uint8_t> buffer;
    BlocksRead blocks;
    std::int64_t offset = 0;
    for (std::size_t frames = 0;; ++frames) {
        SCOPED_TRACE("frame " + std::to_string(frames));
        const std::int64_t at = offset;
        SmfFault readerFault, walkFault;
        SmfSbpView view;
        const int expected = readSmfTrame(stream, &record, SMF_TRAME_SBP, &offset, buffer, &readerFault);
        const bool readWhole = walk.readsWhole;
        const int result = smfWalkNext(walk, view, walkFault);
        blocks.atSomeFrame = blocks.atSomeFrame || walk.readsWhole;
        if (readWhole && !walk.readsWhole) ++blocks.backToPieces;
        EXPECT_EQ(result, expected);
        EXPECT_EQ(walkFault, readerFault)
            << smfFaultText(walkFault, "") << " / " << smfFaultText(readerFault, "");
        EXPECT_EQ(smfFaultText(walkFault, path.string()), smfFaultText(readerFault, path.string()));
        if (expected != 1 || result != 1) break;
        EXPECT_EQ(view.offset, at);
        EXPECT_EQ(walk.offset, offset);
        expectViewOf(view, record, reach);
        smfRelease(&record);
    }
    // A walk that stopped stays stopped.
    SmfSbpView view;
    EXPECT_EQ(smfWalkNext(walk, view, fault), 0);
    EXPECT_EQ(fault.kind, SmfFaultKind::none);
    std::fclose(stream);
    blocks.atTheEnd = walk.readsWhole;
    return blocks;
}

void expectWalkAsReaderInEveryReach(const fs::path& path) {
    for (const Reach& reach : reaches)
        expectWalkAsReader(path, reach);
}

struct RecordingCase {
    std::string name;
    Bytes bytes;
};

std::vector<RecordingCase> handMadeRecordings() {
    const Bytes a = frame(1), b = frame(2), c = frame(3);
    const std::uint32_t size = static_cast<std::uint32_t>(a.size());
    // Gains and samples of the acquisition block of a frame with 2 gains.
    const std::size_t dims = blockAt(2) + SMF_SBP_SAMPLE_DIM1_IN_BLOCK;
    const auto patched = [](Bytes bytes, std::size_t offset, std::uint32_t value) {
        put(bytes, offset, value);
        return bytes;
    };
    std::vector<RecordingCase> cases = {
        {"empty", {}},
        {"one frame", a},
        {"31 bytes", prefix(a, 31)},
        {"one frame and 31 bytes", fixture::concat({a, prefix(b, 31)})},
        {"size 0 first", fixture::concat({sized(a, 0), b})},
        {"size 31 after a frame", fixture::concat({a, sized(b, 31)})},
        {"size 32: no room for the header", fixture::concat({a, sized(prefix(b, 32), 32), c})},
        {"size 103", fixture::concat({a, sized(prefix(b, 103), 103), c})},
        {"size one byte beyond the file", fixture::concat({a, sized(b, size + 1)})},
        {"size 0xFFFFFFF0", fixture::concat({a, sized(b, 0xFFFFFFF0u)})},
        {"cut inside the header", fixture::concat({a, b, prefix(c, 60)})},
        {"cut inside the samples", fixture::concat({a, b, prefix(c, c.size() - 1)})},
        {"gain count 0xFFFFFFFF",
         fixture::concat({a, patched(b, SMF_SBP_NB_CAG_GAINS_OFFSET, 0xFFFFFFFFu), c})},
        {"gains up to the frame's end",
         fixture::concat({a, patched(b, SMF_SBP_NB_CAG_GAINS_OFFSET, (size - 104) / 4), c})},
        {"acquisition block 4 bytes short",
         fixture::concat({a, patched(b, SMF_SBP_NB_CAG_GAINS_OFFSET, (size - 104 - 32) / 4), c})},
        {"one sample more than the frame holds", fixture::concat({a, patched(b, dims, 2049), c})},
        {"sample count 2^32", fixture::concat({a, patched(patched(b, dims, 0x10000), dims + 8, 0x10000), c})},
        {"sample factors 0xFFFFFFFF",
         fixture::concat({a, patched(patched(b, dims, 0xFFFFFFFFu), dims + 8, 0xFFFFFFFFu), c})},
    };
    // Frames that change layout from one to the next, so that what the walk expects from the last frame is
    // wrong again and again; and more of them than one block holds.
    std::vector<Bytes> mixed;
    for (std::int32_t k = 0; k < 40; ++k) {
        const auto gains = static_cast<std::size_t>(k % 7 == 3 ? 3000 : k % 5);
        const std::uint32_t dim1 = k % 6 == 1 ? 100 : k % 9 == 4 ? 4096 : 2048;
        const std::uint32_t dim2 = k % 11 == 5 ? 0 : 5;
        mixed.push_back(frame(10 + k, gains, dim1, dim2, static_cast<std::uint32_t>((k * 4099) % 20000)));
    }
    cases.push_back({"forty frames of changing layouts", fixture::concat(mixed)});
    mixed.back() = prefix(mixed.back(), 5000);
    cases.push_back({"changing layouts, the last cut", fixture::concat(mixed)});
    return cases;
}

TEST(WalkAsReader, HandMadeRecordingsGiveTheSameFramesFaultsAndLines) {
    fixture::TempDir dir;
    for (const RecordingCase& c : handMadeRecordings()) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "recording.sbp";
        fixture::writeFile(path, c.bytes);
        expectWalkAsReaderInEveryReach(path);
    }
}

#ifdef SF11SYNTH_EXE
TEST(WalkAsReader, EveryDamageThatSf11synthWritesGivesTheSameFramesFaultsAndLines) {
    const fixture::Result list = fixture::sf11synth({"--list-damage"});
    ASSERT_EQ(list.status, 0);
    std::vector<std::string> damages = fixture::linesOf(list.out);
    ASSERT_GE(damages.size(), 10u);
    damages.push_back(""); // and the recording undamaged
    fixture::TempDir dir;
    const fs::path path = dir / "recording.sbp";
    for (const std::string& damage : damages) {
        // Small frames, and frames of the sounder's size: more of them than one read of the walk holds.
        for (const std::vector<std::string>& shape :
             {std::vector<std::string>{"--frames", "9", "--dim1", "64", "--gains", "2"},
              std::vector<std::string>{"--frames", "14"},
              std::vector<std::string>{"--frames", "8", "--gains", "0", "--extra-bytes", "13"}}) {
            std::vector<std::string> args = shape;
            if (!damage.empty()) args.insert(args.end(), {"--damage", damage});
            args.push_back(path.string());
            SCOPED_TRACE("sf11synth --damage " + damage + " " + shape[1] + " frames");
            ASSERT_EQ(fixture::sf11synth(args).status, 0);
            expectWalkAsReaderInEveryReach(path);
        }
    }
}
#endif

#ifdef __linux__
// The same on the walk's other road, in whole blocks as from a disk, and behind a few blocks' worth of
// frames, from the page cache or in blocks: the damage then stands where the reads that began before it
// reach it.
TEST(WalkAsReader, HandMadeRecordingsGiveTheSameFromADiskAndBehindSeveralBlocks) {
    std::vector<Bytes> lead;
    lead.reserve(55);
    for (std::int32_t k = 0; k < 55; ++k)
        lead.push_back(frame(100 + k, static_cast<std::size_t>(k % 3)));
    fixture::TempDir dir;
    const fs::path path = dir / "recording.sbp";
    for (const RecordingCase& c : handMadeRecordings()) {
        for (const bool behind : {false, true}) {
            fixture::writeFile(path, behind ? fixture::concat({fixture::concat(lead), c.bytes}) : c.bytes);
            for (const Found found : {Found::cached, Found::onDisk}) {
                if (!behind && found == Found::cached) continue; // the test above
                SCOPED_TRACE(c.name + (behind ? ", behind 55 frames" : "") +
                             (found == Found::onDisk ? ", from a disk" : ""));
                for (const Reach& reach : reaches) {
                    // From a disk, the first read of the lead's frames already finds no page in the cache.
                    const BlocksRead blocks = expectWalkAsReader(path, reach, found);
                    if (behind && found == Found::onDisk) {
                        EXPECT_TRUE(blocks.atTheEnd);
                    }
                }
            }
        }
    }
}

// Pages missing from the page cache in the middle of a recording, as the host's reclaim of memory leaves
// them: the walk reads whole blocks from there, as from a disk, with the reader's frames; a trace walk copies
// only its pieces again once blocks come whole from the cache, a walk of headers stays on blocks.
TEST(WalkRoads, PagesMissingInTheMiddleAreReadInBlocksAndThePiecesAfterThemFromTheCache) {
    fixture::TempDir dir;
    const fs::path path = dir / "p.sbp";
    writeFrames(path, 130);
    ASSERT_GT(fs::file_size(path), static_cast<std::uintmax_t>(MISSING_IN_THE_MIDDLE[0].end) + (2u << 20));
    for (const Reach& reach : reaches) {
        const BlocksRead blocks = expectWalkAsReader(path, reach, Found::missingPages);
        EXPECT_TRUE(blocks.atSomeFrame);
        EXPECT_EQ(blocks.atTheEnd, reach.reach == SmfReach::headers);
        EXPECT_EQ(blocks.backToPieces, reach.reach == SmfReach::trace ? 1 : 0);
    }
}

// Blocks found whole in the cache between stretches missing from it do not add up: a trace walk goes back to
// its pieces only after four blocks in a row, here once, after the last stretch. Between two stretches 640 kB
// apart lie one or two whole blocks of at most 256 KiB.
TEST(WalkRoads, PiecesAgainOnlyAfterBlocksFoundWholeInARow) {
    std::vector<Stretch> missing;
    for (std::int64_t k = 0; k < 6; ++k)
        missing.push_back({2000000 + k * 640000, 2050000 + k * 640000});
    fixture::TempDir dir;
    const fs::path path = dir / "p.sbp";
    writeFrames(path, 200);
    ASSERT_GT(fs::file_size(path), static_cast<std::uintmax_t>(missing.back().end) + (2u << 20));
    for (const Reach& reach : reaches) {
        const BlocksRead blocks = expectWalkAsReader(path, reach, Found::missingPages, missing);
        EXPECT_EQ(blocks.backToPieces, reach.reach == SmfReach::trace ? 1 : 0);
        EXPECT_EQ(blocks.atTheEnd, reach.reach == SmfReach::headers);
    }
}
#endif

// ---------------------------------------------------------------------------------------------------------
// The lines that tell faults

SmfFault faultOf(SmfFaultKind kind, std::int64_t offset, std::uint32_t trameSize, std::int64_t bytesLeft,
                 const char* decoder = "ReadSmfTrame", const char* field = "", int error = 0) {
    SmfFault fault;
    fault.kind = kind;
    fault.offset = offset;
    fault.trameSize = trameSize;
    fault.bytesLeft = bytesLeft;
    fault.decoder = decoder;
    fault.field = field;
    fault.error = error;
    return fault;
}

TEST(FaultText, EveryKindHasItsLine) {
    const std::string eio = std::strerror(EIO);
    const struct {
        SmfFault fault;
        std::string line;
    } cases[] = {
        {faultOf(SmfFaultKind::none, 0, 0, 0), ""},
        {faultOf(SmfFaultKind::sizeBelow32, 41132, 7, 100),
         "ReadSmfTrame : trameSize 7 below 32 at offset 41132"},
        {faultOf(SmfFaultKind::cutShort, 3000000000, 41132, 1200),
         "ReadSmfTrame : frame cut short at offset 3000000000 : trameSize 41132, 1200 bytes left"},
        {faultOf(SmfFaultKind::cutShort, 5, 4294967295u, -3),
         "ReadSmfTrame : frame cut short at offset 5 : trameSize 4294967295, 0 bytes left"},
        {faultOf(SmfFaultKind::readError, 82264, 41132, 10, "ReadSmfTrame", "", EIO),
         "ReadSmfTrame : read error in frame at offset 82264 : trameSize 41132 : " + eio},
        {faultOf(SmfFaultKind::readError, 82264, 0, 10, "ReadSmfTrame", "", EIO),
         "ReadSmfTrame : read error at offset 82264 : " + eio},
        {faultOf(SmfFaultKind::readError, 64, 200, 10),
         "ReadSmfTrame : read error in frame at offset 64 : trameSize 200"},
        {faultOf(SmfFaultKind::noMemory, 0, 0, 10),
         "ReadSmfTrame : no memory for the frame buffer at offset 0"},
        {faultOf(SmfFaultKind::noMemory, 96, 300000000, 10),
         "ReadSmfTrame : no memory for the frame at offset 96 : trameSize 300000000"},
        {faultOf(SmfFaultKind::tooSmall, 0, 196, 196, "DecodeSbpTrame", "ps_sbp->sbpSample"),
         "DecodeSbpTrame : trameSize 196 too small for ps_sbp->sbpSample"},
        {faultOf(SmfFaultKind::tooSmall, 0, 150, 150, "DecodeImaTrame", "ps_ima->imageryPixel"),
         "DecodeImaTrame : trameSize 150 too small for ps_ima->imageryPixel"},
        {faultOf(SmfFaultKind::noArrayMemory, 0, 196, 196, "DecodeBatTrame", "ps_bat->bathymetricSoundings"),
         "DecodeBatTrame : Pb allocation memoire pour ps_bat->bathymetricSoundings"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(smfFaultText(c.fault, ""), c.line);
        EXPECT_EQ(smfFaultText(c.fault, "d/p.sbp"), c.line.empty() ? "" : c.line + " : d/p.sbp");
    }
}

TEST(FaultText, ControlCharactersOfThePathAreEscaped) {
    const SmfFault fault = faultOf(SmfFaultKind::sizeBelow32, 0, 0, 40);
    const std::string line = "ReadSmfTrame : trameSize 0 below 32 at offset 0 : ";
    EXPECT_EQ(smfFaultText(fault, std::string("in/a\nb\tc\rd\x1b[2Je\x7f"
                                              "f\\g caf\xc3\xa9.sbp")),
              line + "in/a\\nb\\tc\\rd\\x1B[2Je\\x7Ff\\g caf\xc3\xa9.sbp");
    EXPECT_EQ(smfFaultText(fault, std::string("x\0y", 3)), line + "x\\x00y");
}

// The reader that prints tells a fault by its line and nothing else; the one that gives faults prints
// nothing, whether the caller asks for the fault or not.
TEST(FaultText, TheFourArgumentReaderPrintsTheFaultLine) {
    fixture::TempDir dir;
    const Bytes a = frame(1, 2, 8, 5);
    const fs::path path = dir / "p.sbp";
    for (const Bytes& damaged :
         {sized(frame(2), 12), prefix(frame(2), 500), sized(prefix(frame(2), 120), 120)}) {
        fixture::writeFile(path, fixture::concat({a, damaged}));
        std::FILE* stream = std::fopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        SmfSbpTrame record{};
        std::vector<std::uint8_t> buffer;
        SmfFault fault;
        const auto at = static_cast<std::int64_t>(a.size());
        std::int64_t offset = at;
        testing::internal::CaptureStdout();
        EXPECT_EQ(readSmfTrame(stream, &record, SMF_TRAME_SBP, &offset, buffer, &fault), -1);
        offset = at;
        EXPECT_EQ(readSmfTrame(stream, &record, SMF_TRAME_SBP, &offset, buffer), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const std::string line = smfFaultText(fault, "") + "\n";
        EXPECT_NE(line, "\n");

        offset = at;
        testing::internal::CaptureStdout();
        EXPECT_EQ(readSmfTrame(stream, &record, SMF_TRAME_SBP, &offset), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
        std::fclose(stream);
    }
}

// ---------------------------------------------------------------------------------------------------------
// What the walk reads, and what it allocates

// A sparse recording beyond 8 GiB: two frames that claim 0xFFFFFFF0 bytes (their samples a few, the rest
// holes), then one frame of the sounder's size.
struct HugeRecording {
    fs::path path;
    std::vector<std::int64_t> offsets;
    std::vector<Bytes> frames;
};

HugeRecording writeHugeRecording(const fixture::TempDir& dir) {
    HugeRecording r{dir / "huge.sbp", {0, 0xFFFFFFF0ll, 2 * 0xFFFFFFF0ll}, {}};
    r.frames = {sized(frame(1, 2, 4, 5), 0xFFFFFFF0u), sized(frame(2, 0, 2048, 3), 0xFFFFFFF0u), frame(3)};
    std::ofstream out(r.path, std::ios::binary);
    for (std::size_t k = 0; k < r.frames.size(); ++k) {
        out.seekp(r.offsets[k]);
        out.write(reinterpret_cast<const char*>(r.frames[k].data()),
                  static_cast<std::streamsize>(r.frames[k].size()));
    }
    return r;
}

TEST(WalkMemory, FramesClaimingFourGibibytesAreSkippedAndNothingIsAllocatedPerFrame) {
    fixture::TempDir dir;
    const HugeRecording huge = writeHugeRecording(dir);
    ASSERT_GT(fs::file_size(huge.path), std::uintmax_t{8} << 30);
    PlatFile file;
    ASSERT_FALSE(platOpenRead(huge.path.string(), file));
    for (const Reach& reach : reaches) {
        SCOPED_TRACE(reach.name);
        SmfWalk walk;
        walk.sampleBegin = reach.begin;
        walk.sampleEnd = reach.end;
        SmfFault fault;
        ASSERT_EQ(smfWalkStart(walk, file, reach.reach, fault), 1);
        EXPECT_LE(walk.block.capacity(), std::size_t{1} << 20);
        std::size_t walkAllocations = 0;
        const auto next = [&](SmfSbpView& view) {
            const std::size_t before = allocations.load();
            const int result = smfWalkNext(walk, view, fault);
            walkAllocations += allocations.load() - before;
            return result;
        };
        for (std::size_t k = 0; k < huge.frames.size(); ++k) {
            SmfSbpView view;
            ASSERT_EQ(next(view), 1) << smfFaultText(fault, "");
            EXPECT_EQ(view.offset, huge.offsets[k]);
            SmfSbpTrame record{};
            Bytes whole = huge.frames[k];
            put(whole, SMF_TRAME_SIZE_OFFSET, static_cast<std::uint32_t>(whole.size()));
            ASSERT_EQ(decodeSbpTrame(whole, &record), 1);
            record.trameSize = view.trameSize; // the only field that differs from the frame as written
            expectViewOf(view, record, reach);
        }
        SmfSbpView view;
        EXPECT_EQ(next(view), 0);
        EXPECT_EQ(walkAllocations, 0u) << "the walk allocated memory";
    }
}

// The probe programs, run as processes of their own.

#ifdef WALK_PROBE_EXE
struct ProbeRun {
    int status = -1;
    std::vector<std::string> frames; // the "frame ..." lines
    std::string last;                // "end" or the fault's line
    bool readsWhole = false;         // the walk read whole blocks, as from a disk
    long peakKib = -1;
};

ProbeRun parseProbe(const fixture::Result& result) {
    ProbeRun run;
    run.status = result.status;
    for (const std::string& line : fixture::linesOf(result.out)) {
        if (line.rfind("frame ", 0) == 0)
            run.frames.push_back(line);
        else if (line.rfind("peak-rss-kib ", 0) == 0)
            run.peakKib = std::stol(line.substr(13));
        else if (line.rfind("reads-whole ", 0) == 0)
            run.readsWhole = line == "reads-whole 1";
        else
            run.last = line;
    }
    return run;
}

ProbeRun probe(const std::vector<std::string>& before, const std::string& mode, std::size_t begin,
               std::size_t end, const fs::path& path) {
    std::vector<std::string> argv = before;
    argv.insert(argv.end(),
                {WALK_PROBE_EXE, mode, std::to_string(begin), std::to_string(end), path.string()});
    return parseProbe(fixture::run(argv));
}

TEST(WalkMemory, PeakMemoryDoesNotFollowClaimedSizes) {
    fixture::TempDir dir;
    const HugeRecording huge = writeHugeRecording(dir);
    const fs::path small = dir / "small.sbp";
    fixture::writeFile(small, fixture::concat({frame(1), frame(2), frame(3)}));
    for (const char* mode : {"trace", "headers"}) {
        SCOPED_TRACE(mode);
        const ProbeRun normal = probe({}, mode, 0, SMF_TRACE_SAMPLES, small);
        const ProbeRun claimed = probe({}, mode, 0, SMF_TRACE_SAMPLES, huge.path);
        ASSERT_EQ(normal.status, 0) << normal.last;
        ASSERT_EQ(claimed.status, 0) << claimed.last;
        EXPECT_EQ(claimed.frames.size(), 3u);
        ASSERT_GT(normal.peakKib, 0);
        EXPECT_LT(claimed.peakKib - normal.peakKib, 2048) << "peak memory grew with the claimed frame sizes";
    }
}

// Faults injected by strace into the probe's calls on the recording (and only those: -P). A walk reads its
// pieces from the page cache; with `blocks`, the reads of only what the cache holds are refused, and it reads
// in whole blocks, as from a disk. Then, unless `when` is 0, read number `when` fails with EIO.
constexpr const char* STRACE = "/usr/bin/strace";

// The leak checker of a sanitizer build refuses to run under a tracer: the traced probe goes without it.
std::vector<std::string> straceInjecting(const std::string& call, int when, const fs::path& path,
                                         bool blocks = false) {
    std::vector<std::string> argv = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0",
                                     STRACE,         "-qq",
                                     "-o",           "/dev/null",
                                     "-P",           path.string(),
                                     "-e",           "trace=preadv2," + call};
    if (blocks) argv.insert(argv.end(), {"-e", "inject=preadv2:error=EOPNOTSUPP"});
    if (when > 0)
        argv.insert(argv.end(), {"-e", "inject=" + call + ":error=EIO:when=" + std::to_string(when)});
    return argv;
}

bool straceWorks() {
    return fixture::run({STRACE, "-o", "/dev/null", "/bin/true"}).status == 0;
}

TEST(ReadErrors, AWalkInWholeBlocksGivesWhatTheWalkOfPiecesGives) {
    ASSERT_TRUE(fs::exists(STRACE)) << "strace is missing: make deps installs it";
    if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
    fixture::TempDir dir;
    const fs::path path = dir / "p.sbp";
    // Ten blocks' worth, a frame with fewer samples, and a frame cut short at the end.
    std::vector<Bytes> frames;
    frames.reserve(261);
    for (std::int32_t k = 0; k < 260; ++k)
        frames.push_back(k == 131 ? frame(k, 3, 1000, 5) : frame(k));
    frames.push_back(prefix(frame(260), 30000));
    fixture::writeFile(path, fixture::concat(frames));
    for (const Reach& reach : reaches) {
        SCOPED_TRACE(reach.name);
        const std::string mode = reach.reach == SmfReach::trace ? "trace" : "headers";
        const ProbeRun pieces = probe({}, mode, reach.begin, reach.end, path);
        EXPECT_EQ(pieces.status, 1);
        EXPECT_EQ(pieces.frames.size(), 260u);
        const ProbeRun blocks = probe(straceInjecting("pread64", 0, path, true), mode, reach.begin, reach.end,
                                      path);
        EXPECT_TRUE(blocks.readsWhole);
        EXPECT_EQ(blocks.status, pieces.status);
        EXPECT_EQ(blocks.frames, pieces.frames);
        EXPECT_EQ(blocks.last, pieces.last);
    }
}

#ifndef _WIN32
// Drops the file's pages from the page cache; false when the host keeps them (tmpfs, say).
bool evicted(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const auto size = static_cast<std::size_t>(fs::file_size(path));
    void* shown = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (shown == MAP_FAILED) return false;
    std::vector<unsigned char> pages((size + 4095) / 4096);
    const bool told = ::mincore(shown, size, pages.data()) == 0;
    ::munmap(shown, size);
    return told && std::none_of(pages.begin(), pages.end(), [](unsigned char page) { return page & 1u; });
}

// The trace walk of `path` (frames written by writeFrames), run by the probe after `before`: from the disk
// in whole blocks, then from the page cache in pieces, with the same frames.
void expectBlocksFromTheDiskAndPiecesFromTheCache(const std::vector<std::string>& before, const fs::path& path,
                                                  std::size_t frames) {
    if (!evicted(path)) GTEST_SKIP() << "the page cache keeps " << path << " (tmpfs?)";
    const ProbeRun cold = probe(before, "trace", 0, SMF_TRACE_SAMPLES, path);
    const ProbeRun warm = probe(before, "trace", 0, SMF_TRACE_SAMPLES, path);
    ASSERT_EQ(warm.status, 0) << warm.last;
    EXPECT_EQ(warm.frames.size(), frames);
    EXPECT_TRUE(cold.readsWhole);
    EXPECT_FALSE(warm.readsWhole);
    EXPECT_EQ(cold.frames, warm.frames);
    EXPECT_EQ(cold.last, warm.last);
}

TEST(WalkRoads, WhatMustComeFromTheDiskIsReadInBlocksAndWhatTheCacheHoldsInPieces) {
    fixture::TempDir dir;
    const fs::path path = dir / "p.sbp";
    expectBlocksFromTheDiskAndPiecesFromTheCache({}, path, writeFrames(path, 260).size());
}

// A recording that the user may read but not write (a cruise's raw data, kept read-only) is read in blocks
// from the disk as well. Root may write any file, so the walk goes through setpriv as "nobody".
TEST(WalkRoads, ARecordingTheUserMayNotWriteIsAlsoReadInBlocksFromTheDisk) {
    if (::geteuid() != 0) GTEST_SKIP() << "reading a file as a user who may not write it needs root";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv to drop privileges";
    fixture::TempDir dir;
    const fs::path path = dir / "p.sbp";
    const std::size_t frames = writeFrames(path, 260).size();
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    expectBlocksFromTheDiskAndPiecesFromTheCache(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, path, frames);
}
#endif

TEST(ReadErrors, AnInjectedReadErrorIsAFaultNamingTheOffsetAndTheReason) {
    // strace is among the packages the tests need; only a host that forbids tracing leaves this out.
    ASSERT_TRUE(fs::exists(STRACE)) << "strace is missing: make deps installs it";
    if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
    fixture::TempDir dir;
    const fs::path path = dir / "p.sbp";
    // Four blocks' worth, so that a walk in whole blocks makes several reads.
    const std::vector<Bytes> frames = writeFrames(path, 100);
    const auto frameBytes = static_cast<std::int64_t>(frames[0].size());
    const std::string eio = std::strerror(EIO);

    // The walk reads with pread (a trace walk in whole blocks, as from a disk), the named reader through its
    // stream's reads. The first read of each is inside the first frame's first 32 bytes.
    struct Road {
        const char* mode;
        const char* call;
        bool blocks;
        std::vector<int> failing; // the reads made to fail, one run each
    };
    for (const Road& road :
         {Road{"trace", "pread64", true, {1, 2, 3}}, Road{"headers", "pread64", true, {1, 2, 3}},
          Road{"reader", "read", false, {1, 2, 3, 5, 8}}}) {
        const std::string mode = road.mode;
        const ProbeRun clean = probe({}, mode, 4096, 6144, path);
        ASSERT_EQ(clean.status, 0);
        ASSERT_EQ(clean.frames.size(), frames.size());
        for (int when : road.failing) {
            SCOPED_TRACE(mode + ", read " + std::to_string(when) + " fails");
            const ProbeRun run =
                probe(straceInjecting(road.call, when, path, road.blocks), mode, 4096, 6144, path);
            // The stream's own reads, made inside a seek (glibc reads the block it seeks into), may fail
            // without harm to what the reader gets: then the walk is the clean one, never another.
            if (mode == "reader" && when > 1 && run.status == 0) {
                EXPECT_EQ(run.frames, clean.frames);
                EXPECT_EQ(run.last, "end");
                continue;
            }
            EXPECT_EQ(run.status, 1) << run.last;
            ASSERT_LT(run.frames.size(), frames.size());
            // The frames before the failed read are delivered as without it.
            EXPECT_EQ(run.frames, std::vector<std::string>(
                                      clean.frames.begin(),
                                      clean.frames.begin() + static_cast<std::ptrdiff_t>(run.frames.size())));
            const std::int64_t at = frameBytes * static_cast<std::int64_t>(run.frames.size());
            const std::string start = "ReadSmfTrame : read error ";
            EXPECT_EQ(run.last.rfind(start, 0), 0u) << run.last;
            EXPECT_NE(run.last.find("at offset " + std::to_string(at) + " "), std::string::npos) << run.last;
            EXPECT_NE(run.last.find(" : " + eio + " : " + path.string()), std::string::npos) << run.last;
            if (when == 1) {
                EXPECT_EQ(run.last, start + "at offset 0 : " + eio + " : " + path.string());
            }
        }
    }
}
#endif

#ifdef __linux__
TEST(ReadErrors, ABadStretchIsTheFaultOfTheFirstFrameThatUsesItsBytes) {
    fixture::TempDir dir;
    const fs::path path = dir / "p.sbp";
    const std::vector<Bytes> frames = writeFrames(path, 60);
    const auto frameBytes = static_cast<std::int64_t>(frames[0].size());
    const auto samplesAt = static_cast<std::int64_t>(blockAt(2) + SMF_SBP_ACQUISITION_BYTES);
    const std::int64_t beam3 = samplesAt + static_cast<std::int64_t>(SMF_SAMPLE_BYTES * 4096);
    const std::int64_t page = 4096;
    // Where the stretch lies, how the walk reads, the frame whose fault it is (-1: none, the walk uses none
    // of its bytes) and whether that frame's header was read. The walk reads in whole blocks, as from a
    // disk, of about six frames each: each stretch lies inside a block that begins frames before it.
    const struct {
        const char* name;
        std::int64_t begin;
        SmfReach reach;
        std::size_t sampleBegin, sampleEnd;
        std::int64_t faultFrame;
        bool headerRead;
    } cases[] = {
        {"in frame 10's third beam, five beams", 10 * frameBytes + beam3, SmfReach::trace, 0, 10240, 10,
         true},
        {"in frame 10's third beam, beam 3", 10 * frameBytes + beam3, SmfReach::trace, 4096, 6144, 10, true},
        {"in frame 10's third beam, beam 1", 10 * frameBytes + beam3, SmfReach::trace, 0, 2048, -1, true},
        {"in frame 10's third beam, headers", 10 * frameBytes + beam3, SmfReach::headers, 0, 10240, -1, true},
        {"over the start of frame 30, headers", 30 * frameBytes - 100, SmfReach::headers, 0, 10240, 30,
         false},
        {"over the start of frame 30, five beams", 30 * frameBytes - 100, SmfReach::trace, 0, 10240, 29,
         true},
        {"in frame 0's header", 50, SmfReach::trace, 0, 10240, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlatFile file;
        ASSERT_FALSE(platOpenRead(path.string(), file));
        SmfWalk walk;
        walk.sampleBegin = c.sampleBegin;
        walk.sampleEnd = c.sampleEnd;
        SmfFault fault;
        ASSERT_EQ(smfWalkStart(walk, file, c.reach, fault), 1);
        std::int64_t delivered = 0;
        int result = 0;
        {
            const OnDisk disk(file, c.begin, c.begin + page);
            SmfSbpView view;
            while ((result = smfWalkNext(walk, view, fault)) == 1) {
                EXPECT_EQ(view.offset, delivered * frameBytes);
                ++delivered;
            }
        }
        if (c.faultFrame < 0) {
            EXPECT_EQ(result, 0) << smfFaultText(fault, "");
            EXPECT_EQ(delivered, 60);
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(delivered, c.faultFrame);
        const std::string at = std::to_string(c.faultFrame * frameBytes);
        EXPECT_EQ(smfFaultText(fault, "p.sbp"),
                  "ReadSmfTrame : read error " +
                      (c.headerRead
                           ? "in frame at offset " + at + " : trameSize " + std::to_string(frameBytes)
                           : "at offset " + at) +
                      " : " + std::strerror(EIO) + " : p.sbp");
    }
}
#endif

// ---------------------------------------------------------------------------------------------------------
// A file that shrinks while it is walked, on both of the walk's roads: its pieces from the page cache, and
// whole blocks, as from a disk

// Where the bytes of a frame of frame() that `reach` reads end, from the frame's first byte.
std::int64_t neededOf(const Reach& reach) {
    const std::size_t samplesEnd = std::min<std::size_t>({reach.end, SMF_TRACE_SAMPLES, 10240});
    return static_cast<std::int64_t>(blockAt(2) + SMF_SBP_ACQUISITION_BYTES) +
           (reach.reach == SmfReach::trace && samplesEnd > reach.begin
                ? static_cast<std::int64_t>(SMF_SAMPLE_BYTES * samplesEnd)
                : 0);
}

// A walk of `reach` over the recording at `path`, which has given its first frame; found in the page cache or
// as on a disk.
struct CutWalk {
    CutWalk(const fs::path& path, const Reach& reach, Found found) {
        EXPECT_FALSE(platOpenRead(path.string(), file));
#ifdef __linux__
        if (found == Found::onDisk) disk.emplace(file);
#else
        if (found == Found::onDisk) ADD_FAILURE() << "no disk to read from here";
#endif
        walk.sampleBegin = reach.begin;
        walk.sampleEnd = reach.end;
        EXPECT_EQ(smfWalkStart(walk, file, reach.reach, fault), 1);
        EXPECT_EQ(smfWalkNext(walk, view, fault), 1) << smfFaultText(fault, "");
    }
    PlatFile file;
#ifdef __linux__
    std::optional<OnDisk> disk;
#endif
    SmfWalk walk;
    SmfFault fault;
    SmfSbpView view;
};

#ifdef __linux__
const Found roads[] = {Found::cached, Found::onDisk};
#else
const Found roads[] = {Found::cached};
#endif

TEST(Shrinking, FramesBeforeTheCutAreDeliveredAndTheCutFrameIsCutShort) {
    fixture::TempDir dir;
    const fs::path path = dir / "p.sbp";
    const Bytes whole = fixture::concat(writeFrames(path, 30));
    const std::int64_t frameBytes = static_cast<std::int64_t>(whole.size() / 30);
    for (const Found found : roads)
        for (const Reach& reach : reaches) {
            for (const std::int64_t cutAt : {20 * frameBytes + 9000, 20 * frameBytes + 10, 20 * frameBytes}) {
                SCOPED_TRACE(std::string(reach.name) + ", cut at " + std::to_string(cutAt) +
                             (found == Found::onDisk ? ", from a disk" : ""));
                fixture::writeFile(path, whole);
                CutWalk cut(path, reach, found);
                // The cut lies far beyond the bytes that the walk has read.
                ASSERT_LT(cut.walk.blockStart + static_cast<std::int64_t>(cut.walk.blockBytes),
                          19 * frameBytes);
                fs::resize_file(path, static_cast<std::uintmax_t>(cutAt));

                // What the walk reads of frame 20 decides whether it is the one cut short or the next one.
                const bool twentyRead = cutAt - 20 * frameBytes >= neededOf(reach);
                const std::int64_t cutFrame = twentyRead ? 21 : 20;
                for (std::int64_t k = 1; k < cutFrame; ++k) {
                    ASSERT_EQ(smfWalkNext(cut.walk, cut.view, cut.fault), 1)
                        << k << ": " << smfFaultText(cut.fault, "");
                    EXPECT_EQ(cut.view.offset, k * frameBytes);
                    EXPECT_EQ(cut.view.trameNumber, k);
                }
                ASSERT_EQ(smfWalkNext(cut.walk, cut.view, cut.fault), -1);
                EXPECT_EQ(cut.fault.kind, SmfFaultKind::cutShort) << smfFaultText(cut.fault, "");
                EXPECT_EQ(cut.fault.offset, cutFrame * frameBytes);
                // The frame's size is known when its header was read whole.
                const std::int64_t left = std::max<std::int64_t>(cutAt - cutFrame * frameBytes, 0);
                EXPECT_EQ(cut.fault.bytesLeft, left);
                EXPECT_EQ(cut.fault.trameSize,
                          left >= static_cast<std::int64_t>(SMF_SBP_HEADER_BYTES) ? frameBytes : 0);
                EXPECT_EQ(smfWalkNext(cut.walk, cut.view, cut.fault), 0);
            }
        }
}

// A cut inside the bytes that the walk has already read, in the middle of its block: the frames that the
// block holds whole are given as they were read, the file's bytes before the cut, and the first frame that
// needs a read beyond them is cut short, with nothing left of it where the file now ends.
TEST(Shrinking, FramesHeldWhenTheFileIsCutAreGivenAsReadAndTheNextIsCutShort) {
    fixture::TempDir dir;
    const fs::path path = dir / "p.sbp";
    const std::vector<Bytes> frames = writeFrames(path, 30);
    const Bytes whole = fixture::concat(frames);
    const std::int64_t frameBytes = static_cast<std::int64_t>(frames[0].size());
    const std::int64_t cutAt = 2 * frameBytes + 5000;
    for (const Found found : roads)
        for (const Reach& reach : reaches) {
            SCOPED_TRACE(std::string(reach.name) + (found == Found::onDisk ? ", from a disk" : ""));
            fixture::writeFile(path, whole);
            CutWalk cut(path, reach, found);
            const std::int64_t heldEnd = cut.walk.blockStart + static_cast<std::int64_t>(cut.walk.blockBytes);
            ASSERT_GT(heldEnd, 4 * frameBytes) << "the first read holds a few frames";
            ASSERT_LT(heldEnd, 29 * frameBytes);
            fs::resize_file(path, static_cast<std::uintmax_t>(cutAt));

            std::int64_t held = 1; // frames given, each read whole before the cut
            int result = 0;
            while ((result = smfWalkNext(cut.walk, cut.view, cut.fault)) == 1) {
                SCOPED_TRACE("frame " + std::to_string(held));
                EXPECT_EQ(cut.view.offset, held * frameBytes);
                EXPECT_LE(held * frameBytes + neededOf(reach), heldEnd);
                SmfSbpTrame record{};
                ASSERT_EQ(decodeSbpTrame(frames[static_cast<std::size_t>(held)], &record), 1);
                expectViewOf(cut.view, record, reach);
                smfRelease(&record);
                ++held;
            }
            ASSERT_EQ(result, -1);
            // Every frame that the block held whole was given.
            EXPECT_GT(held * frameBytes + neededOf(reach), heldEnd);
            EXPECT_EQ(cut.fault.kind, SmfFaultKind::cutShort) << smfFaultText(cut.fault, "");
            EXPECT_EQ(cut.fault.offset, held * frameBytes);
            EXPECT_EQ(cut.fault.bytesLeft, 0);
            // The frame's size is known when the block held its header.
            const bool headerHeld =
                held * frameBytes + static_cast<std::int64_t>(SMF_SBP_HEADER_BYTES) <= heldEnd;
            EXPECT_EQ(cut.fault.trameSize, headerHeld ? frameBytes : 0);
            EXPECT_EQ(smfWalkNext(cut.walk, cut.view, cut.fault), 0);
        }
}

// ---------------------------------------------------------------------------------------------------------
// Failures of the host: no memory, a file that cannot be measured

TEST(NoMemory, AFrameBufferThatCannotBeAllocatedIsAFaultNotTheEnd) {
    fixture::TempDir dir;
    const fs::path path = dir / "p.sbp";
    const Bytes small = frame(1, 2, 8, 5), big = frame(2);
    fixture::writeFile(path, fixture::concat({small, big, small}));
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    SmfSbpTrame record{};
    std::vector<std::uint8_t> buffer;
    std::int64_t offset = 0;
    SmfFault fault;
    ASSERT_EQ(readSmfTrame(stream, &record, SMF_TRAME_SBP, &offset, buffer, &fault), 1);
    smfRelease(&record);

    failAbove = big.size() - 1;
    const int result = readSmfTrame(stream, &record, SMF_TRAME_SBP, &offset, buffer, &fault);
    failAbove = SIZE_MAX;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(fault, faultOf(SmfFaultKind::noMemory, static_cast<std::int64_t>(small.size()),
                             static_cast<std::uint32_t>(big.size()),
                             static_cast<std::int64_t>(big.size() + small.size())));
    EXPECT_EQ(offset, static_cast<std::int64_t>(2 * small.size() + big.size()));
    EXPECT_EQ(readSmfTrame(stream, &record, SMF_TRAME_SBP, &offset, buffer, &fault), 0);
    std::fclose(stream);
}

TEST(NoMemory, AnArrayThatCannotBeAllocatedIsNamed) {
    const Bytes bytes = frame(1, 3, 2048, 5);
    const std::size_t samplesBytes = 10240 * sizeof(float);
    SmfSbpTrame record{};
    testing::internal::CaptureStdout();
    failAbove = samplesBytes - 1;
    const int result = decodeSbpTrame(bytes, &record);
    failAbove = SIZE_MAX;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DecodeSbpTrame : Pb allocation memoire pour ps_sbp->sbpSample\n");
    EXPECT_EQ(record.cagGains.size(), 3u);
    EXPECT_TRUE(record.sbpSample.empty());
}

TEST(NoMemory, AWalkWithoutItsBlockGivesNoMemoryThenNoFrame) {
    fixture::TempDir dir;
    const fs::path path = dir / "p.sbp";
    fixture::writeFile(path, frame(1));
    PlatFile file;
    ASSERT_FALSE(platOpenRead(path.string(), file));
    SmfWalk walk;
    SmfFault fault;
    failAbove = 4096;
    const int result = smfWalkStart(walk, file, SmfReach::trace, fault);
    failAbove = SIZE_MAX;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(fault.kind, SmfFaultKind::noMemory);
    EXPECT_EQ(smfFaultText(fault, "p.sbp"),
              "ReadSmfTrame : no memory for the frame buffer at offset 0 : p.sbp");
    SmfSbpView view;
    EXPECT_EQ(smfWalkNext(walk, view, fault), 0);
}

TEST(WalkStart, AFileThatCannotBeMeasuredIsAReadErrorThenNoFrame) {
    const PlatFile closed;
    SmfWalk walk;
    SmfFault fault;
    EXPECT_EQ(smfWalkStart(walk, closed, SmfReach::headers, fault), -1);
    EXPECT_EQ(fault.kind, SmfFaultKind::readError);
    EXPECT_EQ(fault.error, EBADF);
    SmfSbpView view;
    EXPECT_EQ(smfWalkNext(walk, view, fault), 0);
}

TEST(WalkStart, AWalkStartedAgainWalksFromTheFirstFrame) {
    fixture::TempDir dir;
    const fs::path path = dir / "p.sbp";
    fixture::writeFile(path, fixture::concat({frame(1), frame(2), frame(3)}));
    PlatFile file;
    ASSERT_FALSE(platOpenRead(path.string(), file));
    SmfWalk walk;
    SmfFault fault;
    SmfSbpView view;
    for (const SmfReach reach : {SmfReach::headers, SmfReach::trace, SmfReach::headers}) {
        ASSERT_EQ(smfWalkStart(walk, file, reach, fault), 1);
        for (std::int32_t k = 1; k <= 3; ++k) {
            ASSERT_EQ(smfWalkNext(walk, view, fault), 1);
            EXPECT_EQ(view.trameNumber, k);
            EXPECT_EQ(view.samples.empty(), reach == SmfReach::headers);
        }
        const std::size_t before = allocations.load();
        EXPECT_EQ(smfWalkNext(walk, view, fault), 0);
        EXPECT_EQ(allocations.load(), before);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Views of records

TEST(ViewOfRecord, HoldsTheRecordsFieldsAndAtMostFiveBeams) {
    for (const auto& [dim1, dim2] :
         {std::pair{2048u, 5u}, std::pair{4096u, 5u}, std::pair{7u, 3u}, std::pair{0u, 9u}}) {
        SCOPED_TRACE(std::to_string(dim1) + " x " + std::to_string(dim2));
        SmfSbpTrame record{};
        ASSERT_EQ(decodeSbpTrame(frame(4, 3, dim1, dim2), &record), 1);
        const SmfSbpView view = smfViewOf(record);
        EXPECT_EQ(view.offset, 0);
        EXPECT_EQ(view.firstSample, 0u);
        expectViewOf(view, record, reaches[1]);
        EXPECT_EQ(view.samples.data(), reinterpret_cast<const std::uint8_t*>(record.sbpSample.data()));
    }
}

} // namespace
