#include "SmfFiles.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

// The frames are little-endian, and so is every value held in memory: fields and sample arrays are copied as
// they stand.
static_assert(std::endian::native == std::endian::little);

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr const char* READER = "ReadSmfTrame";
constexpr const char* SBP_DECODER = "DecodeSbpTrame";
constexpr const char* IMA_DECODER = "DecodeImaTrame";
constexpr const char* BAT_DECODER = "DecodeBatTrame";

template <class T>
T load(const std::uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

template <class T>
T load(Bytes raw, std::size_t offset) {
    return load<T>(raw.data() + offset);
}

// Copies sizeof(field) frame bytes from `offset` into one field of a record.
template <class T>
void take(T& field, Bytes raw, std::size_t offset) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(&field, raw.data() + offset, sizeof field);
}

template <class T>
void takeArray(SmfArray<T>& array, Bytes raw, std::size_t offset) {
    if (!array.empty()) std::memcpy(array.data(), raw.data() + offset, array.size() * sizeof(T));
}

// ---- The checks of a frame against its size, shared by readSmfTrame, the decoders and the walk ----

// A frame's own size against the bytes of data from its first byte on.
SmfFaultKind trameSizeFault(std::uint32_t trameSize, std::int64_t bytesLeft) {
    if (trameSize < SMF_TRAME_SIZE_END) return SmfFaultKind::sizeBelow32;
    if (static_cast<std::int64_t>(trameSize) > bytesLeft) return SmfFaultKind::cutShort;
    return SmfFaultKind::none;
}

// The counts of a sub-bottom-profiler frame of `size` bytes, checked in the order their fields stand, before
// anything is read behind them: each check gives the field that the frame is too small for, or null. 64-bit
// arithmetic, and the sample count compared by division, so that no sum or product can overflow.
const char* sbpFixedPartFault(std::uint64_t size) {
    return size < SMF_SBP_HEADER_BYTES ? "ps_sbp->nbCagGains" : nullptr;
}

std::uint64_t sbpGainsEnd(std::uint32_t nbCagGains) {
    return SMF_SBP_HEADER_BYTES + SMF_SBP_GAIN_BYTES * std::uint64_t{nbCagGains};
}

const char* sbpGainsFault(std::uint64_t size, std::uint64_t gainsEnd) {
    if (gainsEnd > size) return "ps_sbp->cagGains";
    if (gainsEnd + SMF_SBP_ACQUISITION_BYTES > size) return "ps_sbp->samplingFrequency";
    return nullptr;
}

const char* sbpSamplesFault(std::uint64_t size, std::uint64_t gainsEnd, std::uint64_t nbSamples) {
    const std::uint64_t room = size - gainsEnd - SMF_SBP_ACQUISITION_BYTES;
    return nbSamples > room / SMF_SAMPLE_BYTES ? "ps_sbp->sbpSample" : nullptr;
}

std::uint64_t sbpSampleCount(const std::uint8_t* acquisition) {
    return std::uint64_t{load<std::uint32_t>(acquisition + SMF_SBP_SAMPLE_DIM1_IN_BLOCK)} *
           load<std::uint32_t>(acquisition + SMF_SBP_SAMPLE_DIM2_IN_BLOCK);
}

// A decoder's fault: the frame is its `size` bytes, all of the data it was given.
int decoderFault(SmfFault& fault, SmfFaultKind kind, const char* decoder, std::size_t size,
                 const char* field) {
    fault = {};
    fault.kind = kind;
    fault.trameSize = static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
    fault.bytesLeft = static_cast<std::int64_t>(std::min<std::size_t>(size, INT64_MAX));
    fault.decoder = decoder;
    fault.field = field;
    return -1;
}

// Resizes a record's array; false when it cannot be allocated (the array is then left empty).
template <class T>
bool allocate(SmfArray<T>& array, std::uint64_t count, SmfFault& fault, const char* decoder, std::size_t size,
              const char* field) {
    try {
        array.resize(static_cast<std::size_t>(count));
        return true;
    } catch (const std::exception&) {
        array.clear();
        decoderFault(fault, SmfFaultKind::noArrayMemory, decoder, size, field);
        return false;
    }
}

void tell(const SmfFault& fault) {
    std::string line = smfFaultText(fault, "");
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

int decodeSbp(Bytes raw, SmfSbpTrame* ps_sbp, SmfFault& fault) {
    if (raw.data() == nullptr || ps_sbp == nullptr) return -1;

    // Every count is checked against the frame before anything is allocated or copied.
    const std::size_t size = raw.size();
    if (const char* field = sbpFixedPartFault(size))
        return decoderFault(fault, SmfFaultKind::tooSmall, SBP_DECODER, size, field);
    const std::uint32_t c = load<std::uint32_t>(raw, SMF_SBP_NB_CAG_GAINS_OFFSET);
    const std::uint64_t gainsEnd = sbpGainsEnd(c);
    if (const char* field = sbpGainsFault(size, gainsEnd))
        return decoderFault(fault, SmfFaultKind::tooSmall, SBP_DECODER, size, field);
    const std::uint64_t n = sbpSampleCount(raw.data() + gainsEnd);
    if (const char* field = sbpSamplesFault(size, gainsEnd, n))
        return decoderFault(fault, SmfFaultKind::tooSmall, SBP_DECODER, size, field);

    if (!allocate(ps_sbp->cagGains, c, fault, SBP_DECODER, size, "ps_sbp->cagGains")) return -1;
    if (!allocate(ps_sbp->sbpSample, n, fault, SBP_DECODER, size, "ps_sbp->sbpSample")) return -1;

    take(ps_sbp->carried0, raw, 0);
    take(ps_sbp->year, raw, SMF_SBP_YEAR_OFFSET);
    take(ps_sbp->month, raw, SMF_SBP_MONTH_OFFSET);
    take(ps_sbp->day, raw, SMF_SBP_DAY_OFFSET);
    take(ps_sbp->timeMs, raw, SMF_SBP_TIME_OFFSET);
    take(ps_sbp->trameNumber, raw, SMF_SBP_TRAME_NUMBER_OFFSET);
    take(ps_sbp->trameSize, raw, SMF_TRAME_SIZE_OFFSET);
    take(ps_sbp->carried32, raw, 32);
    take(ps_sbp->latitude, raw, SMF_SBP_LATITUDE_OFFSET);
    take(ps_sbp->longitude, raw, SMF_SBP_LONGITUDE_OFFSET);
    take(ps_sbp->carried64, raw, 64);
    take(ps_sbp->nbCagGains, raw, SMF_SBP_NB_CAG_GAINS_OFFSET);
    take(ps_sbp->carried96, raw, 96);
    takeArray(ps_sbp->cagGains, raw, SMF_SBP_HEADER_BYTES);
    take(ps_sbp->sbpWord0, raw, gainsEnd);
    take(ps_sbp->sbpWord1, raw, gainsEnd + 4);
    take(ps_sbp->sbpWord2, raw, gainsEnd + 8);
    take(ps_sbp->sbpWord3, raw, gainsEnd + 12);
    take(ps_sbp->sampleDim1, raw, gainsEnd + SMF_SBP_SAMPLE_DIM1_IN_BLOCK);
    take(ps_sbp->sbpWord5, raw, gainsEnd + 20);
    take(ps_sbp->sampleDim2, raw, gainsEnd + SMF_SBP_SAMPLE_DIM2_IN_BLOCK);
    take(ps_sbp->recordingDelay, raw, gainsEnd + SMF_SBP_DELAY_IN_BLOCK);
    take(ps_sbp->samplingFrequency, raw, gainsEnd + SMF_SBP_FREQUENCY_IN_BLOCK);
    takeArray(ps_sbp->sbpSample, raw, gainsEnd + SMF_SBP_ACQUISITION_BYTES);
    return 1;
}

int decodeIma(Bytes raw, SmfImaTrame* ps_ima, SmfFault& fault) {
    if (raw.data() == nullptr || ps_ima == nullptr) return -1;

    const std::size_t size = raw.size();
    const auto tooSmall = [&](const char* field) {
        return decoderFault(fault, SmfFaultKind::tooSmall, IMA_DECODER, size, field);
    };
    if (size < 108) return tooSmall("ps_ima->gainDim2");
    const std::uint64_t g = std::uint64_t{load<std::uint32_t>(raw, 88)} * load<std::uint32_t>(raw, 92);
    if (g > (size - 108) / 2) return tooSmall("ps_ima->cagGains");
    const std::uint64_t pixelsBegin = 112 + 2 * g;
    if (pixelsBegin > size) return tooSmall("ps_ima->nbImageryPixels");
    const std::uint64_t p = load<std::uint16_t>(raw, 108 + 2 * g);
    if (p > (size - pixelsBegin) / 16) return tooSmall("ps_ima->imageryPixel");

    if (!allocate(ps_ima->cagGains, g, fault, IMA_DECODER, size, "ps_ima->cagGains")) return -1;
    take(ps_ima->carried0, raw, 0);
    take(ps_ima->trameSize, raw, SMF_TRAME_SIZE_OFFSET);
    take(ps_ima->carried32, raw, 32);
    take(ps_ima->gainDim1, raw, 88);
    take(ps_ima->gainDim2, raw, 92);
    take(ps_ima->carried96, raw, 96);
    takeArray(ps_ima->cagGains, raw, 108);
    ps_ima->nbImageryPixels = static_cast<std::uint32_t>(p);
    if (!allocate(ps_ima->imageryPixel, p, fault, IMA_DECODER, size, "ps_ima->imageryPixel")) return -1;
    takeArray(ps_ima->imageryPixel, raw, pixelsBegin);
    return 1;
}

int decodeBat(Bytes raw, SmfBatTrame* ps_bat, SmfFault& fault) {
    if (raw.data() == nullptr || ps_bat == nullptr) return -1;

    const std::size_t size = raw.size();
    if (size < 128)
        return decoderFault(fault, SmfFaultKind::tooSmall, BAT_DECODER, size,
                            "ps_bat->nbBathymetricSoundings");
    const std::uint64_t k = load<std::uint32_t>(raw, 120);
    if (k > (size - 128) / 16)
        return decoderFault(fault, SmfFaultKind::tooSmall, BAT_DECODER, size, "ps_bat->bathymetricSoundings");

    take(ps_bat->carried0, raw, 0);
    take(ps_bat->trameSize, raw, SMF_TRAME_SIZE_OFFSET);
    take(ps_bat->carried32, raw, 32);
    take(ps_bat->nbBathymetricSoundings, raw, 120);
    take(ps_bat->carried124, raw, 124);
    if (!allocate(ps_bat->bathymetricSoundings, k, fault, BAT_DECODER, size, "ps_bat->bathymetricSoundings"))
        return -1;
    takeArray(ps_bat->bathymetricSoundings, raw, 128);
    return 1;
}

// Size in bytes of the data behind `file`, or -1: measured by seeking to the end and back, which works for
// files and memory streams alike.
std::int64_t streamSize(std::FILE* file) {
    const auto here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
    const auto end = ftello(file);
    if (fseeko(file, here, SEEK_SET) != 0) return -1;
    return end;
}

} // namespace

// ---- Faults ----

bool SmfFault::operator==(const SmfFault& other) const {
    const auto text = [](const char* s) { return std::string_view(s != nullptr ? s : ""); };
    return kind == other.kind && offset == other.offset && trameSize == other.trameSize &&
           bytesLeft == other.bytesLeft && text(decoder) == text(other.decoder) &&
           text(field) == text(other.field) && error == other.error;
}

std::string smfFaultText(const SmfFault& fault, std::string_view path) {
    const std::string offset = std::to_string(fault.offset);
    const std::string size = std::to_string(fault.trameSize);
    const std::string decoder = fault.decoder != nullptr ? fault.decoder : "";
    const std::string field = fault.field != nullptr ? fault.field : "";
    std::string line;
    switch (fault.kind) {
    case SmfFaultKind::none:
        return line;
    case SmfFaultKind::sizeBelow32:
        line = "ReadSmfTrame : trameSize " + size + " below 32 at offset " + offset;
        break;
    case SmfFaultKind::cutShort:
        line = "ReadSmfTrame : frame cut short at offset " + offset + " : trameSize " + size + ", " +
               std::to_string(std::max<std::int64_t>(fault.bytesLeft, 0)) + " bytes left";
        break;
    case SmfFaultKind::readError:
        // A size of 0 is never read as a frame's: the read failed before the size was known.
        line = fault.trameSize == 0
                   ? "ReadSmfTrame : read error at offset " + offset
                   : "ReadSmfTrame : read error in frame at offset " + offset + " : trameSize " + size;
        if (fault.error != 0) line += std::string(" : ") + std::strerror(fault.error);
        break;
    case SmfFaultKind::noMemory:
        line = fault.trameSize == 0
                   ? "ReadSmfTrame : no memory for the frame buffer at offset " + offset
                   : "ReadSmfTrame : no memory for the frame at offset " + offset + " : trameSize " + size;
        break;
    case SmfFaultKind::tooSmall:
        line = decoder + " : trameSize " + size + " too small for " + field;
        break;
    case SmfFaultKind::noArrayMemory:
        line = decoder + " : Pb allocation memoire pour " + field;
        break;
    }
    if (path.empty()) return line;
    return line + " : " + smfPrintable(path);
}

std::string smfPrintable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else {
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 15];
        }
    }
    return shown;
}

// ---- Reading frames into records ----

int readSmfTrame(std::FILE* file, void* record, int type, std::int64_t* trameOffset,
                 std::vector<std::uint8_t>& frameBuffer, SmfFault* fault) {
    SmfFault unused;
    SmfFault& told = fault != nullptr ? *fault : unused;
    told = {};
    if (file == nullptr || trameOffset == nullptr || *trameOffset < 0) return 0;
    const std::int64_t offset = *trameOffset;

    // The size of the data is measured only when it matters: for a frame larger than any before it, and for a
    // fault.
    std::int64_t dataSize = -1;
    const auto measured = [&] {
        if (dataSize < 0) dataSize = streamSize(file);
        return dataSize;
    };
    // A frame that cannot be read ends the walk: the offset moves to the end of the data, so that a caller
    // going on gets 0 next instead of reading the same bytes again.
    const auto fail = [&](SmfFaultKind kind, std::uint32_t trameSize, int error) {
        const std::int64_t end = measured();
        told.kind = kind;
        told.offset = offset;
        told.trameSize = trameSize;
        told.bytesLeft = std::max<std::int64_t>(end - offset, 0);
        told.decoder = READER;
        told.error = error;
        if (end > *trameOffset) *trameOffset = end;
        return -1;
    };

    // Walking a file frame after frame, the stream already stands at the next frame: no seek is needed then.
    // The first frame of a walk is always reached by a seek. Until a stream has been positioned once, glibc
    // does not know its offset and ftello asks the kernel (one lseek per frame); after it, ftello is free.
    if ((offset == 0 || ftello(file) != offset) && fseeko(file, offset, SEEK_SET) != 0) {
        const int error = errno;
        // A memory stream refuses a seek beyond its end: there is no frame there.
        const std::int64_t end = measured();
        if (end >= 0 && offset > end - static_cast<std::int64_t>(SMF_TRAME_SIZE_END)) return 0;
        return fail(SmfFaultKind::readError, 0, error);
    }
    clearerr(file);

    try {
        if (frameBuffer.size() < SMF_TRAME_SIZE_END) frameBuffer.resize(SMF_TRAME_SIZE_END);
    } catch (const std::exception&) {
        return fail(SmfFaultKind::noMemory, 0, 0);
    }
    errno = 0;
    if (std::fread(frameBuffer.data(), 1, SMF_TRAME_SIZE_END, file) != SMF_TRAME_SIZE_END) {
        const int error = errno;
        if (std::ferror(file)) return fail(SmfFaultKind::readError, 0, error != 0 ? error : EIO);
        return 0;
    }
    const std::uint32_t trameSize = load<std::uint32_t>(frameBuffer, SMF_TRAME_SIZE_OFFSET);
    if (trameSize < SMF_TRAME_SIZE_END) return fail(SmfFaultKind::sizeBelow32, trameSize, 0);

    // A size larger than any frame seen so far is checked against the file before anything is allocated for
    // it: a corrupt size must never ask for more than the file holds. Walking a file of equal frames, this
    // costs nothing.
    if (trameSize > frameBuffer.size()) {
        errno = 0;
        const std::int64_t end = measured();
        // Measuring seeks the stream away and back: when that fails, the stream no longer stands in the
        // frame.
        if (end < 0) return fail(SmfFaultKind::readError, trameSize, errno != 0 ? errno : EIO);
        if (trameSizeFault(trameSize, end - offset) == SmfFaultKind::cutShort)
            return fail(SmfFaultKind::cutShort, trameSize, 0);
        try {
            frameBuffer.resize(trameSize);
        } catch (const std::exception&) {
            return fail(SmfFaultKind::noMemory, trameSize, 0);
        }
    }
    const std::size_t rest = trameSize - SMF_TRAME_SIZE_END;
    errno = 0;
    if (std::fread(frameBuffer.data() + SMF_TRAME_SIZE_END, 1, rest, file) != rest) {
        const int error = errno;
        if (std::ferror(file)) return fail(SmfFaultKind::readError, trameSize, error != 0 ? error : EIO);
        // The data ends inside the frame (or the file shrank since its size was measured).
        dataSize = -1;
        return fail(SmfFaultKind::cutShort, trameSize, 0);
    }
    *trameOffset = offset + trameSize;

    const Bytes raw(frameBuffer.data(), trameSize);
    int result;
    switch (type) {
    case SMF_TRAME_SBP:
        result = decodeSbp(raw, static_cast<SmfSbpTrame*>(record), told);
        break;
    case SMF_TRAME_IMA:
        result = decodeIma(raw, static_cast<SmfImaTrame*>(record), told);
        break;
    case SMF_TRAME_BAT:
        result = decodeBat(raw, static_cast<SmfBatTrame*>(record), told);
        break;
    default:
        return -2;
    }
    if (told.kind != SmfFaultKind::none) {
        told.offset = offset;
        told.bytesLeft = std::max<std::int64_t>(measured() - offset, 0);
    }
    return result;
}

int readSmfTrame(std::FILE* file, void* record, int type, std::int64_t* trameOffset) {
    std::vector<std::uint8_t> frameBuffer;
    SmfFault fault;
    const int result = readSmfTrame(file, record, type, trameOffset, frameBuffer, &fault);
    if (fault.kind != SmfFaultKind::none) tell(fault);
    return result;
}

int decodeSbpTrame(Bytes raw, SmfSbpTrame* ps_sbp) {
    SmfFault fault;
    const int result = decodeSbp(raw, ps_sbp, fault);
    if (fault.kind != SmfFaultKind::none) tell(fault);
    return result;
}
int decodeImaTrame(Bytes raw, SmfImaTrame* ps_ima) {
    SmfFault fault;
    const int result = decodeIma(raw, ps_ima, fault);
    if (fault.kind != SmfFaultKind::none) tell(fault);
    return result;
}
int decodeBatTrame(Bytes raw, SmfBatTrame* ps_bat) {
    SmfFault fault;
    const int result = decodeBat(raw, ps_bat, fault);
    if (fault.kind != SmfFaultKind::none) tell(fault);
    return result;
}

void smfRelease(SmfSbpTrame* ps_sbp) {
    ps_sbp->cagGains.clear();
    ps_sbp->sbpSample.clear();
}

void smfRelease(SmfImaTrame* ps_ima) {
    ps_ima->cagGains.clear();
    ps_ima->imageryPixel.clear();
}

void smfRelease(SmfBatTrame* ps_bat) {
    ps_bat->bathymetricSoundings.clear();
}

int smfCompareFloat(const void* a, const void* b) {
    const float x = *static_cast<const float*>(a);
    const float y = *static_cast<const float*>(b);
    const bool xNan = std::isnan(x);
    const bool yNan = std::isnan(y);
    if (xNan || yNan) return static_cast<int>(xNan) - static_cast<int>(yNan);
    return (x > y) - (x < y);
}

// ---- The walk over frames as views ----

namespace {

// The block holds the longest piece a frame needs (the five beams' samples) and several frames' pieces where
// they stand close; a page more leaves room for the lead.
constexpr std::size_t WALK_BLOCK_BYTES = 256 * 1024;
constexpr std::size_t PAGE_BYTES = 4096;
static_assert(WALK_BLOCK_BYTES >= SMF_TRACE_SAMPLES * SMF_SAMPLE_BYTES + SMF_SBP_HEADER_BYTES);
// Bytes between two pieces that one read rather copies than skips with a second read: copying 8 KiB out of
// the page cache costs about what one more read costs.
constexpr std::int64_t WALK_GAP_BYTES = 8192;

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
    if (walk.lastTrameSize == 0) return limit; // nothing to expect yet: a whole block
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
    if (fault.decoder == nullptr || *fault.decoder == '\0') fault.decoder = READER;
    walk.offset = std::max(walk.offset, walk.dataSize);
    return -1;
}

int walkTooSmall(SmfWalk& walk, SmfFault& fault, std::int64_t offset, std::uint32_t trameSize,
                 const char* field) {
    fault.decoder = SBP_DECODER;
    fault.field = field;
    return walkFault(walk, fault, SmfFaultKind::tooSmall, offset, trameSize, walk.dataSize - offset);
}

// The longest piece of a frame fits in a window from wherever it starts within the window's alignment.
static_assert(SMF_TRACE_SAMPLES * SMF_SAMPLE_BYTES + SMF_SBP_HEADER_BYTES <=
              PLAT_WINDOW_BYTES - PLAT_WINDOW_ALIGN);

// The file bytes [begin, end) from the window, which is moved onto them when it does not show them; null
// when the host does not map the file: the walk then reads with copies.
const std::uint8_t* mappedBytes(SmfWalk& walk, std::int64_t begin, std::int64_t end) {
    const PlatWindow& window = walk.window;
    if (window.bytes != nullptr && begin >= window.offset &&
        end <= window.offset + static_cast<std::int64_t>(window.size))
        return window.bytes + (begin - window.offset);
    const std::int64_t start = begin - begin % static_cast<std::int64_t>(PLAT_WINDOW_ALIGN);
    const std::int64_t size = std::min(static_cast<std::int64_t>(PLAT_WINDOW_BYTES), walk.dataSize - start);
    if (end > start + size || platMapWindow(*walk.file, start, static_cast<std::size_t>(size), walk.window)) {
        walk.mapped = false;
        return nullptr;
    }
    return walk.window.bytes + (begin - start);
}

// The file bytes [begin, end) of the frame at `frame`: from the window, or from the block, read into it when
// it does not hold them; null, with `fault` filled and the walk ended, when they cannot be read whole.
const std::uint8_t* walkBytes(SmfWalk& walk, std::int64_t begin, std::int64_t end, std::int64_t frame,
                              std::uint32_t trameSize, SmfFault& fault) {
    walk.frameReadEnd = std::max(walk.frameReadEnd, end);
    if (walk.mapped) {
        if (const std::uint8_t* bytes = mappedBytes(walk, begin, end)) return bytes;
    }
    const std::int64_t held = walk.blockStart + static_cast<std::int64_t>(walk.blockBytes);
    if (begin >= walk.blockStart && end <= held)
        return walk.block.data() + walk.blockLead + static_cast<std::size_t>(begin - walk.blockStart);

    const auto address = reinterpret_cast<std::uintptr_t>(walk.block.data());
    const auto lead = static_cast<std::size_t>((static_cast<std::uint64_t>(begin) - address) % PAGE_BYTES);
    const std::int64_t limit =
        std::min(walk.dataSize, begin + static_cast<std::int64_t>(walk.block.size() - lead));
    const std::int64_t readTo = std::max(end, readEnd(walk, end, limit));
    std::size_t got = 0;
    walk.blockBytes = 0;
    const PlatError error =
        platReadAt(*walk.file, begin,
                   std::span(walk.block.data() + lead, static_cast<std::size_t>(readTo - begin)), got);
    if (error) {
        fault.error = error.code;
        walkFault(walk, fault, SmfFaultKind::readError, frame, trameSize, walk.dataSize - frame);
        return nullptr;
    }
    walk.blockStart = begin;
    walk.blockLead = lead;
    walk.blockBytes = got;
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
    // A fresh walk that keeps only the caller's sample range and choice of reading, and the memory of its
    // block and window.
    SmfWalk fresh;
    fresh.file = &file;
    fresh.reach = reach;
    fresh.sampleEnd = std::min(walk.sampleEnd, SMF_TRACE_SAMPLES);
    fresh.sampleBegin = std::min(walk.sampleBegin, fresh.sampleEnd);
    fresh.mayMap = walk.mayMap;
    fresh.block = std::move(walk.block);
    fresh.window = std::move(walk.window);
    walk = std::move(fresh);
    platClearWindow(walk.window);

    std::int64_t size = 0;
    if (const PlatError error = platFileSize(file, size)) {
        fault.kind = SmfFaultKind::readError;
        fault.decoder = READER;
        fault.error = error.code;
        return -1;
    }
    try {
        walk.block.resize(WALK_BLOCK_BYTES + PAGE_BYTES);
    } catch (const std::exception&) {
        fault.kind = SmfFaultKind::noMemory;
        fault.decoder = READER;
        return -1;
    }
    walk.dataSize = size;
    // A trace walk reads a piece of every few kilobytes: the whole file goes through the page cache. A walk
    // of headers touches one page per frame, and read-ahead would only fetch what it skips.
    walk.mapped = reach == SmfReach::trace && walk.mayMap;
    if (reach == SmfReach::trace)
        platAdviseSequential(file);
    else
        platAdviseRandom(file);
    return 1;
}

namespace {

// Tells the CPU to fetch the pieces that the next frame needs, when it repeats the last layout and its
// pieces are in the window: the samples of a frame are read once, straight from memory that no cache holds,
// and fetching them ahead hides the memory's latency behind the conversion of the current frame.
void fetchAhead(const SmfWalk& walk) {
    constexpr std::int64_t CACHE_LINE = 64;
    const PlatWindow& window = walk.window;
    const std::int64_t shownEnd = window.offset + static_cast<std::int64_t>(window.size);
    std::array<Piece, 3> pieces;
    const std::size_t count = piecesOfLastLayout(walk, pieces);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t begin = walk.offset + pieces[i].begin;
        const std::int64_t end = std::min(shownEnd, walk.offset + pieces[i].end);
        for (std::int64_t at = begin - begin % CACHE_LINE; at < end; at += CACHE_LINE)
            __builtin_prefetch(window.bytes + (at - window.offset));
    }
}

int walkFrame(SmfWalk& walk, SmfSbpView& view, SmfFault& fault) {
    fault = {};
    const std::int64_t offset = walk.offset;
    walk.frameReadEnd = offset;
    const std::int64_t left = walk.dataSize - offset;
    if (left < static_cast<std::int64_t>(SMF_TRAME_SIZE_END)) return 0;

    // The frame's size and header, as far as the data goes (a frame too small for its header is told below).
    const std::int64_t headEnd = offset + std::min(left, static_cast<std::int64_t>(SMF_SBP_HEADER_BYTES));
    const std::uint8_t* head = walkBytes(walk, offset, headEnd, offset, 0, fault);
    if (head == nullptr) return -1;
    const std::uint32_t trameSize = load<std::uint32_t>(head + SMF_TRAME_SIZE_OFFSET);
    if (const SmfFaultKind kind = trameSizeFault(trameSize, left); kind != SmfFaultKind::none)
        return walkFault(walk, fault, kind, offset, trameSize, left);
    if (const char* field = sbpFixedPartFault(trameSize))
        return walkTooSmall(walk, fault, offset, trameSize, field);
    // The next read may reuse the block: the header is kept apart for the view.
    std::memcpy(walk.header.data(), head, SMF_SBP_HEADER_BYTES);
    const std::uint8_t* header = walk.header.data();

    const std::uint64_t gainsEnd = sbpGainsEnd(load<std::uint32_t>(header + SMF_SBP_NB_CAG_GAINS_OFFSET));
    if (const char* field = sbpGainsFault(trameSize, gainsEnd))
        return walkTooSmall(walk, fault, offset, trameSize, field);
    const auto blockAt = offset + static_cast<std::int64_t>(gainsEnd);
    const std::uint8_t* block =
        walkBytes(walk, blockAt, blockAt + static_cast<std::int64_t>(SMF_SBP_ACQUISITION_BYTES), offset,
                  trameSize, fault);
    if (block == nullptr) return -1;
    const std::uint64_t n = sbpSampleCount(block);
    if (const char* field = sbpSamplesFault(trameSize, gainsEnd, n))
        return walkTooSmall(walk, fault, offset, trameSize, field);

    view = {};
    view.offset = offset;
    view.header = std::span<const std::uint8_t>(walk.header);
    view.year = load<std::uint16_t>(header + SMF_SBP_YEAR_OFFSET);
    view.month = header[SMF_SBP_MONTH_OFFSET];
    view.day = header[SMF_SBP_DAY_OFFSET];
    view.timeMs = load<std::uint32_t>(header + SMF_SBP_TIME_OFFSET);
    view.trameNumber = load<std::int32_t>(header + SMF_SBP_TRAME_NUMBER_OFFSET);
    view.trameSize = trameSize;
    view.latitude = load<std::int32_t>(header + SMF_SBP_LATITUDE_OFFSET);
    view.longitude = load<std::int32_t>(header + SMF_SBP_LONGITUDE_OFFSET);
    view.nbCagGains = load<std::uint32_t>(header + SMF_SBP_NB_CAG_GAINS_OFFSET);
    view.sampleDim1 = load<std::uint32_t>(block + SMF_SBP_SAMPLE_DIM1_IN_BLOCK);
    view.sampleDim2 = load<std::uint32_t>(block + SMF_SBP_SAMPLE_DIM2_IN_BLOCK);
    view.recordingDelay = load<float>(block + SMF_SBP_DELAY_IN_BLOCK);
    view.samplingFrequency = load<float>(block + SMF_SBP_FREQUENCY_IN_BLOCK);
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
    const std::int64_t offset = walk.offset;
    const bool mapped = walk.mapped;
    int result = walkFrame(walk, view, fault);
    // Through the window, pages lost under the walk read as zeros. A frame that looks damaged when read
    // through the window alone is read again with copies, which tell what the file holds; so is a frame read
    // while pages were lost, rather than handed out for smfWalkKept to have the caller drop it.
    if (mapped && (platWindowLost(walk.window) || (result == -1 && walk.mapped))) {
        walk.mapped = false;
        walk.offset = offset;
        result = walkFrame(walk, view, fault);
    }
    if (result == 1 && walk.mapped && walk.offset < walk.dataSize) fetchAhead(walk);
    return result;
}

bool smfWalkKept(SmfWalk& walk, const SmfSbpView& view) {
    if (!walk.mapped || platWindowHolds(*walk.file, walk.window, walk.frameReadEnd)) return true;
    walk.mapped = false;
    walk.offset = view.offset;
    return false;
}

SmfSbpView smfViewOf(const SmfSbpTrame& ps_sbp) {
    SmfSbpView view;
    view.header = std::span(reinterpret_cast<const std::uint8_t*>(&ps_sbp), SMF_SBP_HEADER_BYTES);
    view.year = ps_sbp.year;
    view.month = ps_sbp.month;
    view.day = ps_sbp.day;
    view.timeMs = ps_sbp.timeMs;
    view.trameNumber = ps_sbp.trameNumber;
    view.trameSize = ps_sbp.trameSize;
    view.latitude = ps_sbp.latitude;
    view.longitude = ps_sbp.longitude;
    view.nbCagGains = ps_sbp.nbCagGains;
    view.sampleDim1 = ps_sbp.sampleDim1;
    view.sampleDim2 = ps_sbp.sampleDim2;
    view.recordingDelay = ps_sbp.recordingDelay;
    view.samplingFrequency = ps_sbp.samplingFrequency;
    view.nbSamples = std::uint64_t{ps_sbp.sampleDim1} * ps_sbp.sampleDim2;
    const std::size_t count = std::min(ps_sbp.sbpSample.size(), SMF_TRACE_SAMPLES);
    view.samples =
        std::span(reinterpret_cast<const std::uint8_t*>(ps_sbp.sbpSample.data()), count * SMF_SAMPLE_BYTES);
    return view;
}
