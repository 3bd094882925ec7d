#include "convert.h"
#include "numeric.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr std::size_t BEAM_SAMPLES = 2048;

// Compare-exchange under the order of smfCompareFloat, without the call through a pointer.
void order(float& a, float& b) {
    const bool greater = std::isnan(a) ? !std::isnan(b) : (!std::isnan(b) && a > b);
    if (greater) std::swap(a, b);
}

void toBigEndian(SegyTrace& t) {
    for (std::int32_t* field :
         {&t.tracl,  &t.tracr, &t.fldr, &t.tracf, &t.ep,    &t.cdp, &t.cdpt, &t.offset, &t.gelev, &t.selev,
          &t.sdepth, &t.gdel,  &t.sdel, &t.swdep, &t.gwdep, &t.sx,  &t.sy,   &t.gx,     &t.gy,    &t.ntr})
        seg_swap_int_4(field);
    for (std::int16_t* field :
         {&t.trid,   &t.nvs,    &t.nhs,    &t.duse,  &t.scalel, &t.scalco, &t.counit,  &t.wevel,  &t.swevel,
          &t.sut,    &t.gut,    &t.sstat,  &t.gstat, &t.tstat,  &t.laga,   &t.lagb,    &t.delrt,  &t.muts,
          &t.mute,   &t.gain,   &t.igc,    &t.igi,   &t.corr,   &t.sfs,    &t.sfe,     &t.slen,   &t.styp,
          &t.stas,   &t.stae,   &t.tatyp,  &t.afilf, &t.afils,  &t.nofilf, &t.nofils,  &t.lcf,    &t.hcf,
          &t.lcs,    &t.hcs,    &t.year,   &t.day,   &t.hour,   &t.minute, &t.sec,     &t.timbas, &t.trwf,
          &t.grnors, &t.grnofr, &t.grnlof, &t.gaps,  &t.otrav,  &t.mark,   &t.shortpad})
        seg_swap_short_2(field);
    for (std::int16_t& field : t.unass)
        seg_swap_short_2(&field);
    seg_swap_u_short_2(&t.ns);
    seg_swap_u_short_2(&t.dt);
}

void fillHeader(SegyTrace& t, const SmfSbpTrame& frame, const ConvertOptions& options,
                const DelayWindow& window, std::uint16_t traceLength, std::int32_t trameCounter,
                std::int32_t tracl) {
    std::uint32_t* const samples = t.samples;
    t = SegyTrace{};
    t.samples = samples;

    t.tracl = tracl;
    t.tracr = trameCounter;
    t.fldr = trameCounter;
    t.tracf = frame.trameNumber;
    t.ep = 1;
    t.cdp = 1;
    t.cdpt = trameCounter;
    t.trid = 1;
    t.nvs = 1;
    t.nhs = 1;
    t.duse = 1;
    t.sdepth = 65; // 6.5 m below the surface, with scalel -10
    t.scalel = -10;
    t.scalco = 1;
    // Positions in whole seconds of arc (counit 2), longitude as X, latitude as Y.
    t.sx = saturatingRound<std::int32_t>(frame.longitude / 1e6 * 3600.0);
    t.sy = saturatingRound<std::int32_t>(frame.latitude / 1e6 * 3600.0);
    t.gx = t.sx;
    t.gy = t.sy;
    t.counit = 2;
    t.delrt =
        options.padding ? window.delayMinMs : saturatingRound<std::int16_t>(frame.recordingDelay * 1000.0);
    t.ns = traceLength;
    t.dt = saturatingRound<std::uint16_t>(1e6 / double{frame.samplingFrequency});
    t.gain = 1;
    t.igc = 1;
    t.igi = 1;
    t.corr = 1;
    t.sfs = 3250;
    t.sfe = 4250;
    t.slen = 50;
    t.styp = 1;
    t.tatyp = 1;
    t.year = static_cast<std::int16_t>(frame.year);
    t.day = segDayOfYear(static_cast<std::int16_t>(frame.year), frame.month, frame.day);
    t.hour = static_cast<std::int16_t>((frame.timeMs / 3600000) % 24);
    t.minute = static_cast<std::int16_t>((frame.timeMs / 60000) % 60);
    t.sec = static_cast<std::int16_t>((frame.timeMs / 1000) % 60);
    t.timbas = 2; // GMT
    t.d1 = static_cast<float>(1.0 / double{frame.samplingFrequency});
    t.f1 = static_cast<float>(window.delayMinMs / 1000.0);
    t.d2 = 1.0f;
    t.f2 = 1.0f;

    // The float fields stay little-endian in both byte orders.
    if (options.intelOrder == 0) toBigEndian(t);
}

// The combinations of the five beams work on blocks of a fixed number of samples, copied into local arrays:
// with a constant trip count and nothing that may alias, the compiler turns a block into vector code, also at
// -O2. The samples after the last whole block go one by one.
constexpr std::size_t BLOCK = 16;

struct Beams {
    const float* b[5];
};

// The mean of the five beams, summed in double precision in the order b2, b1, b3, b4, b5.
inline std::uint32_t meanOfFive(float b1, float b2, float b3, float b4, float b5) {
    const double sum = (((double{b2} + b1) + b3) + b4) + b5;
    return std::bit_cast<std::uint32_t>(static_cast<float>(sum / 5.0));
}

template <std::size_t N>
void meanBlock(const Beams& beams, std::size_t at, std::uint32_t* out) {
    float v[5][N];
    for (std::size_t k = 0; k < 5; ++k)
        std::memcpy(v[k], beams.b[k] + at, sizeof v[k]);
    std::uint32_t r[N];
    for (std::size_t i = 0; i < N; ++i)
        r[i] = meanOfFive(v[0][i], v[1][i], v[2][i], v[3][i], v[4][i]);
    std::memcpy(out + at, r, sizeof r);
}

// One compare-exchange of the network of fourthOfFive for values that are no NaN, without a branch: the
// larger goes to b, and of two equal values (0.0 and -0.0 among them) each stays where it is.
inline void orderNumbers(float& a, float& b) {
    const float low = b < a ? b : a;
    const float high = a > b ? a : b;
    a = low;
    b = high;
}

// The 4th smallest of the five beams at every sample of a block, as fourthOfFive finds it: the same network,
// less the exchanges that do not lead to the 4th place. Its order of numbers is smfCompareFloat's; a NaN it
// does not place, so a block that holds one is left to fourthOfFive (false).
template <std::size_t N>
bool fourthBlock(const Beams& beams, std::size_t at, std::uint32_t* out) {
    float v[5][N];
    for (std::size_t k = 0; k < 5; ++k)
        std::memcpy(v[k], beams.b[k] + at, sizeof v[k]);
    float r[N];
    int nan = 0;
    for (std::size_t i = 0; i < N; ++i) {
        float b1 = v[0][i], b2 = v[1][i], b3 = v[2][i], b4 = v[3][i], b5 = v[4][i];
        nan |= (b1 != b1) | (b2 != b2) | (b3 != b3) | (b4 != b4) | (b5 != b5);
        orderNumbers(b1, b2);
        orderNumbers(b4, b5);
        orderNumbers(b3, b5);
        b4 = b3 > b4 ? b3 : b4; // (b3, b4): only the larger is used
        b2 = b5 < b2 ? b5 : b2; // (b2, b5): only the smaller
        b4 = b1 > b4 ? b1 : b4; // (b1, b4): only the larger
        b4 = b2 > b4 ? b2 : b4; // (b2, b4): the 4th place
        r[i] = b4;
    }
    if (nan != 0) return false;
    std::memcpy(out + at, r, sizeof r);
    return true;
}

inline std::uint32_t fourthAt(const Beams& beams, std::size_t i) {
    return std::bit_cast<std::uint32_t>(
        fourthOfFive(beams.b[0][i], beams.b[1][i], beams.b[2][i], beams.b[3][i], beams.b[4][i]));
}

// Writes `count` samples of the chosen beam or combination at `out`; the frame holds every one of them.
void placeSamples(const SmfSbpTrame& frame, std::int32_t beam, std::size_t count, std::uint32_t* out) {
    // Without any sample to place, the beam's start may lie beyond the frame's array, or the array be empty.
    if (count == 0) return;
    const float* s = frame.sbpSample.data();
    if (beam >= 1 && beam <= 5) {
        std::memcpy(out, s + (beam - 1) * BEAM_SAMPLES, count * sizeof(float));
        return;
    }
    const Beams beams{
        {s, s + BEAM_SAMPLES, s + 2 * BEAM_SAMPLES, s + 3 * BEAM_SAMPLES, s + 4 * BEAM_SAMPLES}};
    const std::size_t whole = count - count % BLOCK;
    if (beam == 6) {
        for (std::size_t at = 0; at < whole; at += BLOCK)
            meanBlock<BLOCK>(beams, at, out);
        for (std::size_t i = whole; i < count; ++i)
            out[i] = meanOfFive(beams.b[0][i], beams.b[1][i], beams.b[2][i], beams.b[3][i], beams.b[4][i]);
        return;
    }
    for (std::size_t at = 0; at < whole; at += BLOCK)
        if (!fourthBlock<BLOCK>(beams, at, out))
            for (std::size_t i = at; i < at + BLOCK; ++i)
                out[i] = fourthAt(beams, i);
    for (std::size_t i = whole; i < count; ++i)
        out[i] = fourthAt(beams, i);
}

} // namespace

float fourthOfFive(float b1, float b2, float b3, float b4, float b5) {
    // Sorting network for five values; only the fourth position is kept.
    order(b1, b2);
    order(b4, b5);
    order(b3, b5);
    order(b3, b4);
    order(b2, b5);
    order(b1, b4);
    order(b1, b3);
    order(b2, b4);
    order(b2, b3);
    return b4;
}

std::size_t assembleTrace(const SmfSbpTrame& frame, const ConvertOptions& options, const DelayWindow& window,
                          std::uint16_t traceLength, std::int32_t trameCounter, std::int32_t tracl,
                          SegyTrace& trace, std::span<std::uint32_t> samples) {
    trace.samples = samples.data();
    const std::size_t nbPoints = std::min<std::size_t>(options.nbPoints, traceLength);
    const auto shift =
        static_cast<std::size_t>(sampleShiftOf(frame.recordingDelay, frame.samplingFrequency, window,
                                               options.padding, options.nbPoints, traceLength));

    // A frame shorter than five beams gives only the samples it holds; the others stay 0.0.
    const std::size_t lastBeam = options.beam <= 5 ? static_cast<std::size_t>(options.beam) : 5;
    const std::size_t needed = (lastBeam - 1) * BEAM_SAMPLES;
    const std::size_t held = frame.sbpSample.size() > needed ? frame.sbpSample.size() - needed : 0;
    const std::size_t placed = std::min(held, nbPoints);

    fillHeader(trace, frame, options, window, traceLength, trameCounter, tracl);

    std::fill(samples.begin(), samples.begin() + shift, 0u);
    std::fill(samples.begin() + shift + placed, samples.end(), 0u);
    std::uint32_t* const out = samples.data() + shift;
    placeSamples(frame, options.beam, placed, out);
    // The zero words around the placed samples are 0.0 in both float formats and byte orders.
    if (options.formatCode == SEGY_FORMAT_IBM)
        seg_i3eToIbm(out, out, static_cast<int>(placed), options.intelOrder);
    else if (options.intelOrder == 0)
        seg_swap_words_4(out, static_cast<int>(placed));
    return nbPoints - placed;
}
