#include "beams.h"
#include "convert.h"
#include "numeric.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr std::size_t BEAM_SAMPLES = SMF_BEAM_SAMPLES;
constexpr std::size_t WORD = SMF_SAMPLE_BYTES;

// Every byte of the 240-byte header of one frame's trace, in the chosen byte order.
SegyTraceHeader traceHeader(const SmfSbpView& frame, const ConvertOptions& options, const DelayWindow& window,
                            std::uint16_t traceLength, std::int32_t trameCounter, std::int32_t tracl) {
    SegyTraceHeader t{};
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
    // Positions in seconds of arc (counit 2), longitude as X, latitude as Y: whole seconds with scalco 1,
    // tenths to thousandths with -10 to -1000 (a negative scalar divides).
    t.scalco = options.scalco;
    const double perSecond = std::abs(static_cast<double>(options.scalco));
    t.sx = saturatingRound<std::int32_t>(frame.longitude / 1e6 * 3600.0 * perSecond);
    t.sy = saturatingRound<std::int32_t>(frame.latitude / 1e6 * 3600.0 * perSecond);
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
    t.sfs = SEGY_SWEEP_START_HZ;
    t.sfe = SEGY_SWEEP_END_HZ;
    t.slen = SEGY_SWEEP_LENGTH_MS;
    t.styp = 1;
    t.tatyp = 1;
    t.year = static_cast<std::int16_t>(frame.year);
    t.day = segDayOfYear(static_cast<std::int16_t>(frame.year), frame.month, frame.day);
    const SmfClock clock = smfClockOf(frame.timeMs);
    t.hour = static_cast<std::int16_t>(clock.hour);
    t.minute = static_cast<std::int16_t>(clock.minute);
    t.sec = static_cast<std::int16_t>(clock.second);
    t.timbas = 2; // GMT
    t.d1 = saturatingNarrow(1.0 / double{frame.samplingFrequency});
    t.f1 = saturatingNarrow(window.delayMinMs / 1000.0);
    t.d2 = 1.0f;
    t.f2 = 1.0f;

    // The float fields stay little-endian in both byte orders.
    if (options.intelOrder == 0) segTraceHeaderToBigEndian(t);
    return t;
}

// ---- Placing the samples ----

// The samples [lo, hi) of the nbPoints that a trace takes from each of the beams first to last (1 to 5) are
// the ones the frame holds for all of them; the view holds the frame's samples [held, heldEnd).
struct Placed {
    std::size_t lo = 0, hi = 0;
    std::size_t count() const { return hi - lo; }
};

Placed placedSamples(std::size_t firstBeam, std::size_t lastBeam, std::size_t nbPoints, std::size_t held,
                     std::size_t heldEnd) {
    const std::size_t firstStart = (firstBeam - 1) * BEAM_SAMPLES, lastStart = (lastBeam - 1) * BEAM_SAMPLES;
    Placed p;
    p.lo = held > firstStart ? std::min(nbPoints, held - firstStart) : 0;
    p.hi = heldEnd > lastStart ? std::min(nbPoints, heldEnd - lastStart) : 0;
    if (p.hi < p.lo) p.hi = p.lo;
    return p;
}

bool isSingleBeam(std::int32_t beam) {
    return beam >= 1 && beam <= 5;
}

} // namespace

void traceSampleRange(std::int32_t beam, std::uint16_t nbPoints, std::size_t& begin, std::size_t& end) {
    if (isSingleBeam(beam)) {
        begin = static_cast<std::size_t>(beam - 1) * BEAM_SAMPLES;
        end = begin + nbPoints;
    } else {
        begin = 0;
        end = (SMF_BEAM_COUNT - 1) * BEAM_SAMPLES + nbPoints;
    }
}

std::size_t assembleTrace(const SmfSbpView& frame, const ConvertOptions& options, const DelayWindow& window,
                          std::uint16_t traceLength, std::int32_t trameCounter, std::int32_t tracl,
                          std::span<std::uint8_t> out) {
    const SegyTraceHeader header = traceHeader(frame, options, window, traceLength, trameCounter, tracl);
    std::memcpy(out.data(), &header, sizeof header);

    const std::size_t nbPoints = std::min<std::size_t>(options.nbPoints, traceLength);
    const auto shift =
        static_cast<std::size_t>(sampleShiftOf(frame.recordingDelay, frame.samplingFrequency, window,
                                               options.padding, options.nbPoints, traceLength));
    const bool single = isSingleBeam(options.beam);
    const std::size_t firstBeam = single ? static_cast<std::size_t>(options.beam) : 1;
    const std::size_t lastBeam = single ? firstBeam : SMF_BEAM_COUNT;
    const std::size_t held = frame.firstSample;
    const Placed placed =
        placedSamples(firstBeam, lastBeam, nbPoints, held, held + frame.samples.size() / WORD);

    // What the frame does not give is 0.0, a word of zero bits in both float formats and byte orders.
    std::uint8_t* const samples = out.data() + SEGY_TRACE_HEADER_BYTES;
    std::uint8_t* const first = samples + (shift + placed.lo) * WORD;
    std::memset(samples, 0, (shift + placed.lo) * WORD);
    std::memset(first + placed.count() * WORD, 0, (traceLength - shift - placed.hi) * WORD);
    if (placed.count() == 0) return nbPoints;

    // The chosen beam is read from the frame's bytes and written encoded, once.
    const SegyWordKernel encode = segSampleEncoder(options.formatCode, options.intelOrder);
    const auto at = [&](std::size_t beam) {
        return frame.samples.data() + ((beam - 1) * BEAM_SAMPLES + placed.lo - held) * WORD;
    };
    if (single) {
        encode(at(firstBeam), first, placed.count());
        return nbPoints - placed.count();
    }

    // The combination is made a block at a time, encoded from the block into the trace.
    const BeamKernel combine = options.beam == 6 ? beamKernels().mean : beamKernels().fourthOf5;
    const bool asCombined = options.formatCode != SEGY_FORMAT_IBM && options.intelOrder != 0;
    constexpr std::size_t COMBINED = 256;
    std::uint8_t combined[COMBINED * WORD];
    for (std::size_t done = 0; done < placed.count(); done += COMBINED) {
        const std::size_t n = std::min(COMBINED, placed.count() - done);
        const std::size_t offset = done * WORD;
        const FiveBeams beams{
            {at(1) + offset, at(2) + offset, at(3) + offset, at(4) + offset, at(5) + offset}};
        if (asCombined) {
            combine(beams, n, first + offset);
        } else {
            combine(beams, n, combined);
            encode(combined, first + offset, n);
        }
    }
    return nbPoints - placed.count();
}
