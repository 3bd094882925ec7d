#include "SmfFiles.h"

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>
#include <sys/stat.h>

// The frames are little-endian, and so is every value held in memory: fields and sample arrays are copied as
// they stand.
static_assert(std::endian::native == std::endian::little);

namespace {

using Bytes = std::span<const std::uint8_t>;

template <class T>
T load(Bytes raw, std::size_t offset) {
    T value;
    std::memcpy(&value, raw.data() + offset, sizeof value);
    return value;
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

// Damage and allocation failures are told in one line on standard output, unless the caller walks quietly.
[[gnu::format(printf, 2, 3)]] void report(bool loud, const char* format, ...) {
    if (!loud) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

int tooShort(bool loud, const char* decoder, const char* record, std::size_t size, const char* field) {
    report(loud, "%s : trameSize %zu too small for %s->%s\n", decoder, size, record, field);
    return -1;
}

// Resizes a record's array; false when it cannot be allocated (the array is then left empty).
template <class T>
bool allocate(SmfArray<T>& array, std::uint64_t count, bool loud, const char* decoder, const char* field) {
    try {
        array.resize(static_cast<std::size_t>(count));
        return true;
    } catch (const std::exception&) {
        array.clear();
        report(loud, "%s : Pb allocation memoire pour %s\n", decoder, field);
        return false;
    }
}

// Size in bytes of the data behind `file`, or -1.
std::int64_t streamSize(std::FILE* file) {
    struct stat st;
    const int fd = fileno(file);
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
    // Streams without a regular file behind them (memory streams): measure by seeking to the end.
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
    const off_t end = ftello(file);
    fseeko(file, here, SEEK_SET);
    return end;
}

// A frame that cannot be a frame ends the walk: the offset moves to the end of the data, so that a caller
// going on gets 0 next instead of reading the same bytes again.
int damagedFrame(std::int64_t* trameOffset, std::int64_t dataSize) {
    if (dataSize > *trameOffset) *trameOffset = dataSize;
    return -1;
}

int cutShort(bool loud, std::int64_t* trameOffset, std::int64_t offset, std::uint32_t trameSize,
             std::int64_t dataSize) {
    report(loud,
           "ReadSmfTrame : frame cut short at offset %" PRId64 " : trameSize %" PRIu32 ", %" PRId64
           " bytes left\n",
           offset, trameSize, dataSize - offset);
    return damagedFrame(trameOffset, dataSize);
}

int decodeSbp(Bytes raw, SmfSbpTrame* ps_sbp, bool loud, SmfContent content = SmfContent::whole) {
    static constexpr const char* self = "DecodeSbpTrame";
    if (raw.data() == nullptr || ps_sbp == nullptr) return -1;

    // Every count is checked against the frame before anything is allocated or copied: 64-bit arithmetic, and
    // the sample count compared by division so that no product can overflow.
    const std::size_t size = raw.size();
    if (size < 104) return tooShort(loud, self, "ps_sbp", size, "nbCagGains");
    const std::uint64_t c = load<std::uint32_t>(raw, 92);
    const std::uint64_t gainsEnd = 104 + 4 * c;
    if (gainsEnd > size) return tooShort(loud, self, "ps_sbp", size, "cagGains");
    if (gainsEnd + 36 > size) return tooShort(loud, self, "ps_sbp", size, "samplingFrequency");
    const std::uint64_t n =
        std::uint64_t{load<std::uint32_t>(raw, gainsEnd + 16)} * load<std::uint32_t>(raw, gainsEnd + 24);
    if (n > (size - gainsEnd - 36) / 4) return tooShort(loud, self, "ps_sbp", size, "sbpSample");

    if (!allocate(ps_sbp->cagGains, c, loud, self, "ps_sbp->cagGains")) return -1;
    const bool samples = content == SmfContent::whole;
    if (samples && !allocate(ps_sbp->sbpSample, n, loud, self, "ps_sbp->sbpSample")) return -1;

    take(ps_sbp->carried0, raw, 0);
    take(ps_sbp->year, raw, 16);
    take(ps_sbp->month, raw, 18);
    take(ps_sbp->day, raw, 19);
    take(ps_sbp->timeMs, raw, 20);
    take(ps_sbp->trameNumber, raw, 24);
    take(ps_sbp->trameSize, raw, 28);
    take(ps_sbp->carried32, raw, 32);
    take(ps_sbp->latitude, raw, 56);
    take(ps_sbp->longitude, raw, 60);
    take(ps_sbp->carried64, raw, 64);
    take(ps_sbp->nbCagGains, raw, 92);
    take(ps_sbp->carried96, raw, 96);
    takeArray(ps_sbp->cagGains, raw, 104);
    take(ps_sbp->sbpWord0, raw, gainsEnd);
    take(ps_sbp->sbpWord1, raw, gainsEnd + 4);
    take(ps_sbp->sbpWord2, raw, gainsEnd + 8);
    take(ps_sbp->sbpWord3, raw, gainsEnd + 12);
    take(ps_sbp->sampleDim1, raw, gainsEnd + 16);
    take(ps_sbp->sbpWord5, raw, gainsEnd + 20);
    take(ps_sbp->sampleDim2, raw, gainsEnd + 24);
    take(ps_sbp->recordingDelay, raw, gainsEnd + 28);
    take(ps_sbp->samplingFrequency, raw, gainsEnd + 32);
    if (samples) takeArray(ps_sbp->sbpSample, raw, gainsEnd + 36);
    return 1;
}

int decodeIma(Bytes raw, SmfImaTrame* ps_ima, bool loud) {
    static constexpr const char* self = "DecodeImaTrame";
    if (raw.data() == nullptr || ps_ima == nullptr) return -1;

    const std::size_t size = raw.size();
    if (size < 108) return tooShort(loud, self, "ps_ima", size, "gainDim2");
    const std::uint64_t g = std::uint64_t{load<std::uint32_t>(raw, 88)} * load<std::uint32_t>(raw, 92);
    if (g > (size - 108) / 2) return tooShort(loud, self, "ps_ima", size, "cagGains");
    const std::uint64_t pixelsBegin = 112 + 2 * g;
    if (pixelsBegin > size) return tooShort(loud, self, "ps_ima", size, "nbImageryPixels");
    const std::uint64_t p = load<std::uint16_t>(raw, 108 + 2 * g);
    if (p > (size - pixelsBegin) / 16) return tooShort(loud, self, "ps_ima", size, "imageryPixel");

    if (!allocate(ps_ima->cagGains, g, loud, self, "ps_ima->cagGains")) return -1;
    take(ps_ima->carried0, raw, 0);
    take(ps_ima->trameSize, raw, 28);
    take(ps_ima->carried32, raw, 32);
    take(ps_ima->gainDim1, raw, 88);
    take(ps_ima->gainDim2, raw, 92);
    take(ps_ima->carried96, raw, 96);
    takeArray(ps_ima->cagGains, raw, 108);
    ps_ima->nbImageryPixels = static_cast<std::uint32_t>(p);
    if (!allocate(ps_ima->imageryPixel, p, loud, self, "ps_ima->imageryPixel")) return -1;
    takeArray(ps_ima->imageryPixel, raw, pixelsBegin);
    return 1;
}

int decodeBat(Bytes raw, SmfBatTrame* ps_bat, bool loud) {
    static constexpr const char* self = "DecodeBatTrame";
    if (raw.data() == nullptr || ps_bat == nullptr) return -1;

    const std::size_t size = raw.size();
    if (size < 128) return tooShort(loud, self, "ps_bat", size, "nbBathymetricSoundings");
    const std::uint64_t k = load<std::uint32_t>(raw, 120);
    if (k > (size - 128) / 16) return tooShort(loud, self, "ps_bat", size, "bathymetricSoundings");

    take(ps_bat->carried0, raw, 0);
    take(ps_bat->trameSize, raw, 28);
    take(ps_bat->carried32, raw, 32);
    take(ps_bat->nbBathymetricSoundings, raw, 120);
    take(ps_bat->carried124, raw, 124);
    if (!allocate(ps_bat->bathymetricSoundings, k, loud, self, "ps_bat->bathymetricSoundings")) return -1;
    takeArray(ps_bat->bathymetricSoundings, raw, 128);
    return 1;
}

} // namespace

int readSmfTrame(std::FILE* file, void* record, int type, std::int64_t* trameOffset,
                 std::vector<std::uint8_t>& frameBuffer, bool loud, SmfContent content) {
    if (file == nullptr || trameOffset == nullptr || *trameOffset < 0) return 0;
    const std::int64_t offset = *trameOffset;

    // Walking a file frame after frame, the stream already stands at the next frame: no seek is needed then.
    // The first frame of a walk is always reached by a seek. Until a stream has been positioned once, glibc
    // does not know its offset and ftello asks the kernel (one lseek per frame); after it, ftello is free.
    if ((offset == 0 || ftello(file) != offset) && fseeko(file, offset, SEEK_SET) != 0) return 0;
    clearerr(file);

    try {
        if (frameBuffer.size() < SMF_TRAME_SIZE_END) frameBuffer.resize(SMF_TRAME_SIZE_END);
    } catch (const std::exception&) {
        return 0;
    }
    if (std::fread(frameBuffer.data(), 1, SMF_TRAME_SIZE_END, file) != SMF_TRAME_SIZE_END) return 0;
    const std::uint32_t trameSize = load<std::uint32_t>(frameBuffer, 28);

    if (trameSize < SMF_TRAME_SIZE_END) {
        report(loud, "ReadSmfTrame : trameSize %" PRIu32 " below 32 at offset %" PRId64 "\n", trameSize,
               offset);
        return damagedFrame(trameOffset, streamSize(file));
    }
    // A size larger than any frame seen so far is checked against the file before anything is allocated for
    // it: a corrupt size must never ask for gigabytes. Walking a file of equal frames, this costs nothing.
    if (trameSize > frameBuffer.size()) {
        const std::int64_t dataSize = streamSize(file);
        if (dataSize >= 0 && static_cast<std::int64_t>(trameSize) > dataSize - offset)
            return cutShort(loud, trameOffset, offset, trameSize, dataSize);
        try {
            frameBuffer.resize(trameSize);
        } catch (const std::exception&) {
            return 0;
        }
    }
    const std::size_t rest = trameSize - SMF_TRAME_SIZE_END;
    if (std::fread(frameBuffer.data() + SMF_TRAME_SIZE_END, 1, rest, file) != rest) {
        const std::int64_t dataSize = streamSize(file);
        if (dataSize >= 0 && static_cast<std::int64_t>(trameSize) > dataSize - offset)
            return cutShort(loud, trameOffset, offset, trameSize, dataSize);
        report(loud, "ReadSmfTrame : read error in frame at offset %" PRId64 " : trameSize %" PRIu32 "\n",
               offset, trameSize);
        return damagedFrame(trameOffset, dataSize);
    }
    *trameOffset = offset + trameSize;

    const Bytes raw(frameBuffer.data(), trameSize);
    switch (type) {
    case SMF_TRAME_SBP:
        return decodeSbp(raw, static_cast<SmfSbpTrame*>(record), loud, content);
    case SMF_TRAME_IMA:
        return decodeIma(raw, static_cast<SmfImaTrame*>(record), loud);
    case SMF_TRAME_BAT:
        return decodeBat(raw, static_cast<SmfBatTrame*>(record), loud);
    default:
        return -2;
    }
}

int readSmfTrame(std::FILE* file, void* record, int type, std::int64_t* trameOffset) {
    std::vector<std::uint8_t> frameBuffer;
    return readSmfTrame(file, record, type, trameOffset, frameBuffer);
}

int decodeSbpTrame(Bytes raw, SmfSbpTrame* ps_sbp) {
    return decodeSbp(raw, ps_sbp, true);
}
int decodeImaTrame(Bytes raw, SmfImaTrame* ps_ima) {
    return decodeIma(raw, ps_ima, true);
}
int decodeBatTrame(Bytes raw, SmfBatTrame* ps_bat) {
    return decodeBat(raw, ps_bat, true);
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
