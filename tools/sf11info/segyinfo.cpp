/*
 * Reads the headers of a SEG-Y file through positioned reads and gathers them into a summary,
 * without loading the samples. readHeaders settles the byte order, sample format and sample count
 * first, since every later field read and the distance between traces depend on them.
 * summarizeSegy then steps from one trace header to the next, decodes it with traceFields, widens
 * the ranges, extends the track and hands the fields to the sink. isSegy uses the same header
 * reading for a quick yes or no.
 */
#include "segyinfo.h"

#include "segy.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

// Offset of the first trace header, right after the textual and binary headers.
constexpr std::int64_t kDataStart = SEGY_TEXT_HEADER_BYTES + SEGY_BIN_HEADER_BYTES;

// The byte count sets the trace length in summarizeSegy, so a wrong one would shift every trace
// after the first.
struct FormatInfo {
    std::int16_t code;
    std::uint32_t bytes;
    const char* name;
};

// The sample formats of SEG-Y revisions 0 to 2.
constexpr FormatInfo kFormats[] = {
    {1, 4, "IBM float"},        {2, 4, "32-bit integer"},
    {3, 2, "16-bit integer"},   {4, 4, "fixed point with gain"},
    {5, 4, "IEEE float"},       {6, 8, "IEEE double"},
    {7, 3, "24-bit integer"},   {8, 1, "8-bit integer"},
    {9, 8, "64-bit integer"},   {10, 4, "32-bit unsigned"},
    {11, 2, "16-bit unsigned"}, {12, 8, "64-bit unsigned"},
    {15, 3, "24-bit unsigned"}, {16, 1, "8-bit unsigned"},
};

// Null for a code outside the table, which is how readHeaders rejects a byte order.
const FormatInfo* formatOf(std::int16_t code) {
    for (const FormatInfo& format : kFormats)
        if (format.code == code) return &format;
    return nullptr;
}

// A field of the header bytes at `offset`, in the file's byte order.
template <class T>
T field(const std::uint8_t* bytes, std::size_t offset, bool bigEndian) {
    // Going through a byte array lets a field lie at any alignment. The caller must make sure that
    // sizeof(T) bytes exist at the offset. Bytes 00 05 in a big-endian file are reversed on a
    // little-endian machine and read as 5.
    std::array<std::uint8_t, sizeof(T)> raw;
    std::memcpy(raw.data(), bytes + offset, sizeof(T));
    if (bigEndian != (std::endian::native == std::endian::big)) std::reverse(raw.begin(), raw.end());
    return std::bit_cast<T>(raw);
}

enum class KeyType { i32, i16, u16, f32 };

// Tells keyValue where a key lies in the raw trace header and how to decode it.
struct KeyField {
    const char* name;
    std::size_t offset;
    KeyType type;
};

// Derives the type from the struct member, so the table cannot disagree with SegyTraceHeader; a
// member of any other type stops the build.
template <class T>
constexpr KeyType keyType() {
    static_assert(std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int16_t> ||
                  std::is_same_v<T, std::uint16_t> || std::is_same_v<T, float>);
    if constexpr (std::is_same_v<T, std::int32_t>) return KeyType::i32;
    if constexpr (std::is_same_v<T, std::int16_t>) return KeyType::i16;
    if constexpr (std::is_same_v<T, std::uint16_t>) return KeyType::u16;
    return KeyType::f32;
}

// The keys of the trace header by their Seismic Unix names, bytes 1 to 212.
#define SEGY_KEY(key)                                                                                        \
    KeyField {                                                                                               \
#key, offsetof(SegyTraceHeader, key), keyType < decltype(SegyTraceHeader::key)>()                    \
    }
// The order here is also the order of the summary's keys, because addKeys pairs the two by index.
constexpr KeyField kKeys[] = {
    SEGY_KEY(tracl),  SEGY_KEY(tracr),   SEGY_KEY(fldr),   SEGY_KEY(tracf),  SEGY_KEY(ep),
    SEGY_KEY(cdp),    SEGY_KEY(cdpt),    SEGY_KEY(trid),   SEGY_KEY(nvs),    SEGY_KEY(nhs),
    SEGY_KEY(duse),   SEGY_KEY(offset),  SEGY_KEY(gelev),  SEGY_KEY(selev),  SEGY_KEY(sdepth),
    SEGY_KEY(gdel),   SEGY_KEY(sdel),    SEGY_KEY(swdep),  SEGY_KEY(gwdep),  SEGY_KEY(scalel),
    SEGY_KEY(scalco), SEGY_KEY(sx),      SEGY_KEY(sy),     SEGY_KEY(gx),     SEGY_KEY(gy),
    SEGY_KEY(counit), SEGY_KEY(wevel),   SEGY_KEY(swevel), SEGY_KEY(sut),    SEGY_KEY(gut),
    SEGY_KEY(sstat),  SEGY_KEY(gstat),   SEGY_KEY(tstat),  SEGY_KEY(laga),   SEGY_KEY(lagb),
    SEGY_KEY(delrt),  SEGY_KEY(muts),    SEGY_KEY(mute),   SEGY_KEY(ns),     SEGY_KEY(dt),
    SEGY_KEY(gain),   SEGY_KEY(igc),     SEGY_KEY(igi),    SEGY_KEY(corr),   SEGY_KEY(sfs),
    SEGY_KEY(sfe),    SEGY_KEY(slen),    SEGY_KEY(styp),   SEGY_KEY(stas),   SEGY_KEY(stae),
    SEGY_KEY(tatyp),  SEGY_KEY(afilf),   SEGY_KEY(afils),  SEGY_KEY(nofilf), SEGY_KEY(nofils),
    SEGY_KEY(lcf),    SEGY_KEY(hcf),     SEGY_KEY(lcs),    SEGY_KEY(hcs),    SEGY_KEY(year),
    SEGY_KEY(day),    SEGY_KEY(hour),    SEGY_KEY(minute), SEGY_KEY(sec),    SEGY_KEY(timbas),
    SEGY_KEY(trwf),   SEGY_KEY(grnors),  SEGY_KEY(grnofr), SEGY_KEY(grnlof), SEGY_KEY(gaps),
    SEGY_KEY(otrav),  SEGY_KEY(d1),      SEGY_KEY(f1),     SEGY_KEY(d2),     SEGY_KEY(f2),
    SEGY_KEY(ungpow), SEGY_KEY(unscale), SEGY_KEY(ntr),    SEGY_KEY(mark),   SEGY_KEY(shortpad),
};
#undef SEGY_KEY

// A double holds every value of these four types exactly, so one range type serves all keys.
double keyValue(const std::uint8_t* header, const KeyField& key, bool big) {
    switch (key.type) {
    case KeyType::i32:
        return field<std::int32_t>(header, key.offset, big);
    case KeyType::i16:
        return field<std::int16_t>(header, key.offset, big);
    case KeyType::u16:
        return field<std::uint16_t>(header, key.offset, big);
    case KeyType::f32:
        break;
    }
    return field<float>(header, key.offset, big);
}

// Adds one trace header's values to the ranges of every key; a float that is not a number is left out.
void addKeys(const std::uint8_t* header, bool big, std::vector<SegyKeyRange>& keys) {
    // `keys` must already hold one entry for each row of kKeys, in the same order; summarizeSegy
    // fills it before its loop.
    for (std::size_t k = 0; k < std::size(kKeys); ++k) {
        const double value = keyValue(header, kKeys[k], big);
        if (std::isnan(value)) continue;
        keys[k].values.add(value);
        // Once set it stays set, so false at the end means that no trace held anything but zero or
        // NaN in this key.
        keys[k].nonZero = keys[k].nonZero || value != 0;
    }
}

// What readHeaders finds out. `format` points into the static table and stays null unless
// readHeaders returns true.
struct Headers {
    std::int64_t size = 0; // of the file
    std::uint8_t firstText = 0;
    std::array<std::uint8_t, SEGY_BIN_HEADER_BYTES> bin{};
    bool bigEndian = false;
    const FormatInfo* format = nullptr;
    std::uint16_t ns = 0; // the binary header's sample count, the first trace's when that is 0
};

// Reads the first byte of the textual header and the binary header, and finds the byte order in which the
// format code is a known one; false when the file is too short or no order gives a known code.
bool readHeaders(const PlatFile& file, Headers& headers) {
    // The size is stored before the length check, so summarizeSegy can report it even for a file
    // that is too short.
    if (platFileSize(file, headers.size) || headers.size < kDataStart) return false;
    std::size_t got = 0;
    if (platReadAt(file, 0, {&headers.firstText, 1}, got) || got != 1) return false;
    if (platReadAt(file, SEGY_TEXT_HEADER_BYTES, headers.bin, got) || got != headers.bin.size()) return false;
    const std::size_t at = offsetof(SegyBinHeader, format);
    // At most one order can match: the known codes are 1 to 16, and swapping their bytes gives
    // multiples of 256, such as 1280 for 5.
    for (const bool big : {true, false}) {
        if (const FormatInfo* format = formatOf(field<std::int16_t>(headers.bin.data(), at, big))) {
            headers.bigEndian = big;
            headers.format = format;
            headers.ns = field<std::uint16_t>(headers.bin.data(), offsetof(SegyBinHeader, hns), big);
            std::uint8_t trace[SEGY_TRACE_HEADER_BYTES];
            // A failed or short read here is no error: ns stays 0 and the headers still count as
            // read.
            if (headers.ns == 0 && !platReadAt(file, kDataStart, trace, got) && got == sizeof trace)
                headers.ns = field<std::uint16_t>(trace, offsetof(SegyTraceHeader, ns), big);
            return true;
        }
    }
    return false;
}

// `h` must hold a full trace header. The trace's index is not stored there, so the caller sets it.
SegyTraceFields traceFields(const std::uint8_t* h, bool big) {
    SegyTraceFields t;
    t.tracl = field<std::int32_t>(h, offsetof(SegyTraceHeader, tracl), big);
    t.tracf = field<std::int32_t>(h, offsetof(SegyTraceHeader, tracf), big);
    t.scalco = field<std::int16_t>(h, offsetof(SegyTraceHeader, scalco), big);
    t.sx = field<std::int32_t>(h, offsetof(SegyTraceHeader, sx), big);
    t.sy = field<std::int32_t>(h, offsetof(SegyTraceHeader, sy), big);
    t.counit = field<std::int16_t>(h, offsetof(SegyTraceHeader, counit), big);
    t.delrt = field<std::int16_t>(h, offsetof(SegyTraceHeader, delrt), big);
    t.ns = field<std::uint16_t>(h, offsetof(SegyTraceHeader, ns), big);
    t.dt = field<std::uint16_t>(h, offsetof(SegyTraceHeader, dt), big);
    t.year = field<std::int16_t>(h, offsetof(SegyTraceHeader, year), big);
    t.day = field<std::int16_t>(h, offsetof(SegyTraceHeader, day), big);
    t.hour = field<std::int16_t>(h, offsetof(SegyTraceHeader, hour), big);
    t.minute = field<std::int16_t>(h, offsetof(SegyTraceHeader, minute), big);
    t.sec = field<std::int16_t>(h, offsetof(SegyTraceHeader, sec), big);
    return t;
}

} // namespace

std::optional<std::chrono::sys_seconds> traceTime(const SegyTraceFields& t) {
    using namespace std::chrono;
    // Zero in year or day, as in a header left blank, gives no time; so does a leap second, 60.
    if (t.year < 1 || t.day < 1 || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.sec < 0 ||
        t.sec > 59)
        return std::nullopt;
    const year y{t.year};
    if (t.day > (y.is_leap() ? 366 : 365)) return std::nullopt;
    // `day` counts from 1 within the year: day 60 of 2024 is January 1 plus 59 days, February 29.
    return sys_days(y / January / 1) + days(t.day - 1) + hours(t.hour) + minutes(t.minute) + seconds(t.sec);
}

// Only sx and sy are used, so gx and gy have no part in positions or in the track length.
std::optional<LonLat> traceLonLat(const SegyTraceFields& t) {
    return segyDegrees(t.sx, t.sy, t.scalco, t.counit);
}

// Never null, so the result can be printed directly; the strings are literals and need no freeing.
const char* segyFormatName(std::int16_t format) {
    const FormatInfo* info = formatOf(format);
    return info ? info->name : "unknown";
}

// Stricter than summarizeSegy, which takes any first byte and a sample count of 0. A C in EBCDIC
// (0xC3) or ASCII must open the text, and some sample count must be known.
bool isSegy(const PlatFile& file) {
    Headers headers;
    if (!readHeaders(file, headers)) return false;
    return (headers.firstText == 0xC3 || headers.firstText == 'C') && headers.ns > 0; // "C 1 CLIENT ..."
}

// Failures are reported in readError, and what was gathered until then is still returned.
SegySummary summarizeSegy(const PlatFile& file, const std::string& path, const TraceSink& sink) {
    SegySummary s;
    s.path = path;
    Headers headers;
    const bool read = readHeaders(file, headers);
    s.bytes = headers.size;
    if (!read) {
        s.readError = "the binary header cannot be read";
        return s;
    }
    const bool big = headers.bigEndian;
    s.bigEndian = big;
    s.ebcdic = headers.firstText == 0xC3;
    s.format = headers.format->code;
    s.sampleBytes = headers.format->bytes;
    s.ns = headers.ns;
    s.dt = field<std::uint16_t>(headers.bin.data(), offsetof(SegyBinHeader, hdt), big);

    std::uint8_t header[SEGY_TRACE_HEADER_BYTES];
    std::size_t got = 0;
    // All traces are taken to have this one length, whatever their own ns says. It is never less
    // than the trace header, so the divisions below cannot divide by zero.
    const std::int64_t traceBytes =
        std::int64_t{SEGY_TRACE_HEADER_BYTES} + std::int64_t{s.ns} * s.sampleBytes;
    // With 1000 samples of 4 bytes and a 240-byte header a trace takes 4240 bytes; 42500 bytes
    // after the file headers make 10 traces and 100 extra bytes.
    s.traces = static_cast<std::uint64_t>((s.bytes - kDataStart) / traceBytes);
    s.extraBytes = (s.bytes - kDataStart) % traceBytes;

    for (const KeyField& key : kKeys)
        s.keys.push_back({key.name, {}, false});
    // The loop reads a header and jumps over the samples, so reading ahead would fetch data nobody
    // uses.
    platAdviseRandom(file);
    for (std::uint64_t i = 0; i < s.traces; ++i) {
        const std::int64_t at = kDataStart + static_cast<std::int64_t>(i) * traceBytes;
        // A short read without an error means the file now ends earlier than the size taken at the
        // start.
        if (const PlatError error = platReadAt(file, at, header, got); error || got != sizeof header) {
            s.readError = error ? "read error at offset " + std::to_string(at) + ": " + error.reason
                                : "the file shrank while it was read";
            // Cut to the traces fully read, so the count agrees with the ranges; extraBytes keeps
            // its value from the original size.
            s.traces = i;
            break;
        }
        SegyTraceFields t = traceFields(header, big);
        t.index = i;
        s.tracl.add(t.tracl);
        s.tracf.add(t.tracf);
        s.sx.add(t.sx);
        s.sy.add(t.sy);
        s.delrt.add(t.delrt);
        s.traceNs.add(t.ns);
        s.traceDt.add(t.dt);
        const auto time = traceTime(t);
        // `first` and `last` belong to the first and last trace read, and are empty when that
        // trace has no valid time.
        if (i == 0) {
            s.first = time;
            s.firstTracf = t.tracf;
        }
        s.last = time;
        s.lastTracf = t.tracf;
        // Unlike the times, positions skip traces without one: the track runs straight from the
        // last usable position to the next. The distance must be added before lastPosition is
        // replaced.
        if (const auto p = traceLonLat(t)) {
            if (!s.firstPosition) s.firstPosition = p;
            if (s.lastPosition) s.trackKm += haversineKm(*s.lastPosition, *p);
            s.lastPosition = p;
        }
        addKeys(header, big, s.keys);
        // Called in file order, after the trace has entered the totals, and not for a trace whose
        // read failed; an empty sink is skipped.
        if (sink) sink(t);
    }
    return s;
}
