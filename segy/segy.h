// SEG-Y bytes: the textual, binary and trace headers as the converter builds them in its buffers, and the
// kernels that encode runs of sample words. The stdio record writer stands apart, in SegyRecords.h.
//
// A SEG-Y file is the 3200-byte EBCDIC textual header, the 400-byte binary header, then one trace after the
// other: a 240-byte trace header and its 4-byte samples, with no gap and no trailer. Values are held in
// memory in the host's little-endian order; big-endian output is made by reversing the bytes of each value
// before it is written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

inline constexpr std::size_t SEGY_TEXT_HEADER_BYTES = 3200;
inline constexpr std::size_t SEGY_BIN_HEADER_BYTES = 400;
inline constexpr std::size_t SEGY_TRACE_HEADER_BYTES = 240;
inline constexpr std::int16_t SEGY_FORMAT_IBM = 1;
inline constexpr std::int16_t SEGY_FORMAT_IEEE = 5;

// The 240-byte trace header. Bytes 1-180 follow SEG-Y revision 0, bytes 181-240 the CWP/SU usage; field names
// are the CWP/SU keys.
struct SegyTraceHeader {
    std::int32_t tracl;     //   1- 4 trace sequence number within line
    std::int32_t tracr;     //   5- 8 trace sequence number within reel
    std::int32_t fldr;      //   9-12 original field record number
    std::int32_t tracf;     //  13-16 trace number within original field record
    std::int32_t ep;        //  17-20 energy source point number
    std::int32_t cdp;       //  21-24 CDP ensemble number
    std::int32_t cdpt;      //  25-28 trace number within CDP ensemble
    std::int16_t trid;      //  29-30 trace identification code
    std::int16_t nvs;       //  31-32 vertically summed traces
    std::int16_t nhs;       //  33-34 horizontally stacked traces
    std::int16_t duse;      //  35-36 data use
    std::int32_t offset;    //  37-40 source to receiver distance
    std::int32_t gelev;     //  41-44 receiver group elevation
    std::int32_t selev;     //  45-48 surface elevation at source
    std::int32_t sdepth;    //  49-52 source depth below surface
    std::int32_t gdel;      //  53-56 datum elevation at receiver group
    std::int32_t sdel;      //  57-60 datum elevation at source
    std::int32_t swdep;     //  61-64 water depth at source
    std::int32_t gwdep;     //  65-68 water depth at receiver group
    std::int16_t scalel;    //  69-70 scalar of the elevations and depths
    std::int16_t scalco;    //  71-72 scalar of the coordinates
    std::int32_t sx;        //  73-76 source coordinate X
    std::int32_t sy;        //  77-80 source coordinate Y
    std::int32_t gx;        //  81-84 receiver group coordinate X
    std::int32_t gy;        //  85-88 receiver group coordinate Y
    std::int16_t counit;    //  89-90 coordinate units
    std::int16_t wevel;     //  91-92 weathering velocity
    std::int16_t swevel;    //  93-94 subweathering velocity
    std::int16_t sut;       //  95-96 uphole time at source
    std::int16_t gut;       //  97-98 uphole time at receiver group
    std::int16_t sstat;     //  99-100 source static correction
    std::int16_t gstat;     // 101-102 group static correction
    std::int16_t tstat;     // 103-104 total static applied
    std::int16_t laga;      // 105-106 lag time A
    std::int16_t lagb;      // 107-108 lag time B
    std::int16_t delrt;     // 109-110 delay recording time, ms
    std::int16_t muts;      // 111-112 mute time start
    std::int16_t mute;      // 113-114 mute time end
    std::uint16_t ns;       // 115-116 samples in this trace
    std::uint16_t dt;       // 117-118 sample interval, microseconds
    std::int16_t gain;      // 119-120 gain type of field instruments
    std::int16_t igc;       // 121-122 instrument gain constant
    std::int16_t igi;       // 123-124 instrument early gain
    std::int16_t corr;      // 125-126 correlated
    std::int16_t sfs;       // 127-128 sweep frequency at start
    std::int16_t sfe;       // 129-130 sweep frequency at end
    std::int16_t slen;      // 131-132 sweep length
    std::int16_t styp;      // 133-134 sweep type
    std::int16_t stas;      // 135-136 sweep taper length at start
    std::int16_t stae;      // 137-138 sweep taper length at end
    std::int16_t tatyp;     // 139-140 taper type
    std::int16_t afilf;     // 141-142 alias filter frequency
    std::int16_t afils;     // 143-144 alias filter slope
    std::int16_t nofilf;    // 145-146 notch filter frequency
    std::int16_t nofils;    // 147-148 notch filter slope
    std::int16_t lcf;       // 149-150 low cut frequency
    std::int16_t hcf;       // 151-152 high cut frequency
    std::int16_t lcs;       // 153-154 low cut slope
    std::int16_t hcs;       // 155-156 high cut slope
    std::int16_t year;      // 157-158 year data recorded
    std::int16_t day;       // 159-160 day of year
    std::int16_t hour;      // 161-162 hour of day
    std::int16_t minute;    // 163-164 minute of hour
    std::int16_t sec;       // 165-166 second of minute
    std::int16_t timbas;    // 167-168 time basis code
    std::int16_t trwf;      // 169-170 trace weighting factor
    std::int16_t grnors;    // 171-172 geophone group of roll switch position one
    std::int16_t grnofr;    // 173-174 geophone group of first trace of field record
    std::int16_t grnlof;    // 175-176 geophone group of last trace of field record
    std::int16_t gaps;      // 177-178 gap size
    std::int16_t otrav;     // 179-180 overtravel
    float d1;               // 181-184 sample spacing
    float f1;               // 185-188 first sample location
    float d2;               // 189-192 spacing between traces
    float f2;               // 193-196 first trace location
    float ungpow;           // 197-200 negative of the compression power
    float unscale;          // 201-204 reciprocal of the scaling factor
    std::int32_t ntr;       // 205-208 number of traces
    std::int16_t mark;      // 209-210 mark of selected traces
    std::int16_t shortpad;  // 211-212 alignment filler
    std::int16_t unass[14]; // 213-240 unassigned
};

// Header field offsets, counted from 0 (SEG-Y byte number - 1): a layout fault must not compile.
static_assert(offsetof(SegyTraceHeader, tracl) == 0 && offsetof(SegyTraceHeader, tracr) == 4 &&
              offsetof(SegyTraceHeader, fldr) == 8 && offsetof(SegyTraceHeader, tracf) == 12 &&
              offsetof(SegyTraceHeader, ep) == 16 && offsetof(SegyTraceHeader, cdp) == 20 &&
              offsetof(SegyTraceHeader, cdpt) == 24 && offsetof(SegyTraceHeader, trid) == 28 &&
              offsetof(SegyTraceHeader, nvs) == 30 && offsetof(SegyTraceHeader, nhs) == 32 &&
              offsetof(SegyTraceHeader, duse) == 34 && offsetof(SegyTraceHeader, offset) == 36 &&
              offsetof(SegyTraceHeader, gelev) == 40 && offsetof(SegyTraceHeader, selev) == 44 &&
              offsetof(SegyTraceHeader, sdepth) == 48 && offsetof(SegyTraceHeader, gdel) == 52 &&
              offsetof(SegyTraceHeader, sdel) == 56 && offsetof(SegyTraceHeader, swdep) == 60 &&
              offsetof(SegyTraceHeader, gwdep) == 64 && offsetof(SegyTraceHeader, scalel) == 68 &&
              offsetof(SegyTraceHeader, scalco) == 70 && offsetof(SegyTraceHeader, sx) == 72 &&
              offsetof(SegyTraceHeader, sy) == 76 && offsetof(SegyTraceHeader, gx) == 80 &&
              offsetof(SegyTraceHeader, gy) == 84 && offsetof(SegyTraceHeader, counit) == 88 &&
              offsetof(SegyTraceHeader, wevel) == 90 && offsetof(SegyTraceHeader, swevel) == 92 &&
              offsetof(SegyTraceHeader, sut) == 94 && offsetof(SegyTraceHeader, gut) == 96 &&
              offsetof(SegyTraceHeader, sstat) == 98 && offsetof(SegyTraceHeader, gstat) == 100 &&
              offsetof(SegyTraceHeader, tstat) == 102 && offsetof(SegyTraceHeader, laga) == 104 &&
              offsetof(SegyTraceHeader, lagb) == 106 && offsetof(SegyTraceHeader, delrt) == 108 &&
              offsetof(SegyTraceHeader, muts) == 110 && offsetof(SegyTraceHeader, mute) == 112 &&
              offsetof(SegyTraceHeader, ns) == 114 && offsetof(SegyTraceHeader, dt) == 116 &&
              offsetof(SegyTraceHeader, gain) == 118 && offsetof(SegyTraceHeader, igc) == 120 &&
              offsetof(SegyTraceHeader, igi) == 122 && offsetof(SegyTraceHeader, corr) == 124 &&
              offsetof(SegyTraceHeader, sfs) == 126 && offsetof(SegyTraceHeader, sfe) == 128 &&
              offsetof(SegyTraceHeader, slen) == 130 && offsetof(SegyTraceHeader, styp) == 132 &&
              offsetof(SegyTraceHeader, stas) == 134 && offsetof(SegyTraceHeader, stae) == 136 &&
              offsetof(SegyTraceHeader, tatyp) == 138 && offsetof(SegyTraceHeader, afilf) == 140 &&
              offsetof(SegyTraceHeader, afils) == 142 && offsetof(SegyTraceHeader, nofilf) == 144 &&
              offsetof(SegyTraceHeader, nofils) == 146 && offsetof(SegyTraceHeader, lcf) == 148 &&
              offsetof(SegyTraceHeader, hcf) == 150 && offsetof(SegyTraceHeader, lcs) == 152 &&
              offsetof(SegyTraceHeader, hcs) == 154 && offsetof(SegyTraceHeader, year) == 156 &&
              offsetof(SegyTraceHeader, day) == 158 && offsetof(SegyTraceHeader, hour) == 160 &&
              offsetof(SegyTraceHeader, minute) == 162 && offsetof(SegyTraceHeader, sec) == 164 &&
              offsetof(SegyTraceHeader, timbas) == 166 && offsetof(SegyTraceHeader, trwf) == 168 &&
              offsetof(SegyTraceHeader, grnors) == 170 && offsetof(SegyTraceHeader, grnofr) == 172 &&
              offsetof(SegyTraceHeader, grnlof) == 174 && offsetof(SegyTraceHeader, gaps) == 176 &&
              offsetof(SegyTraceHeader, otrav) == 178 && offsetof(SegyTraceHeader, d1) == 180 &&
              offsetof(SegyTraceHeader, f1) == 184 && offsetof(SegyTraceHeader, d2) == 188 &&
              offsetof(SegyTraceHeader, f2) == 192 && offsetof(SegyTraceHeader, ungpow) == 196 &&
              offsetof(SegyTraceHeader, unscale) == 200 && offsetof(SegyTraceHeader, ntr) == 204 &&
              offsetof(SegyTraceHeader, mark) == 208 && offsetof(SegyTraceHeader, shortpad) == 210 &&
              offsetof(SegyTraceHeader, unass) == 212 && sizeof(SegyTraceHeader) == SEGY_TRACE_HEADER_BYTES);

// One integer field of the trace header: its offset (SEG-Y byte number - 1) and its size in bytes.
struct SegyField {
    std::size_t offset;
    std::size_t size;
};

// Every integer field of the trace header, named by its key, in the order of the header; the 14 unassigned
// words close it. The float fields d1 to unscale (bytes 181-204) are not among them: they stay little-endian
// in both byte orders.
inline constexpr std::size_t SEGY_TRACE_INTEGER_FIELD_COUNT = 74 + 14;

// A field table of `Total` fields: the named ones, in the order of the header, then the unassigned 16-bit
// words from `unassignedAt` on, which close the header. segCoversIntegerBytesOnce checks what it gives.
template <std::size_t Total, std::size_t Named>
constexpr std::array<SegyField, Total> segFieldTable(const SegyField (&named)[Named],
                                                     std::size_t unassignedAt) {
    static_assert(Named <= Total);
    std::array<SegyField, Total> fields{};
    std::size_t n = 0;
    for (const SegyField& field : named)
        fields[n++] = field;
    for (std::size_t at = unassignedAt; n < Total; at += sizeof(std::int16_t))
        fields[n++] = {at, sizeof(std::int16_t)};
    return fields;
}
// clang-format off
#define SEGY_FIELD(key) SegyField{offsetof(SegyTraceHeader, key), sizeof(SegyTraceHeader::key)}
// clang-format on
inline constexpr std::array<SegyField, SEGY_TRACE_INTEGER_FIELD_COUNT> SEGY_TRACE_INTEGER_FIELDS = [] {
    constexpr SegyField named[] = {
        SEGY_FIELD(tracl),  SEGY_FIELD(tracr),  SEGY_FIELD(fldr),   SEGY_FIELD(tracf),    SEGY_FIELD(ep),
        SEGY_FIELD(cdp),    SEGY_FIELD(cdpt),   SEGY_FIELD(trid),   SEGY_FIELD(nvs),      SEGY_FIELD(nhs),
        SEGY_FIELD(duse),   SEGY_FIELD(offset), SEGY_FIELD(gelev),  SEGY_FIELD(selev),    SEGY_FIELD(sdepth),
        SEGY_FIELD(gdel),   SEGY_FIELD(sdel),   SEGY_FIELD(swdep),  SEGY_FIELD(gwdep),    SEGY_FIELD(scalel),
        SEGY_FIELD(scalco), SEGY_FIELD(sx),     SEGY_FIELD(sy),     SEGY_FIELD(gx),       SEGY_FIELD(gy),
        SEGY_FIELD(counit), SEGY_FIELD(wevel),  SEGY_FIELD(swevel), SEGY_FIELD(sut),      SEGY_FIELD(gut),
        SEGY_FIELD(sstat),  SEGY_FIELD(gstat),  SEGY_FIELD(tstat),  SEGY_FIELD(laga),     SEGY_FIELD(lagb),
        SEGY_FIELD(delrt),  SEGY_FIELD(muts),   SEGY_FIELD(mute),   SEGY_FIELD(ns),       SEGY_FIELD(dt),
        SEGY_FIELD(gain),   SEGY_FIELD(igc),    SEGY_FIELD(igi),    SEGY_FIELD(corr),     SEGY_FIELD(sfs),
        SEGY_FIELD(sfe),    SEGY_FIELD(slen),   SEGY_FIELD(styp),   SEGY_FIELD(stas),     SEGY_FIELD(stae),
        SEGY_FIELD(tatyp),  SEGY_FIELD(afilf),  SEGY_FIELD(afils),  SEGY_FIELD(nofilf),   SEGY_FIELD(nofils),
        SEGY_FIELD(lcf),    SEGY_FIELD(hcf),    SEGY_FIELD(lcs),    SEGY_FIELD(hcs),      SEGY_FIELD(year),
        SEGY_FIELD(day),    SEGY_FIELD(hour),   SEGY_FIELD(minute), SEGY_FIELD(sec),      SEGY_FIELD(timbas),
        SEGY_FIELD(trwf),   SEGY_FIELD(grnors), SEGY_FIELD(grnofr), SEGY_FIELD(grnlof),   SEGY_FIELD(gaps),
        SEGY_FIELD(otrav),  SEGY_FIELD(ntr),    SEGY_FIELD(mark),   SEGY_FIELD(shortpad),
    };
    static_assert(std::size(named) == 74);
    return segFieldTable<SEGY_TRACE_INTEGER_FIELD_COUNT>(named, offsetof(SegyTraceHeader, unass));
}();
#undef SEGY_FIELD

// Whether `fields` cover every byte of a header of `headerBytes` bytes once, except the float fields of
// [floatsBegin, floatsEnd), with fields of 2 or 4 bytes on their own alignment.
template <std::size_t N>
constexpr bool segCoversIntegerBytesOnce(const std::array<SegyField, N>& fields, std::size_t headerBytes,
                                         std::size_t floatsBegin, std::size_t floatsEnd) {
    std::array<int, 400> covered{};
    if (headerBytes > covered.size()) return false;
    for (const SegyField& field : fields) {
        if (field.size != 2 && field.size != 4) return false;
        if (field.offset % field.size != 0 || field.offset + field.size > headerBytes) return false;
        for (std::size_t b = field.offset; b < field.offset + field.size; ++b)
            ++covered[b];
    }
    for (std::size_t b = 0; b < headerBytes; ++b)
        if (covered[b] != (b >= floatsBegin && b < floatsEnd ? 0 : 1)) return false;
    return true;
}
// A field left out, doubled or of the wrong size must not compile.
static_assert(segCoversIntegerBytesOnce(SEGY_TRACE_INTEGER_FIELDS, SEGY_TRACE_HEADER_BYTES, 180, 204));

// The binary header, SEG-Y revision 0 layout: 3 fields of 32 bits, 24 of 16 bits, 340 unassigned bytes.
struct SegyBinHeader {
    std::int32_t jobid;       // 3201-3204 job identification number
    std::int32_t lino;        // 3205-3208 line number
    std::int32_t reno;        // 3209-3212 reel number
    std::int16_t ntrpr;       // 3213-3214 data traces per record
    std::int16_t nart;        // 3215-3216 auxiliary traces per record
    std::uint16_t hdt;        // 3217-3218 sample interval of this file, microseconds
    std::uint16_t dto;        // 3219-3220 sample interval of the field recording
    std::uint16_t hns;        // 3221-3222 samples per trace of this file
    std::uint16_t nso;        // 3223-3224 samples per trace of the field recording
    std::int16_t format;      // 3225-3226 data sample format code
    std::int16_t fold;        // 3227-3228 CDP fold
    std::int16_t tsort;       // 3229-3230 trace sorting code
    std::int16_t vscode;      // 3231-3232 vertical sum code
    std::int16_t hsfs;        // 3233-3234 sweep frequency at start
    std::int16_t hsfe;        // 3235-3236 sweep frequency at end
    std::int16_t hslen;       // 3237-3238 sweep length, ms
    std::int16_t hstyp;       // 3239-3240 sweep type code
    std::int16_t schn;        // 3241-3242 trace number of the sweep channel
    std::int16_t hstas;       // 3243-3244 sweep taper length at start
    std::int16_t hstae;       // 3245-3246 sweep taper length at end
    std::int16_t htatyp;      // 3247-3248 taper type
    std::int16_t hcorr;       // 3249-3250 correlated data traces
    std::int16_t bgrcv;       // 3251-3252 binary gain recovered
    std::int16_t rcvm;        // 3253-3254 amplitude recovery method
    std::int16_t mfeet;       // 3255-3256 measurement system
    std::int16_t polyt;       // 3257-3258 impulse signal polarity
    std::int16_t vpol;        // 3259-3260 vibratory polarity code
    std::int16_t hunass[170]; // 3261-3600 unassigned
};

static_assert(sizeof(SegyBinHeader) == SEGY_BIN_HEADER_BYTES);
static_assert(offsetof(SegyBinHeader, jobid) == 0 && offsetof(SegyBinHeader, lino) == 4 &&
              offsetof(SegyBinHeader, reno) == 8 && offsetof(SegyBinHeader, ntrpr) == 12 &&
              offsetof(SegyBinHeader, nart) == 14 && offsetof(SegyBinHeader, hdt) == 16 &&
              offsetof(SegyBinHeader, dto) == 18 && offsetof(SegyBinHeader, hns) == 20 &&
              offsetof(SegyBinHeader, nso) == 22 && offsetof(SegyBinHeader, format) == 24 &&
              offsetof(SegyBinHeader, fold) == 26 && offsetof(SegyBinHeader, tsort) == 28 &&
              offsetof(SegyBinHeader, vscode) == 30 && offsetof(SegyBinHeader, hsfs) == 32 &&
              offsetof(SegyBinHeader, hsfe) == 34 && offsetof(SegyBinHeader, hslen) == 36 &&
              offsetof(SegyBinHeader, hstyp) == 38 && offsetof(SegyBinHeader, schn) == 40 &&
              offsetof(SegyBinHeader, hstas) == 42 && offsetof(SegyBinHeader, hstae) == 44 &&
              offsetof(SegyBinHeader, htatyp) == 46 && offsetof(SegyBinHeader, hcorr) == 48 &&
              offsetof(SegyBinHeader, bgrcv) == 50 && offsetof(SegyBinHeader, rcvm) == 52 &&
              offsetof(SegyBinHeader, mfeet) == 54 && offsetof(SegyBinHeader, polyt) == 56 &&
              offsetof(SegyBinHeader, vpol) == 58 && offsetof(SegyBinHeader, hunass) == 60);

// Every field of the binary header, named by its key, in the order of the header; the 170 unassigned words
// close it. It has no float field: all its bytes are reversed for big-endian output.
inline constexpr std::size_t SEGY_BIN_FIELD_COUNT = 27 + 170;
// clang-format off
#define SEGY_BIN_FIELD(key) SegyField{offsetof(SegyBinHeader, key), sizeof(SegyBinHeader::key)}
// clang-format on
inline constexpr std::array<SegyField, SEGY_BIN_FIELD_COUNT> SEGY_BIN_FIELDS = [] {
    constexpr SegyField named[] = {
        SEGY_BIN_FIELD(jobid),  SEGY_BIN_FIELD(lino),   SEGY_BIN_FIELD(reno),  SEGY_BIN_FIELD(ntrpr),
        SEGY_BIN_FIELD(nart),   SEGY_BIN_FIELD(hdt),    SEGY_BIN_FIELD(dto),   SEGY_BIN_FIELD(hns),
        SEGY_BIN_FIELD(nso),    SEGY_BIN_FIELD(format), SEGY_BIN_FIELD(fold),  SEGY_BIN_FIELD(tsort),
        SEGY_BIN_FIELD(vscode), SEGY_BIN_FIELD(hsfs),   SEGY_BIN_FIELD(hsfe),  SEGY_BIN_FIELD(hslen),
        SEGY_BIN_FIELD(hstyp),  SEGY_BIN_FIELD(schn),   SEGY_BIN_FIELD(hstas), SEGY_BIN_FIELD(hstae),
        SEGY_BIN_FIELD(htatyp), SEGY_BIN_FIELD(hcorr),  SEGY_BIN_FIELD(bgrcv), SEGY_BIN_FIELD(rcvm),
        SEGY_BIN_FIELD(mfeet),  SEGY_BIN_FIELD(polyt),  SEGY_BIN_FIELD(vpol),
    };
    static_assert(std::size(named) == 27);
    return segFieldTable<SEGY_BIN_FIELD_COUNT>(named, offsetof(SegyBinHeader, hunass));
}();
#undef SEGY_BIN_FIELD
static_assert(segCoversIntegerBytesOnce(SEGY_BIN_FIELDS, SEGY_BIN_HEADER_BYTES, 0, 0));

// The sweep of the sounder's chirp, written in the binary header and in every trace header.
inline constexpr std::int16_t SEGY_SWEEP_START_HZ = 3250;
inline constexpr std::int16_t SEGY_SWEEP_END_HZ = 4250;
inline constexpr std::int16_t SEGY_SWEEP_LENGTH_MS = 50;

// The ASCII to EBCDIC translation of the textual header: t1 holds the codes 0x20 to 0x7F, t2 the EBCDIC code
// at the same index. Every other byte becomes the EBCDIC blank 0x40.
extern const std::int32_t t1[96];
extern const std::int32_t t2[96];

// Days of a common year before the first of each month, then the length of the common year.
extern const std::int16_t bilan_cumule[13];

// The 40 cards of the textual header, translated to EBCDIC. Card 7 names `inputPath`; a path longer than 75
// characters is shown by its last 76 characters.
std::array<std::uint8_t, SEGY_TEXT_HEADER_BYTES> segBuildReel(std::string_view inputPath);

// The binary header with every field stored in the byte order that `intelOrder` chooses (non-zero:
// little-endian).
SegyBinHeader segBuildBinHeader(std::uint16_t nbSamples, std::int16_t formatCode, std::int16_t intelOrder);

// Reverses the bytes of every integer field of `header` (SEGY_TRACE_INTEGER_FIELDS); the float fields keep
// their order.
void segTraceHeaderToBigEndian(SegyTraceHeader& header);
// Reverses the bytes of every field of `header` (SEGY_BIN_FIELDS).
void segBinHeaderToBigEndian(SegyBinHeader& header);

// ---- Kernels over runs of sample words ----
//
// Each kernel reads `count` 32-bit words at `in` and writes `count` words at `out`. Both are plain bytes,
// with no alignment promised; `out` may be `in` itself (the conversion then works in place) but must not
// overlap it otherwise. Every variant gives the same bytes for every input word.
using SegyWordKernel = void (*)(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

// One implementation of the kernels, for one kind of CPU.
struct SegySampleKernels {
    const char* name;               // "portable", "avx2"
    SegyWordKernel ieeeToIbmLittle; // IEEE to IBM as seg_i3eToIbm, each word little-endian
    SegyWordKernel ieeeToIbmBig;    // the same, each word big-endian
    SegyWordKernel reverseWords;    // each word byte-reversed: big-endian IEEE samples
    SegyWordKernel copyWords;       // each word as it is: little-endian IEEE samples
};

// The variants this CPU can run, the portable one first.
std::span<const SegySampleKernels> segSampleKernelVariants();
// The fastest of them, chosen once, at the first call.
const SegySampleKernels& segSampleKernels();

// The kernel that turns little-endian IEEE words into SEG-Y sample words of `formatCode` (SEGY_FORMAT_IBM or
// SEGY_FORMAT_IEEE) in the byte order that `intelOrder` chooses (0: big-endian).
SegyWordKernel segSampleEncoder(std::int16_t formatCode, int intelOrder);

// Day of the year, 1 for 1 January (Gregorian leap years); 0 for a month outside 1 to 12.
std::int16_t segDayOfYear(std::int16_t year, std::int16_t month, std::int16_t day);
