// Reader of Sea Falcon 11 recording files.
//
// A recording is a plain sequence of frames stored back to back from byte 0, with no file header. Every frame
// holds its own total length as an unsigned 32-bit little-endian value at offset 28 (`trameSize`); everything
// else belongs to the decoder of the frame's kind, which the caller names: a ".sbp" file holds
// sub-bottom-profiler frames. All multi-byte fields are little-endian, floats IEEE-754 single precision.
//
// Sub-bottom-profiler frame (c = nbCagGains, n = sampleDim1 x sampleDim2):
//
//   offset        size  field              type
//   0             16    carried
//   16            2     year               u16
//   18            1     month              u8, 1..12
//   19            1     day                u8
//   20            4     timeMs             u32, milliseconds since midnight
//   24            4     trameNumber        i32
//   28            4     trameSize          u32, whole frame length
//   32            24    carried
//   56            4     latitude           i32, millionths of a degree
//   60            4     longitude          i32, millionths of a degree
//   64            28    carried
//   92            4     nbCagGains         u32, c
//   96            8     carried
//   104           4c    cagGains           c x 32 bits
//   104 + 4c      16    sbpWord0..3        carried
//   120 + 4c      4     sampleDim1         u32
//   124 + 4c      4     sbpWord5           carried
//   128 + 4c      4     sampleDim2         u32
//   132 + 4c      4     recordingDelay     f32, seconds
//   136 + 4c      4     samplingFrequency  f32, Hz
//   140 + 4c      4n    sbpSample          n x f32
//
// Imagery frame (g = gainDim1 x gainDim2, p = nbImageryPixels):
//
//   0 carried(28) | 28 trameSize u32 | 32 carried(56) | 88 gainDim1 u32 | 92 gainDim2 u32 | 96 carried(12)
//   108 cagGains g x u16 | 108 + 2g nbImageryPixels u16 | 110 + 2g unused(2)
//   112 + 2g imageryPixel p x 16 bytes
//
// Bathymetry frame (k = nbBathymetricSoundings):
//
//   0 carried(28) | 28 trameSize u32 | 32 carried(88) | 120 nbBathymetricSoundings u32 | 124 carried(4)
//   128 bathymetricSoundings k x 16 bytes
//
// Bytes behind the last array, up to trameSize, are never read.
//
// Ownership: a decoded record is the caller's storage. Its arrays are filled by the decoder and belong to the
// caller, who releases them after every call to readSmfTrame, whatever the result (smfRelease). Releasing
// keeps the arrays' capacity, so walking a file does not allocate once per frame.
#pragma once

#include "platform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

enum SmfTrameType : int { SMF_TRAME_SBP = 1, SMF_TRAME_IMA = 2, SMF_TRAME_BAT = 3 };

// The frame layout, written once: every reader of frames (the walk below, the decoders, trace assembly,
// sf11info, sf11synth, the benchmarks and the fuzz targets) uses these names.
inline constexpr std::size_t SMF_TRAME_SIZE_OFFSET = 28;
inline constexpr std::size_t SMF_SBP_YEAR_OFFSET = 16;
inline constexpr std::size_t SMF_SBP_MONTH_OFFSET = 18;
inline constexpr std::size_t SMF_SBP_DAY_OFFSET = 19;
inline constexpr std::size_t SMF_SBP_TIME_OFFSET = 20;
inline constexpr std::size_t SMF_SBP_TRAME_NUMBER_OFFSET = 24;
inline constexpr std::size_t SMF_SBP_LATITUDE_OFFSET = 56;
inline constexpr std::size_t SMF_SBP_LONGITUDE_OFFSET = 60;
inline constexpr std::size_t SMF_SBP_NB_CAG_GAINS_OFFSET = 92;
inline constexpr std::size_t SMF_SBP_HEADER_BYTES = 104;
inline constexpr std::size_t SMF_SBP_GAIN_BYTES = 4;
// The acquisition block stands behind the gains, at 104 + 4c; offsets within it.
inline constexpr std::size_t SMF_SBP_SAMPLE_DIM1_IN_BLOCK = 16;
inline constexpr std::size_t SMF_SBP_SAMPLE_DIM2_IN_BLOCK = 24;
inline constexpr std::size_t SMF_SBP_DELAY_IN_BLOCK = 28;
inline constexpr std::size_t SMF_SBP_FREQUENCY_IN_BLOCK = 32;
inline constexpr std::size_t SMF_SBP_ACQUISITION_BYTES = 36;
// The samples, behind the acquisition block, are read as five beams of 2048 samples, beam after beam.
inline constexpr std::size_t SMF_BEAM_COUNT = 5;
inline constexpr std::size_t SMF_BEAM_SAMPLES = 2048;
inline constexpr std::size_t SMF_SAMPLE_BYTES = 4;
inline constexpr std::size_t SMF_TRACE_SAMPLES = SMF_BEAM_COUNT * SMF_BEAM_SAMPLES;

// Length of the part of every frame that the reader reads before it knows the frame's size.
inline constexpr std::size_t SMF_TRAME_SIZE_END = 32;

// Growing a record's array leaves the new elements uninitialised: the decoder overwrites every one of them,
// and a sample array refilled for every frame is not zeroed first for nothing.
template <class T>
struct SmfNoInitAllocator : std::allocator<T> {
    using value_type = T;
    SmfNoInitAllocator() = default;
    template <class U>
    SmfNoInitAllocator(const SmfNoInitAllocator<U>&) noexcept {}
    template <class U>
    struct rebind {
        using other = SmfNoInitAllocator<U>;
    };
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// An array of a decoded record.
template <class T>
using SmfArray = std::vector<T, SmfNoInitAllocator<T>>;

// One decoded sub-bottom-profiler frame. The first 104 bytes mirror the frame header byte for byte.
struct SmfSbpTrame {
    std::uint8_t carried0[16];
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::uint32_t timeMs;
    std::int32_t trameNumber;
    std::uint32_t trameSize;
    std::uint8_t carried32[24];
    std::int32_t latitude;
    std::int32_t longitude;
    std::uint8_t carried64[28];
    std::uint32_t nbCagGains;
    std::uint8_t carried96[8];

    SmfArray<std::uint32_t> cagGains;
    std::uint32_t sbpWord0;
    std::uint32_t sbpWord1;
    std::uint32_t sbpWord2;
    std::uint32_t sbpWord3;
    std::uint32_t sampleDim1;
    std::uint32_t sbpWord5;
    std::uint32_t sampleDim2;
    float recordingDelay;
    float samplingFrequency;
    SmfArray<float> sbpSample;
};

using SmfRecord16 = std::array<std::uint8_t, 16>;

// One decoded imagery frame. The first 108 bytes mirror the frame header byte for byte.
struct SmfImaTrame {
    std::uint8_t carried0[28];
    std::uint32_t trameSize;
    std::uint8_t carried32[56];
    std::uint32_t gainDim1;
    std::uint32_t gainDim2;
    std::uint8_t carried96[12];

    SmfArray<std::uint16_t> cagGains;
    std::uint32_t nbImageryPixels;
    SmfArray<SmfRecord16> imageryPixel;
};

// One decoded bathymetry frame. The first 128 bytes mirror the frame header byte for byte.
struct SmfBatTrame {
    std::uint8_t carried0[28];
    std::uint32_t trameSize;
    std::uint8_t carried32[88];
    std::uint32_t nbBathymetricSoundings;
    std::uint8_t carried124[4];

    SmfArray<SmfRecord16> bathymetricSoundings;
};

static_assert(std::is_standard_layout_v<SmfSbpTrame> && std::is_standard_layout_v<SmfImaTrame> &&
              std::is_standard_layout_v<SmfBatTrame>);
static_assert(offsetof(SmfSbpTrame, year) == 16 && offsetof(SmfSbpTrame, month) == 18 &&
              offsetof(SmfSbpTrame, day) == 19 && offsetof(SmfSbpTrame, timeMs) == 20 &&
              offsetof(SmfSbpTrame, trameNumber) == 24 && offsetof(SmfSbpTrame, trameSize) == 28 &&
              offsetof(SmfSbpTrame, latitude) == 56 && offsetof(SmfSbpTrame, longitude) == 60 &&
              offsetof(SmfSbpTrame, nbCagGains) == 92 && offsetof(SmfSbpTrame, carried96) == 96 &&
              offsetof(SmfSbpTrame, cagGains) == 104);
static_assert(offsetof(SmfImaTrame, trameSize) == 28 && offsetof(SmfImaTrame, gainDim1) == 88 &&
              offsetof(SmfImaTrame, gainDim2) == 92 && offsetof(SmfImaTrame, carried96) == 96 &&
              offsetof(SmfImaTrame, cagGains) >= 108);
static_assert(offsetof(SmfBatTrame, trameSize) == 28 &&
              offsetof(SmfBatTrame, nbBathymetricSoundings) == 120 &&
              offsetof(SmfBatTrame, carried124) == 124 && offsetof(SmfBatTrame, bathymetricSoundings) >= 128);

struct SmfFault;

// Reads the frame at *trameOffset of `file` and decodes it as `type` into `record` (an SmfSbpTrame,
// SmfImaTrame or SmfBatTrame, as `type` says).
//
// Returns 1 when the frame was read and decoded (*trameOffset moved past it); 0 when fewer than 32 bytes are
// left at *trameOffset (offset unchanged, record untouched); -1 when the frame is damaged (its size below 32
// or beyond the end of the file), cannot be read (a read error) or its buffer cannot be allocated (the offset
// then moves to the end of the file, so that a caller going on gets 0), or when its decoder failed (offset
// moved past it); -2 when `type` is no known kind (frame skipped, record untouched). On -1, `fault` (when not
// null) tells what went wrong and where; nothing is printed: the caller tells it, with smfFaultText.
//
// `frameBuffer` holds the frame's bytes during the call; a caller that walks a file passes the same buffer to
// every call so that its capacity is reused. It never grows beyond what the file holds from the frame on. Its
// contents are meaningless between calls.
int readSmfTrame(std::FILE* file, void* record, int type, std::int64_t* trameOffset,
                 std::vector<std::uint8_t>& frameBuffer, SmfFault* fault = nullptr);
// The same with a buffer of its own; a fault is told by its line on standard output.
int readSmfTrame(std::FILE* file, void* record, int type, std::int64_t* trameOffset);

// Decoders: `raw` holds the bytes of one whole frame (its size is the frame's size). They return 1 when the
// record is filled, -1 when `raw` is null (no message), when the frame is too short for what its counts
// announce (one line on standard output naming the field; the record is left unchanged), or when an array
// cannot be allocated (one line naming the array).
int decodeSbpTrame(std::span<const std::uint8_t> raw, SmfSbpTrame* ps_sbp);
int decodeImaTrame(std::span<const std::uint8_t> raw, SmfImaTrame* ps_ima);
int decodeBatTrame(std::span<const std::uint8_t> raw, SmfBatTrame* ps_bat);

// Releases the arrays of a record after a call to readSmfTrame: they become empty, their capacity stays for
// the next frame. Memory is returned when the record goes out of scope.
void smfRelease(SmfSbpTrame* ps_sbp);
void smfRelease(SmfImaTrame* ps_ima);
void smfRelease(SmfBatTrame* ps_bat);

// qsort comparator of two floats by value: -1, 0 or 1; a NaN orders after every number and equal to a NaN.
int smfCompareFloat(const void* a, const void* b);

// ---- Faults as values, and the walk over frames as views of their bytes ----

// Why the walk over a recording stops before its end.
enum class SmfFaultKind {
    none,
    sizeBelow32,   // trameSize below 32: the size field lies outside its own frame
    cutShort,      // the frame ends beyond the end of the data
    readError,     // the host failed to read (EIO and the like); `error` says why
    noMemory,      // a buffer for the frame could not be allocated
    tooSmall,      // the counts of a frame announce more than its trameSize holds; `field` names the first
    noArrayMemory, // a decoder could not allocate one of its record's arrays; `field` names it
};

struct SmfFault {
    SmfFaultKind kind = SmfFaultKind::none;
    std::int64_t offset = 0;     // of the frame in the file
    std::uint32_t trameSize = 0; // as the frame states it (0 when it could not be read)
    std::int64_t bytesLeft = 0;  // from the frame's offset to the end of the data, never negative
    const char* decoder = "";    // "DecodeSbpTrame", "DecodeImaTrame", "DecodeBatTrame", or "ReadSmfTrame"
    const char* field = "";      // "ps_sbp->sbpSample" and the like, for tooSmall and noArrayMemory
    int error = 0;               // errno-like code of a read error
    // Equal when every field is; `decoder` and `field` compare as the texts they point to.
    bool operator==(const SmfFault& other) const;
};

// A name or path as a console line shows it: control characters escaped (\n, \r, \t, \xHH), so that a
// name never splits a line or moves the cursor; every other byte as it is.
std::string smfPrintable(std::string_view text);

// The console line that tells a fault, without its line end. With an empty `path` it is the reader's own
// line (what the four-argument readSmfTrame prints); otherwise that line is followed by " : " and the
// recording's path, its control characters shown escaped ("\n", "\x1B"), so that a name never splits the
// line. A read error ends with the host's reason. No fault gives an empty text.
std::string smfFaultText(const SmfFault& fault, std::string_view path);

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

// How much of each frame a walk reads: `headers` only the frame's size, header and acquisition block (the
// delay pre-scan, sf11info), `trace` also the samples a trace can use. The rest of a frame is skipped, never
// read into memory: what a damaged header claims does not decide how much memory the walk takes.
enum class SmfReach { headers, trace };

// A walk over the frames of one open recording, from offset 0. It reads only the pieces of each frame that
// its reach needs (header, acquisition block, the samples of the range below). A `trace` walk reads them
// where the page cache holds them, through a window of the file's mapping, and has the CPU fetch the pieces
// of the next frame ahead; a walk of headers, or a walk of a file that the host does not map, copies
// them, one read covering the pieces of several frames where they stand close together, into one block of
// fixed size whatever the file holds.
struct SmfWalk {
    const PlatFile* file = nullptr;
    SmfReach reach = SmfReach::trace;
    // The samples of each frame that a `trace` walk reads, as indexes into the frame's sample array (set
    // before smfWalkStart, which keeps them within [0, 5 x 2048]): one beam is [(k - 1) x 2048,
    // (k - 1) x 2048 + nbPoints), the five [0, 5 x 2048).
    std::size_t sampleBegin = 0;
    std::size_t sampleEnd = SMF_TRACE_SAMPLES;
    std::int64_t dataSize = 0; // the file's size when the walk started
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
    // Whether a `trace` walk may read through the window (set before smfWalkStart). A process whose threads
    // walk files side by side sets it false: every change of a mapping makes the host flush the address
    // translations of every CPU that runs one of its threads, which costs them more than the copies.
    bool mayMap = true;
    // Frames read through the window; false once the host would not map the file or lost pages under it.
    PlatWindow window{};
    bool mapped = false;
    std::int64_t frameReadEnd = 0; // where the last piece read of the current frame ends, in the file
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
// Nothing is allocated here: the view points into the walk's window, block and header.
int smfWalkNext(SmfWalk& walk, SmfSbpView& view, SmfFault& fault);

// Whether the view's samples, now that the caller has read them, were the file's bytes: a walk through the
// window calls this after each frame whose samples it uses. False when the file was cut shorter or the host
// lost pages under the window while they were read (they read as zeros): the caller drops what it made of the
// view, and the walk goes back to the frame and reads on with copies, so that the next smfWalkNext gives the
// frame again, or the fault that ends the walk there (a frame cut short, a read error).
bool smfWalkKept(SmfWalk& walk, const SmfSbpView& view);

// A view of a decoded record (for callers that hold records: tests, the fuzz targets), its samples from the
// first up to 5 x 2048. Its spans point into the record, which must outlive the view.
SmfSbpView smfViewOf(const SmfSbpTrame& ps_sbp);
