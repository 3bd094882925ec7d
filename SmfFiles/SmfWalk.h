// The walk over the frames of one recording, as views of their bytes: what the converter and the tools read
// recordings with. It reads only the pieces of each frame that it needs, checks them as the record reader
// does (SmfFrame.h), and allocates nothing per frame. No stdio and no printing: faults come back as values.
#pragma once

#include "SmfFrame.h"
#include "platform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// One sub-bottom-profiler frame as a view: the header fields decoded where they stand, and the frame's
// samples as bytes (little-endian IEEE floats, no alignment promised). The spans stay valid until the next
// call on the walk.
struct SmfSbpView {
    std::int64_t offset = 0;              // of the frame in the file
    std::span<const std::uint8_t> header; // the frame's first 104 bytes
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint32_t timeMs = 0;
    std::int32_t trameNumber = 0;
    std::uint32_t trameSize = 0;
    std::int32_t latitude = 0;
    std::int32_t longitude = 0;
    std::uint32_t nbCagGains = 0;
    std::uint32_t sampleDim1 = 0;
    std::uint32_t sampleDim2 = 0;
    float recordingDelay = 0.0f;
    float samplingFrequency = 0.0f;
    std::uint64_t nbSamples = 0; // sampleDim1 x sampleDim2, as the frame announces them
    // The samples [walk.sampleBegin, min(walk.sampleEnd, nbSamples)) of the frame, as bytes: what the trace
    // reads. Empty for a walk of headers only, or when the frame holds no sample of that range.
    std::span<const std::uint8_t> samples;
    std::size_t firstSample = 0; // index in the frame's sample array of the first sample in `samples`
};

// How much of each frame a walk uses: `headers` only the frame's size, header and acquisition block (the
// delay pre-scan, sf11info), `trace` also the samples a trace can use. The rest of a frame is skipped, or
// only passes through the walk's fixed block: what a damaged header claims does not decide how much memory
// the walk takes.
enum class SmfReach { headers, trace };

// A walk over the frames of one open recording, from offset 0. It uses only the pieces of each frame that
// its reach needs (header, acquisition block, the samples of the range below), and copies them: only its
// pieces while the page cache holds them, one read covering those of several frames where they stand close
// together; once it finds pages that must come from a disk or a share, the file in whole blocks, front to
// back, with the host told so: its own read-ahead then keeps the disk busy ahead of the walk (asking the host
// for each next block measured slower: it reads them into pages of the smallest size). A trace walk goes back
// to its pieces once a few blocks in a row came whole from the page cache. The block has a fixed size
// whatever the file holds.
struct SmfWalk {
    const PlatFile* file = nullptr;
    SmfReach reach = SmfReach::trace;
    // The samples of each frame that a `trace` walk reads, as indexes into the frame's sample array (set
    // before smfWalkStart, which keeps them within [0, 5 x 2048]): one beam is [(k - 1) x 2048,
    // (k - 1) x 2048 + nbPoints), the five [0, 5 x 2048).
    std::size_t sampleBegin = 0;
    std::size_t sampleEnd = SMF_TRACE_SAMPLES;
    // The bytes of the file that the walk reads, when not negative (set before smfWalkStart): a caller that
    // walks a recording twice gives the second walk the first one's dataSize, so that both walk the same
    // frames of a recording that grows meanwhile.
    std::int64_t sizeLimit = -1;
    std::int64_t dataSize = 0; // the file's size when the walk started, at most sizeLimit
    std::int64_t offset = 0;   // of the next frame
    // The last read: file bytes [blockStart, blockStart + blockBytes) stand at block[blockLead...]. The lead
    // puts each byte at the same place within a memory page as within a file page: the host's copy out of the
    // page cache runs several times slower on some CPUs (AMD EPYC) when the two differ by a few bytes.
    std::vector<std::uint8_t> block{};
    std::int64_t blockStart = 0;
    std::size_t blockBytes = 0;
    std::size_t blockLead = 0;
    std::array<std::uint8_t, SMF_SBP_HEADER_BYTES> header{}; // the current frame's header, for the view
    // The layout of the last frame read whole (trameSize 0: none yet). The next frames are expected to repeat
    // it, which decides how far ahead a read reaches; a frame that differs is read all the same.
    std::uint32_t lastTrameSize = 0;
    std::uint64_t lastGainsEnd = 0;
    std::uint64_t lastNbSamples = 0;
    // Whether the walk copies whole blocks, since a read found the file's pages not in the page cache (or the
    // host cannot read only what the cache holds), and how many blocks in a row it has found there since:
    // after a few, a trace walk copies only its pieces again.
    bool readsWhole = false;
    int cachedBlocks = 0;
};

// Starts a walk of `file` (which must outlive the walk) and tells the host how the file will be read. Returns
// 1, or -1 with `fault` filled when the file's size cannot be read (readError) or the walk's block cannot be
// allocated (noMemory); the walk then gives 0. A walk started again reuses its block.
int smfWalkStart(SmfWalk& walk, const PlatFile& file, SmfReach reach, SmfFault& fault);

// The next frame, read as a sub-bottom-profiler frame with the same checks as readSmfTrame and
// decodeSbpTrame, in the same order, so that it gives the same results and faults: 1 with `view` filled and
// the walk moved past the frame; 0 at the end of the data (fewer than 32 bytes left, which is no fault); -1
// with `fault` filled when the frame is damaged or cannot be read (the walk then stays at the end of the
// data, so that a caller going on gets 0). A file that shrinks while it is walked gives a frame cut short.
// Nothing is allocated here: the view points into the walk's block and header.
int smfWalkNext(SmfWalk& walk, SmfSbpView& view, SmfFault& fault);

