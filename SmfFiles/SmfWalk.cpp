#include "SmfWalk.h"

#include <algorithm>
#include <cstring>

namespace {

// The block holds the longest piece a frame needs (the five beams' samples) and the reads of about six
// frames at a time; a page more leaves room for the lead. Sequential reads of a whole block keep the host's
// read-ahead going and cost a disk, a share or a Windows host one request per block, not two per frame.
// Blocks of 1 MiB and more took 8 to 15 % longer to read from the disk, and to convert from the page cache,
// than blocks of 256 KiB, which fit in the CPU's second-level cache.
constexpr std::size_t PAGE_BYTES = 4096;
constexpr std::size_t WALK_BLOCK_BYTES = (std::size_t{256} << 10) - PAGE_BYTES;
static_assert(WALK_BLOCK_BYTES >= SMF_TRACE_SAMPLES * SMF_SAMPLE_BYTES + SMF_SBP_HEADER_BYTES);
// Bytes between two pieces that one read rather copies than skips with a second read: copying 8 KiB out of
// the page cache costs about what one more read costs.
constexpr std::int64_t WALK_GAP_BYTES = 8192;
// Blocks found whole in the page cache, one after the other, after which the walk copies only its pieces
// again: a megabyte, past the stretch that the disk had to give.
constexpr int CACHED_BLOCKS_TO_PIECES = 4;

// A piece of a frame that the walk reads, from the frame's first byte.
struct Piece {
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

// The pieces of a frame of the walk's last layout, in the order they stand.
std::size_t piecesOfLastLayout(const SmfWalk& walk, std::array<Piece, 3>& pieces) {
    const auto gainsEnd = static_cast<std::int64_t>(walk.lastGainsEnd);
    pieces[0] = {0, static_cast<std::int64_t>(SMF_SBP_HEADER_BYTES)};
    pieces[1] = {gainsEnd, gainsEnd + static_cast<std::int64_t>(SMF_SBP_ACQUISITION_BYTES)};
    const std::uint64_t end = std::min<std::uint64_t>(walk.sampleEnd, walk.lastNbSamples);
    if (walk.reach == SmfReach::headers || end <= walk.sampleBegin) return 2;
    const std::int64_t samples = pieces[1].end;
    pieces[2] = {samples + static_cast<std::int64_t>(SMF_SAMPLE_BYTES * walk.sampleBegin),
                 samples + static_cast<std::int64_t>(SMF_SAMPLE_BYTES * end)};
    return 3;
}

// Where a read that must cover [.., needEnd) ends: it goes on over the pieces that the next frames are
// expected to need as long as they follow each other closely, within `limit` (the block's room, the end of
// the data).
std::int64_t readEnd(const SmfWalk& walk, std::int64_t needEnd, std::int64_t limit) {
    // Nothing to expect yet: as far as the block goes.
    if (walk.lastTrameSize == 0) return limit;
    std::array<Piece, 3> pieces;
    const std::size_t count = piecesOfLastLayout(walk, pieces);
    std::int64_t end = needEnd;
    for (std::int64_t frame = walk.offset; frame < limit; frame += walk.lastTrameSize) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t begin = frame + pieces[i].begin;
            const std::int64_t pieceEnd = frame + pieces[i].end;
            if (pieceEnd <= end) continue;
            if (begin - end > WALK_GAP_BYTES || pieceEnd > limit) return end;
            end = pieceEnd;
        }
    }
    return end;
}

int walkFault(SmfWalk& walk, SmfFault& fault, SmfFaultKind kind, std::int64_t offset, std::uint32_t trameSize,
              std::int64_t bytesLeft) {
    fault.kind = kind;
    fault.offset = offset;
    fault.trameSize = trameSize;
    fault.bytesLeft = std::max<std::int64_t>(bytesLeft, 0);
    if (fault.decoder == nullptr || *fault.decoder == '\0') fault.decoder = SMF_READER_NAME;
    walk.offset = std::max(walk.offset, walk.dataSize);
    return -1;
}

int walkTooSmall(SmfWalk& walk, SmfFault& fault, std::int64_t offset, std::uint32_t trameSize,
                 const char* field) {
    fault.decoder = SMF_SBP_DECODER_NAME;
    fault.field = field;
    return walkFault(walk, fault, SmfFaultKind::tooSmall, offset, trameSize, walk.dataSize - offset);
}

// The block holds `bytes` of the file from `begin`, at `lead`.
const std::uint8_t* held(SmfWalk& walk, std::int64_t begin, std::size_t lead, std::size_t bytes) {
    walk.blockStart = begin;
    walk.blockLead = lead;
    walk.blockBytes = bytes;
    return walk.block.data() + lead;
}

// The file bytes [begin, end) of the frame at `frame`: from the block, read into it when it does not hold
// them; null, with `fault` filled and the walk ended, when they cannot be read whole.
const std::uint8_t* walkBytes(SmfWalk& walk, std::int64_t begin, std::int64_t end, std::int64_t frame,
                              std::uint32_t trameSize, SmfFault& fault) {
    const std::int64_t heldEnd = walk.blockStart + static_cast<std::int64_t>(walk.blockBytes);
    if (begin >= walk.blockStart && end <= heldEnd)
        return walk.block.data() + walk.blockLead + static_cast<std::size_t>(begin - walk.blockStart);

    const auto address = reinterpret_cast<std::uintptr_t>(walk.block.data());
    const auto lead = static_cast<std::size_t>((static_cast<std::uint64_t>(begin) - address) % PAGE_BYTES);
    const std::int64_t limit =
        std::min(walk.dataSize, begin + static_cast<std::int64_t>(walk.block.size() - lead));
    walk.blockBytes = 0;
    std::uint8_t* into = walk.block.data() + lead;
    if (!walk.readsWhole) {
        const std::int64_t piecesEnd = std::max(end, readEnd(walk, end, limit));
        const auto pieces = static_cast<std::size_t>(piecesEnd - begin);
        if (platReadCached(*walk.file, begin, std::span(into, pieces)) == pieces)
            return held(walk, begin, lead, pieces);
        // Not in the page cache: a piece here and there would have the disk or the share seek for each, and
        // defeat its read-ahead. From here the walk reads the file in whole blocks, front to back (a trace
        // walk only until blocks come whole from the cache again, below).
        walk.readsWhole = true;
        walk.cachedBlocks = 0;
        platAdviseSequential(*walk.file);
    }
    // What the page cache holds of the block is copied without waiting, the rest read from the disk. Pages
    // missing here and there (dropped by the host's reclaim of memory not used for a while) leave the rest of
    // the file in the cache: once blocks come from it whole again, a trace walk goes back to its pieces. A
    // walk of headers stays on blocks: its pieces, a few hundred bytes of each frame, skip the pages that
    // keep the host's read-ahead going, and the numbering walks of a folder read from the disk took half as
    // long again.
    const auto whole = std::span(into, static_cast<std::size_t>(limit - begin));
    std::size_t got = platReadCached(*walk.file, begin, whole);
    PlatError error;
    if (got < whole.size()) {
        walk.cachedBlocks = 0;
        std::size_t more = 0;
        error = platReadAt(*walk.file, begin + static_cast<std::int64_t>(got), whole.subspan(got), more);
        got += more;
    } else if (walk.reach == SmfReach::trace && ++walk.cachedBlocks == CACHED_BLOCKS_TO_PIECES) {
        walk.readsWhole = false;
    }
    // A read error beyond the bytes needed now (a bad stretch of the disk further on) belongs to the frame
    // whose bytes lie there: the block keeps what was read before it, and a later read meets the error.
    if (error && static_cast<std::int64_t>(got) < end - begin) {
        fault.error = error.code;
        walkFault(walk, fault, SmfFaultKind::readError, frame, trameSize, walk.dataSize - frame);
        return nullptr;
    }
    held(walk, begin, lead, got);
    if (static_cast<std::int64_t>(got) < end - begin) {
        // The file is shorter than it was when the walk started: it ends here, or before `begin` when nothing
        // was read.
        std::int64_t dataEnd = begin + static_cast<std::int64_t>(got);
        std::int64_t size = 0;
        if (got == 0 && !platFileSize(*walk.file, size)) dataEnd = std::min(dataEnd, size);
        walkFault(walk, fault, SmfFaultKind::cutShort, frame, trameSize, dataEnd - frame);
        return nullptr;
    }
    return walk.block.data() + lead;
}

} // namespace

int smfWalkStart(SmfWalk& walk, const PlatFile& file, SmfReach reach, SmfFault& fault) {
    fault = {};
    // A fresh walk that keeps only the caller's sample range and size limit, and the memory of its block.
    SmfWalk fresh;
    fresh.file = &file;
    fresh.reach = reach;
    fresh.sampleEnd = std::min(walk.sampleEnd, SMF_TRACE_SAMPLES);
    fresh.sampleBegin = std::min(walk.sampleBegin, fresh.sampleEnd);
    fresh.sizeLimit = walk.sizeLimit;
    fresh.block = std::move(walk.block);
    walk = std::move(fresh);

    std::int64_t size = 0;
    if (const PlatError error = platFileSize(file, size)) {
        fault.kind = SmfFaultKind::readError;
        fault.decoder = SMF_READER_NAME;
        fault.error = error.code;
        return -1;
    }
    try {
        walk.block.resize(WALK_BLOCK_BYTES + PAGE_BYTES);
    } catch (const std::exception&) {
        fault.kind = SmfFaultKind::noMemory;
        fault.decoder = SMF_READER_NAME;
        return -1;
    }
    walk.dataSize = walk.sizeLimit >= 0 ? std::min(size, walk.sizeLimit) : size;
    // A trace walk reads a piece of every few kilobytes: the whole file goes through the page cache. A walk
    // of headers leaves the host's read-ahead as it is: told that the file is read here and there, the host
    // forgets how it was read, and the whole blocks that the walk reads once the pages must come from the
    // disk took half as long again as without the hint.
    if (reach == SmfReach::trace) platAdviseSequential(file);
    return 1;
}

namespace {

int walkFrame(SmfWalk& walk, SmfSbpView& view, SmfFault& fault) {
    fault = {};
    const std::int64_t offset = walk.offset;
    const std::int64_t left = walk.dataSize - offset;
    if (left < static_cast<std::int64_t>(SMF_TRAME_SIZE_END)) return 0;

    // The frame's size and header, as far as the data goes (a frame too small for its header is told below).
    const std::int64_t headEnd = offset + std::min(left, static_cast<std::int64_t>(SMF_SBP_HEADER_BYTES));
    const std::uint8_t* head = walkBytes(walk, offset, headEnd, offset, 0, fault);
    if (head == nullptr) return -1;
    const std::uint32_t trameSize = smfLoad<std::uint32_t>(head + SMF_TRAME_SIZE_OFFSET);
    if (const SmfFaultKind kind = smfTrameSizeFault(trameSize, left); kind != SmfFaultKind::none)
        return walkFault(walk, fault, kind, offset, trameSize, left);
    if (const char* field = smfSbpFixedPartFault(trameSize))
        return walkTooSmall(walk, fault, offset, trameSize, field);
    // The next read may reuse the block: the header is kept apart for the view.
    std::memcpy(walk.header.data(), head, SMF_SBP_HEADER_BYTES);
    const std::uint8_t* header = walk.header.data();

    const std::uint64_t gainsEnd =
        smfSbpGainsEnd(smfLoad<std::uint32_t>(header + SMF_SBP_NB_CAG_GAINS_OFFSET));
    if (const char* field = smfSbpGainsFault(trameSize, gainsEnd))
        return walkTooSmall(walk, fault, offset, trameSize, field);
    const auto blockAt = offset + static_cast<std::int64_t>(gainsEnd);
    const std::uint8_t* block =
        walkBytes(walk, blockAt, blockAt + static_cast<std::int64_t>(SMF_SBP_ACQUISITION_BYTES), offset,
                  trameSize, fault);
    if (block == nullptr) return -1;
    const std::uint64_t n = smfSbpSampleCount(block);
    if (const char* field = smfSbpSamplesFault(trameSize, gainsEnd, n))
        return walkTooSmall(walk, fault, offset, trameSize, field);

    view = {};
    view.offset = offset;
    view.header = std::span<const std::uint8_t>(walk.header);
    view.year = smfLoad<std::uint16_t>(header + SMF_SBP_YEAR_OFFSET);
    view.month = header[SMF_SBP_MONTH_OFFSET];
    view.day = header[SMF_SBP_DAY_OFFSET];
    view.timeMs = smfLoad<std::uint32_t>(header + SMF_SBP_TIME_OFFSET);
    view.trameNumber = smfLoad<std::int32_t>(header + SMF_SBP_TRAME_NUMBER_OFFSET);
    view.trameSize = trameSize;
    view.latitude = smfLoad<std::int32_t>(header + SMF_SBP_LATITUDE_OFFSET);
    view.longitude = smfLoad<std::int32_t>(header + SMF_SBP_LONGITUDE_OFFSET);
    view.nbCagGains = smfLoad<std::uint32_t>(header + SMF_SBP_NB_CAG_GAINS_OFFSET);
    view.sampleDim1 = smfLoad<std::uint32_t>(block + SMF_SBP_SAMPLE_DIM1_IN_BLOCK);
    view.sampleDim2 = smfLoad<std::uint32_t>(block + SMF_SBP_SAMPLE_DIM2_IN_BLOCK);
    view.recordingDelay = smfLoad<float>(block + SMF_SBP_DELAY_IN_BLOCK);
    view.samplingFrequency = smfLoad<float>(block + SMF_SBP_FREQUENCY_IN_BLOCK);
    view.nbSamples = n;

    if (walk.reach == SmfReach::trace) {
        const std::uint64_t end = std::min<std::uint64_t>(walk.sampleEnd, n);
        if (end > walk.sampleBegin) {
            const std::int64_t samplesAt = blockAt + static_cast<std::int64_t>(SMF_SBP_ACQUISITION_BYTES);
            const std::int64_t begin =
                samplesAt + static_cast<std::int64_t>(SMF_SAMPLE_BYTES * walk.sampleBegin);
            const std::int64_t stop = samplesAt + static_cast<std::int64_t>(SMF_SAMPLE_BYTES * end);
            const std::uint8_t* samples = walkBytes(walk, begin, stop, offset, trameSize, fault);
            if (samples == nullptr) return -1;
            view.samples = std::span(samples, static_cast<std::size_t>(stop - begin));
            view.firstSample = walk.sampleBegin;
        }
    }
    walk.offset = offset + trameSize;
    walk.lastTrameSize = trameSize;
    walk.lastGainsEnd = gainsEnd;
    walk.lastNbSamples = n;
    return 1;
}

} // namespace

int smfWalkNext(SmfWalk& walk, SmfSbpView& view, SmfFault& fault) {
    fault = {};
    if (walk.file == nullptr || walk.block.empty()) return 0;
    return walkFrame(walk, view, fault);
}
