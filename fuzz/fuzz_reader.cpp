// Walks an arbitrary byte string as a recording, frame after frame, the way the converter walks a file, and
// checks the reader's contract at every call against what the bytes themselves say.
//
// Input: byte 0 picks the frame kind in its two low bits (sub-bottom profiler, imagery, bathymetry, or a kind
// that does not exist) and, in bit 2, the call without a frame buffer of the caller's; the rest is the
// recording.
#include "fuzz_target.h"

#include "SmfFiles.h"

#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

using Bytes = std::span<const std::uint8_t>;
using fuzz::require;

constexpr std::size_t MAX_INPUT_BYTES = 1 << 20;

std::uint32_t u32At(Bytes bytes, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}
std::uint16_t u16At(Bytes bytes, std::size_t offset) {
    std::uint16_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

bool sameBytes(const void* memory, std::size_t size, Bytes frame, std::size_t offset) {
    return offset <= frame.size() && size <= frame.size() - offset &&
           (size == 0 || std::memcmp(memory, frame.data() + offset, size) == 0);
}
template <class T>
bool same(const T& field, Bytes frame, std::size_t offset) {
    return sameBytes(&field, sizeof field, frame, offset);
}
template <class T>
bool sameArray(const SmfArray<T>& array, std::uint64_t count, Bytes frame, std::size_t offset) {
    return array.size() == count && sameBytes(array.data(), array.size() * sizeof(T), frame, offset);
}

// Per frame kind: the bytes of the record that mirror the frame header, whether the arrays that a frame's
// counts announce fit in the frame (in 64 bits, without products that could overflow), and whether a decoded
// record holds exactly the frame's bytes.
template <class Record>
struct Kind;

template <>
struct Kind<SmfSbpTrame> {
    static constexpr std::size_t header = 104;
    static bool fits(Bytes f) {
        if (f.size() < 104) return false;
        const std::uint64_t gainsEnd = 104 + 4 * std::uint64_t{u32At(f, 92)};
        if (gainsEnd + 36 > f.size()) return false;
        const std::uint64_t n = std::uint64_t{u32At(f, gainsEnd + 16)} * u32At(f, gainsEnd + 24);
        return n <= (f.size() - gainsEnd - 36) / 4;
    }
    static bool decodedExactly(const SmfSbpTrame& r, Bytes f) {
        const std::size_t g = 104 + 4 * std::size_t{r.nbCagGains};
        return sameBytes(&r, header, f, 0) && sameArray(r.cagGains, r.nbCagGains, f, 104) &&
               same(r.sbpWord0, f, g) && same(r.sbpWord1, f, g + 4) && same(r.sbpWord2, f, g + 8) &&
               same(r.sbpWord3, f, g + 12) && same(r.sampleDim1, f, g + 16) && same(r.sbpWord5, f, g + 20) &&
               same(r.sampleDim2, f, g + 24) && same(r.recordingDelay, f, g + 28) &&
               same(r.samplingFrequency, f, g + 32) &&
               sameArray(r.sbpSample, std::uint64_t{r.sampleDim1} * r.sampleDim2, f, g + 36);
    }
};

template <>
struct Kind<SmfImaTrame> {
    static constexpr std::size_t header = 108;
    static bool fits(Bytes f) {
        if (f.size() < 108) return false;
        const std::uint64_t g = std::uint64_t{u32At(f, 88)} * u32At(f, 92);
        if (g > (f.size() - 108) / 2 || 112 + 2 * g > f.size()) return false;
        return u16At(f, 108 + 2 * g) <= (f.size() - 112 - 2 * g) / 16;
    }
    static bool decodedExactly(const SmfImaTrame& r, Bytes f) {
        const std::uint64_t g = std::uint64_t{r.gainDim1} * r.gainDim2;
        return sameBytes(&r, header, f, 0) && sameArray(r.cagGains, g, f, 108) &&
               r.nbImageryPixels == u16At(f, 108 + 2 * g) &&
               sameArray(r.imageryPixel, r.nbImageryPixels, f, 112 + 2 * g);
    }
};

template <>
struct Kind<SmfBatTrame> {
    static constexpr std::size_t header = 128;
    static bool fits(Bytes f) { return f.size() >= 128 && u32At(f, 120) <= (f.size() - 128) / 16; }
    static bool decodedExactly(const SmfBatTrame& r, Bytes f) {
        return sameBytes(&r, header, f, 0) &&
               sameArray(r.bathymetricSoundings, r.nbBathymetricSoundings, f, 128);
    }
};

struct StreamCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

template <class Record>
void walk(Bytes recording, int type, bool knownKind, bool ownBuffer, bool loud) {
    std::vector<std::uint8_t> bytes(recording.begin(), recording.end());
    const std::unique_ptr<std::FILE, StreamCloser> file(fmemopen(bytes.data(), bytes.size(), "rb"));
    require(file != nullptr, "fmemopen");

    Record record{};
    constexpr std::size_t header = Kind<Record>::header;
    std::array<std::uint8_t, header> before{};
    std::vector<std::uint8_t> frameBuffer;
    const auto end = static_cast<std::int64_t>(recording.size());
    std::int64_t offset = 0;
    const auto read = [&] {
        return ownBuffer ? readSmfTrame(file.get(), &record, type, &offset)
                         : readSmfTrame(file.get(), &record, type, &offset, frameBuffer, loud);
    };

    // Every frame read moves the offset by at least 32 bytes: a longer walk is a loop.
    for (std::size_t calls = 0;; ++calls) {
        require(calls <= recording.size() / SMF_TRAME_SIZE_END, "more frames read than the data can hold");
        const std::int64_t start = offset;
        std::memcpy(before.data(), &record, header);
        const int result = read();
        const bool untouched = std::memcmp(before.data(), &record, header) == 0;
        const auto left = static_cast<std::size_t>(end - start);

        if (left < SMF_TRAME_SIZE_END) {
            require(result == 0, "fewer than 32 bytes left must give 0");
            require(offset == start, "the offset moved on a result of 0");
            require(untouched, "the record changed on a result of 0");
            smfRelease(&record);
            return;
        }
        const std::uint32_t trameSize = u32At(recording, static_cast<std::size_t>(start) + 28);
        if (trameSize < SMF_TRAME_SIZE_END || trameSize > left) {
            require(result == -1, "a damaged frame size must give -1");
            require(offset == end, "after a damaged frame size the offset stands at the end of the data");
            require(untouched, "the record changed on a damaged frame size");
            smfRelease(&record);
            const int next = read();
            require(next == 0, "the call after a damaged frame size must give 0");
            require(offset == end, "the offset moved past the end of the data");
            smfRelease(&record);
            return;
        }

        require(offset == start + trameSize, "the offset did not move past the frame by its trameSize");
        const Bytes frame = recording.subspan(static_cast<std::size_t>(start), trameSize);
        if (!knownKind) {
            require(result == -2, "an unknown frame kind must give -2");
            require(untouched, "the record changed for an unknown frame kind");
            smfRelease(&record);
            return;
        }
        if (!Kind<Record>::fits(frame)) {
            require(result == -1, "a frame too short for its counts must give -1");
            require(untouched, "the record changed for a frame too short for its counts");
            smfRelease(&record);
            return;
        }
        require(result == 1, "a frame that holds what its counts announce must decode");
        require(Kind<Record>::decodedExactly(record, frame), "the record differs from the frame's bytes");
        smfRelease(&record);
    }
}

struct Quiet {
    // The reader reports damage on standard output, once per damaged frame.
    Quiet() { require(std::freopen("/dev/null", "w", stdout) != nullptr, "standard output to /dev/null"); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Quiet quiet;
    if (size < 1 || size > MAX_INPUT_BYTES) return -1;
    const Bytes recording(data + 1, size - 1);
    const bool ownBuffer = (data[0] & 4) != 0;
    const bool loud = (data[0] & 8) == 0;
    switch (data[0] % 4) {
    case 0:
        walk<SmfSbpTrame>(recording, SMF_TRAME_SBP, true, ownBuffer, loud);
        break;
    case 1:
        walk<SmfImaTrame>(recording, SMF_TRAME_IMA, true, ownBuffer, loud);
        break;
    case 2:
        walk<SmfBatTrame>(recording, SMF_TRAME_BAT, true, ownBuffer, loud);
        break;
    default:
        walk<SmfSbpTrame>(recording, data[0] < 128 ? 0 : 4 + data[0] / 4, false, ownBuffer, loud);
        break;
    }
    return 0;
}
