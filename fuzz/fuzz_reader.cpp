// Walks an arbitrary byte string as a recording, frame after frame, the way the converter walks a file, and
// checks the reader's contract at every call against what the bytes themselves say. Sub-bottom-profiler
// recordings are walked at the same time with the view walk, which must give the same results, offsets and
// faults, and views holding what the decoded records hold.
//
// Input: byte 0 picks the frame kind in its two low bits (sub-bottom profiler, imagery, bathymetry, or a kind
// that does not exist); in bit 2, the call without a frame buffer of the caller's (which prints its faults);
// in bit 3, the call that asks for no fault; for sub-bottom-profiler frames, in bits 4 to 6, how much of each
// frame the view walk reads. The rest is the recording.
#include "fuzz_target.h"

#include "SmfRecords.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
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

// The record's first `header` bytes, as bytes: its leading fields, all of them plain integers and byte
// arrays, mirror the frame header byte for byte (the reader asserts their offsets beside the records). The
// record as a whole owns its arrays and is not trivially copyable: it is never copied, only these bytes are
// read.
template <class Record>
std::span<const std::uint8_t, Kind<Record>::header> headerBytes(const Record& record) {
    return std::span<const std::uint8_t, Kind<Record>::header>(reinterpret_cast<const std::uint8_t*>(&record),
                                                               Kind<Record>::header);
}

struct StreamCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// How much of each frame the view walk reads.
struct WalkReach {
    SmfReach reach;
    std::size_t begin, end;
};
constexpr WalkReach WALK_REACHES[8] = {
    {SmfReach::trace, 0, SMF_TRACE_SAMPLES},
    {SmfReach::headers, 0, SMF_TRACE_SAMPLES},
    {SmfReach::trace, 0, 2048},
    {SmfReach::trace, 2048, 2748},
    {SmfReach::trace, 8192, 10240},
    {SmfReach::trace, 5, 37},
    {SmfReach::trace, 9, 9},
    {SmfReach::trace, 100, std::size_t{1} << 20},
};

// The recording as a file of the host, for the view walk: one temporary file per process, rewritten for every
// input.
class RecordingFile {
  public:
    RecordingFile() {
        PlatFile created;
        const std::string near = (std::filesystem::temp_directory_path() / "sf11-fuzz-reader.sbp").string();
        require(!platCreateTemporary(near, created, path_), "a temporary file for the recording");
        platClose(created);
    }
    ~RecordingFile() { platRemove(path_); }
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    PlatFile open(Bytes recording) const {
        {
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(recording.data()),
                      static_cast<std::streamsize>(recording.size()));
            require(static_cast<bool>(out), "writing the recording");
        }
        PlatFile file;
        require(!platOpenRead(path_, file), "opening the recording");
        return file;
    }

  private:
    std::string path_;
};

// The view walk beside the reader: what it must give for each frame that the reader read.
struct ViewWalk {
    PlatFile file;
    SmfWalk walk;
    WalkReach reach;

    ViewWalk(Bytes recording, const WalkReach& r) : reach(r) {
        static const RecordingFile recordingFile;
        file = recordingFile.open(recording);
        walk.sampleBegin = reach.begin;
        walk.sampleEnd = reach.end;
        SmfFault fault;
        require(smfWalkStart(walk, file, reach.reach, fault) == 1, "the walk starts");
    }

    // The next frame, which the reader read with `result` and, on 1, decoded into `record`; `readerFault` is
    // the reader's fault when it was asked for one.
    void next(int result, const SmfSbpTrame& record, std::int64_t start, const SmfFault* readerFault,
              Bytes recording) {
        SmfSbpView view;
        SmfFault fault;
        const int walked = smfWalkNext(walk, view, fault);
        require(walked == result, "the walk's result differs from the reader's");
        if (result != 1) {
            require((fault.kind == SmfFaultKind::none) == (result == 0),
                    "a fault on a walk's 0, or none on -1");
            if (result == -1) {
                require(fault.offset == start, "the fault's offset is not the frame's");
                const auto left = static_cast<std::int64_t>(recording.size()) - start;
                require(fault.bytesLeft == left, "the fault's bytes left are not the data's");
                require(fault.trameSize == u32At(recording, static_cast<std::size_t>(start) + 28),
                        "the fault's trameSize is not the frame's");
            }
            if (readerFault != nullptr) {
                require(fault == *readerFault, "the walk's fault differs from the reader's");
                require(smfFaultText(fault, "p") == smfFaultText(*readerFault, "p"),
                        "the fault lines differ");
            }
            require(smfWalkNext(walk, view, fault) == 0, "a walk that stopped goes on");
            return;
        }
        require(view.offset == start && walk.offset == start + record.trameSize, "the walk's offsets");
        require(view.header.size() == 104 && std::memcmp(view.header.data(), &record, 104) == 0,
                "the view's header differs from the record's");
        const SmfSbpView decoded = smfViewOf(record);
        require(view.year == decoded.year && view.month == decoded.month && view.day == decoded.day &&
                    view.timeMs == decoded.timeMs && view.trameNumber == decoded.trameNumber &&
                    view.trameSize == decoded.trameSize && view.latitude == decoded.latitude &&
                    view.longitude == decoded.longitude && view.nbCagGains == decoded.nbCagGains &&
                    view.sampleDim1 == decoded.sampleDim1 && view.sampleDim2 == decoded.sampleDim2 &&
                    std::bit_cast<std::uint32_t>(view.recordingDelay) ==
                        std::bit_cast<std::uint32_t>(decoded.recordingDelay) &&
                    std::bit_cast<std::uint32_t>(view.samplingFrequency) ==
                        std::bit_cast<std::uint32_t>(decoded.samplingFrequency) &&
                    view.nbSamples == record.sbpSample.size(),
                "the view's fields differ from the record's");
        const std::size_t end = std::min({reach.end, SMF_TRACE_SAMPLES, record.sbpSample.size()});
        if (reach.reach == SmfReach::headers || end <= reach.begin) {
            require(view.samples.empty(), "samples outside the walk's range");
            return;
        }
        require(view.firstSample == reach.begin && view.samples.size() == 4 * (end - reach.begin) &&
                    std::memcmp(view.samples.data(), record.sbpSample.data() + reach.begin,
                                view.samples.size()) == 0,
                "the view's samples differ from the record's");
    }
};

template <class Record>
void walk(Bytes recording, int type, bool knownKind, bool ownBuffer, bool askFault,
          const WalkReach* viewReach) {
    std::vector<std::uint8_t> bytes(recording.begin(), recording.end());
    const std::unique_ptr<std::FILE, StreamCloser> file(fmemopen(bytes.data(), bytes.size(), "rb"));
    require(file != nullptr, "fmemopen");

    Record record{};
    std::array<std::uint8_t, Kind<Record>::header> before{};
    std::vector<std::uint8_t> frameBuffer;
    const auto end = static_cast<std::int64_t>(recording.size());
    std::int64_t offset = 0;
    SmfFault fault;
    const auto read = [&] {
        return ownBuffer ? readSmfTrame(file.get(), &record, type, &offset)
                         : readSmfTrame(file.get(), &record, type, &offset, frameBuffer,
                                        askFault ? &fault : nullptr);
    };
    std::unique_ptr<ViewWalk> view;
    if constexpr (std::is_same_v<Record, SmfSbpTrame>)
        if (viewReach != nullptr) view = std::make_unique<ViewWalk>(recording, *viewReach);
    const auto alongside = [&](int result, std::int64_t start) {
        if constexpr (std::is_same_v<Record, SmfSbpTrame>)
            if (view) view->next(result, record, start, !ownBuffer && askFault ? &fault : nullptr, recording);
    };

    // Every frame read moves the offset by at least 32 bytes: a longer walk is a loop.
    for (std::size_t calls = 0;; ++calls) {
        require(calls <= recording.size() / SMF_TRAME_SIZE_END, "more frames read than the data can hold");
        const std::int64_t start = offset;
        std::ranges::copy(headerBytes(record), before.begin());
        const int result = read();
        const bool untouched = std::ranges::equal(before, headerBytes(record));
        const auto left = static_cast<std::size_t>(end - start);
        alongside(result, start);

        if (left < SMF_TRAME_SIZE_END) {
            require(result == 0, "fewer than 32 bytes left must give 0");
            // cppcheck-suppress knownConditionTrueFalse ; read() moves offset, which it captures by reference
            require(offset == start, "the offset moved on a result of 0");
            require(untouched, "the record changed on a result of 0");
            require(fault.kind == SmfFaultKind::none, "a fault on a result of 0");
            smfRelease(&record);
            return;
        }
        const std::uint32_t trameSize = u32At(recording, static_cast<std::size_t>(start) + 28);
        if (trameSize < SMF_TRAME_SIZE_END || trameSize > left) {
            require(result == -1, "a damaged frame size must give -1");
            require(offset == end, "after a damaged frame size the offset stands at the end of the data");
            require(untouched, "the record changed on a damaged frame size");
            if (askFault && !ownBuffer)
                require(fault.kind == (trameSize < SMF_TRAME_SIZE_END ? SmfFaultKind::sizeBelow32
                                                                      : SmfFaultKind::cutShort) &&
                            fault.offset == start && fault.trameSize == trameSize &&
                            fault.bytesLeft == static_cast<std::int64_t>(left),
                        "the fault of a damaged frame size");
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
            if (askFault && !ownBuffer)
                require(fault.kind == SmfFaultKind::tooSmall && fault.offset == start &&
                            fault.trameSize == trameSize &&
                            fault.bytesLeft == static_cast<std::int64_t>(left),
                        "the fault of a frame too short for its counts");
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
    const bool askFault = (data[0] & 8) == 0;
    switch (data[0] % 4) {
    case 0:
        walk<SmfSbpTrame>(recording, SMF_TRAME_SBP, true, ownBuffer, askFault,
                          &WALK_REACHES[(data[0] >> 4) & 7]);
        break;
    case 1:
        walk<SmfImaTrame>(recording, SMF_TRAME_IMA, true, ownBuffer, askFault, nullptr);
        break;
    case 2:
        walk<SmfBatTrame>(recording, SMF_TRAME_BAT, true, ownBuffer, askFault, nullptr);
        break;
    default:
        walk<SmfSbpTrame>(recording, data[0] < 128 ? 0 : 4 + data[0] / 4, false, ownBuffer, askFault,
                          nullptr);
        break;
    }
    return 0;
}
