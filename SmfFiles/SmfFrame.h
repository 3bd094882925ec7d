// The frames of a Sea Falcon 11 recording: their layout, the checks of a frame against its size, and the
// faults that end a walk over a recording. No I/O here: the walk (SmfWalk.h) and the records (SmfRecords.h)
// read the bytes; both check them with the functions below, so that they find the same faults in the same
// order.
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
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

enum SmfTrameType : int { SMF_TRAME_SBP = 1, SMF_TRAME_IMA = 2, SMF_TRAME_BAT = 3 };

// Whether a directory entry's name is a recording's: its last extension is ".sbp", in any case of letters.
bool smfIsRecordingName(std::string_view name);

// The frame layout of the table above. The walk, the decoders and trace assembly read frames by these names;
// sf11synth writes its frames from the table's bare offsets on purpose, so that its tests check this layout
// against an independent writing of it.
inline constexpr std::size_t SMF_TRAME_SIZE_OFFSET = 28;
// Length of the part of every frame that a reader reads before it knows the frame's size.
inline constexpr std::size_t SMF_TRAME_SIZE_END = 32;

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

inline constexpr std::size_t SMF_IMA_GAIN_DIM1_OFFSET = 88;
inline constexpr std::size_t SMF_IMA_GAIN_DIM2_OFFSET = 92;
inline constexpr std::size_t SMF_IMA_HEADER_BYTES = 108; // the gains start here
inline constexpr std::size_t SMF_IMA_GAIN_BYTES = 2;
inline constexpr std::size_t SMF_IMA_PIXEL_COUNT_BYTES = 4; // u16 count, then 2 unused bytes
inline constexpr std::size_t SMF_IMA_PIXEL_BYTES = 16;

inline constexpr std::size_t SMF_BAT_SOUNDING_COUNT_OFFSET = 120;
inline constexpr std::size_t SMF_BAT_HEADER_BYTES = 128; // the soundings start here
inline constexpr std::size_t SMF_BAT_SOUNDING_BYTES = 16;

// The names that a fault's line starts with.
inline constexpr const char* SMF_READER_NAME = "ReadSmfTrame";
inline constexpr const char* SMF_SBP_DECODER_NAME = "DecodeSbpTrame";
inline constexpr const char* SMF_IMA_DECODER_NAME = "DecodeImaTrame";
inline constexpr const char* SMF_BAT_DECODER_NAME = "DecodeBatTrame";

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
// line (what the record reader prints); otherwise that line is followed by " : " and the recording's path,
// shown by smfPrintable. A read error ends with the host's reason. No fault gives an empty text.
std::string smfFaultText(const SmfFault& fault, std::string_view path);

// The time of day of a frame's timeMs, in whole hours (modulo 24), minutes and seconds.
struct SmfClock {
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
};

constexpr SmfClock smfClockOf(std::uint32_t timeMs) {
    return {(timeMs / 3600000) % 24, (timeMs / 60000) % 60, (timeMs / 1000) % 60};
}

// ---- Reading the frame's fields and checking its counts against its size ----

// The frames are little-endian, and so is every value held in memory: fields and sample arrays are copied as
// they stand.
static_assert(std::endian::native == std::endian::little);

// A little-endian field at `bytes`, which the caller has checked to hold sizeof(T) bytes.
template <class T>
T smfLoad(const std::uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// A frame's own size against the bytes of data from its first byte on.
SmfFaultKind smfTrameSizeFault(std::uint32_t trameSize, std::int64_t bytesLeft);

// The counts of a sub-bottom-profiler frame of `size` bytes, checked in the order their fields stand, before
// anything is read behind them: each check gives the field that the frame is too small for, or null. 64-bit
// arithmetic, and the sample count compared by division, so that no sum or product can overflow.
const char* smfSbpFixedPartFault(std::uint64_t size);
std::uint64_t smfSbpGainsEnd(std::uint32_t nbCagGains); // where the acquisition block starts
const char* smfSbpGainsFault(std::uint64_t size, std::uint64_t gainsEnd);
const char* smfSbpSamplesFault(std::uint64_t size, std::uint64_t gainsEnd, std::uint64_t nbSamples);
// sampleDim1 x sampleDim2 of the acquisition block at `acquisition` (SMF_SBP_ACQUISITION_BYTES long).
std::uint64_t smfSbpSampleCount(const std::uint8_t* acquisition);
