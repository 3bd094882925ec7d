#include "SmfRecords.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

using Bytes = std::span<const std::uint8_t>;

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
    if (const char* field = smfSbpFixedPartFault(size))
        return decoderFault(fault, SmfFaultKind::tooSmall, SMF_SBP_DECODER_NAME, size, field);
    const std::uint32_t c = smfLoad<std::uint32_t>(raw.data() + SMF_SBP_NB_CAG_GAINS_OFFSET);
    const std::uint64_t gainsEnd = smfSbpGainsEnd(c);
    if (const char* field = smfSbpGainsFault(size, gainsEnd))
        return decoderFault(fault, SmfFaultKind::tooSmall, SMF_SBP_DECODER_NAME, size, field);
    const std::uint64_t n = smfSbpSampleCount(raw.data() + gainsEnd);
    if (const char* field = smfSbpSamplesFault(size, gainsEnd, n))
        return decoderFault(fault, SmfFaultKind::tooSmall, SMF_SBP_DECODER_NAME, size, field);

    if (!allocate(ps_sbp->cagGains, c, fault, SMF_SBP_DECODER_NAME, size, "ps_sbp->cagGains")) return -1;
    if (!allocate(ps_sbp->sbpSample, n, fault, SMF_SBP_DECODER_NAME, size, "ps_sbp->sbpSample")) return -1;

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
        return decoderFault(fault, SmfFaultKind::tooSmall, SMF_IMA_DECODER_NAME, size, field);
    };
    if (size < SMF_IMA_HEADER_BYTES) return tooSmall("ps_ima->gainDim2");
    const std::uint64_t g = std::uint64_t{smfLoad<std::uint32_t>(raw.data() + SMF_IMA_GAIN_DIM1_OFFSET)} *
                            smfLoad<std::uint32_t>(raw.data() + SMF_IMA_GAIN_DIM2_OFFSET);
    if (g > (size - SMF_IMA_HEADER_BYTES) / SMF_IMA_GAIN_BYTES) return tooSmall("ps_ima->cagGains");
    const std::uint64_t countAt = SMF_IMA_HEADER_BYTES + SMF_IMA_GAIN_BYTES * g;
    const std::uint64_t pixelsBegin = countAt + SMF_IMA_PIXEL_COUNT_BYTES;
    if (pixelsBegin > size) return tooSmall("ps_ima->nbImageryPixels");
    const std::uint64_t p = smfLoad<std::uint16_t>(raw.data() + countAt);
    if (p > (size - pixelsBegin) / SMF_IMA_PIXEL_BYTES) return tooSmall("ps_ima->imageryPixel");

    if (!allocate(ps_ima->cagGains, g, fault, SMF_IMA_DECODER_NAME, size, "ps_ima->cagGains")) return -1;
    take(ps_ima->carried0, raw, 0);
    take(ps_ima->trameSize, raw, SMF_TRAME_SIZE_OFFSET);
    take(ps_ima->carried32, raw, 32);
    take(ps_ima->gainDim1, raw, SMF_IMA_GAIN_DIM1_OFFSET);
    take(ps_ima->gainDim2, raw, SMF_IMA_GAIN_DIM2_OFFSET);
    take(ps_ima->carried96, raw, 96);
    takeArray(ps_ima->cagGains, raw, SMF_IMA_HEADER_BYTES);
    ps_ima->nbImageryPixels = static_cast<std::uint32_t>(p);
    if (!allocate(ps_ima->imageryPixel, p, fault, SMF_IMA_DECODER_NAME, size, "ps_ima->imageryPixel"))
        return -1;
    takeArray(ps_ima->imageryPixel, raw, pixelsBegin);
    return 1;
}

int decodeBat(Bytes raw, SmfBatTrame* ps_bat, SmfFault& fault) {
    if (raw.data() == nullptr || ps_bat == nullptr) return -1;

    const std::size_t size = raw.size();
    const auto tooSmall = [&](const char* field) {
        return decoderFault(fault, SmfFaultKind::tooSmall, SMF_BAT_DECODER_NAME, size, field);
    };
    if (size < SMF_BAT_HEADER_BYTES) return tooSmall("ps_bat->nbBathymetricSoundings");
    const std::uint64_t k = smfLoad<std::uint32_t>(raw.data() + SMF_BAT_SOUNDING_COUNT_OFFSET);
    if (k > (size - SMF_BAT_HEADER_BYTES) / SMF_BAT_SOUNDING_BYTES)
        return tooSmall("ps_bat->bathymetricSoundings");

    take(ps_bat->carried0, raw, 0);
    take(ps_bat->trameSize, raw, SMF_TRAME_SIZE_OFFSET);
    take(ps_bat->carried32, raw, 32);
    take(ps_bat->nbBathymetricSoundings, raw, SMF_BAT_SOUNDING_COUNT_OFFSET);
    take(ps_bat->carried124, raw, 124);
    if (!allocate(ps_bat->bathymetricSoundings, k, fault, SMF_BAT_DECODER_NAME, size,
                  "ps_bat->bathymetricSoundings"))
        return -1;
    takeArray(ps_bat->bathymetricSoundings, raw, SMF_BAT_HEADER_BYTES);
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
        told.decoder = SMF_READER_NAME;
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
    const std::uint32_t trameSize = smfLoad<std::uint32_t>(frameBuffer.data() + SMF_TRAME_SIZE_OFFSET);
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
        if (smfTrameSizeFault(trameSize, end - offset) == SmfFaultKind::cutShort)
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
