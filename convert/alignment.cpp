/*
 * Lines up the traces of one recording whose recording delays differ. A walk over the frame
 * headers widens a window around the delays, and closing it gives a start in whole milliseconds
 * and a count of padding points. Each trace's shift in samples is then measured from that start,
 * so the window must be closed before any shift is computed.
 */
#include "convert.h"
#include "numeric.h"

#include <algorithm>
#include <cmath>

void widenDelayWindow(DelayWindow& window, float recordingDelay) {
    if (!std::isfinite(recordingDelay)) return;
    // Negated so that a NaN bound is replaced too.
    if (!(window.minDelay < recordingDelay)) window.minDelay = recordingDelay;
    if (!(window.maxDelay > recordingDelay)) window.maxDelay = recordingDelay;
}

void closeDelayWindow(DelayWindow& window, float samplingFrequency, std::uint16_t nbPoints) {
    // One widening leaves minDelay <= maxDelay, so an inverted window has met no finite delay.
    if (window.minDelay > window.maxDelay) {
        window.delayMinMs = 0;
        window.nbPadPoints = 0;
        return;
    }
    window.delayMinMs = saturatingTruncate<std::int16_t>(double{window.minDelay} * 1000.0 + 0.5);
    // The trace length nbPoints + nbPadPoints is a 16-bit field: it must never wrap below nbPoints.
    const double spread =
        (double{window.maxDelay} - double{window.minDelay}) * double{samplingFrequency} + 0.5;
    const auto padPoints = saturatingTruncate<std::uint16_t>(spread);
    // With nbPoints 65000, at most 535 points are added.
    window.nbPadPoints = std::min<std::uint16_t>(padPoints, static_cast<std::uint16_t>(65535 - nbPoints));
}

void noteWalkedFrame(WalkedFrames& walked, const SmfSbpView& frame) {
    // A negative offset marks that no frame has been noted yet.
    if (walked.firstOffset < 0) {
        walked.firstOffset = frame.offset;
        std::copy(frame.header.begin(), frame.header.end(), walked.first.begin());
    }
    walked.lastOffset = frame.offset;
    std::copy(frame.header.begin(), frame.header.end(), walked.last.begin());
}

Prescan prescanDelays(const PlatFile* input, std::uint16_t nbPoints, SmfWalk& walk,
                      const std::atomic<bool>* stop) {
    Prescan prescan;
    float lastFrequency = 0.0f;
    // The pre-scan prints nothing: the write pass walks the same frames and tells what ended them.
    walk.sizeLimit = -1;
    if (input != nullptr && smfWalkStart(walk, *input, SmfReach::headers, prescan.fault) == 1) {
        prescan.dataSize = walk.dataSize;
        SmfSbpView view;
        while (smfWalkNext(walk, view, prescan.fault) == 1) {
            // A stopped walk returns partial counts, so the caller must check its stop flag before
            // using them.
            if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
            widenDelayWindow(prescan.window, view.recordingDelay);
            lastFrequency = view.samplingFrequency;
            noteWalkedFrame(prescan.walked, view);
            ++prescan.frames;
        }
    }
    closeDelayWindow(prescan.window, lastFrequency, nbPoints);
    return prescan;
}

std::int32_t sampleShiftOf(float recordingDelay, float samplingFrequency, const DelayWindow& window,
                           bool padding, std::uint16_t nbPoints, std::uint16_t traceLength) {
    if (!padding || traceLength <= nbPoints) return 0;
    const float start = static_cast<float>(window.delayMinMs / 1000.0);
    std::int32_t shift = saturatingTruncate<std::int32_t>((double{recordingDelay} - double{start}) *
                                                          double{samplingFrequency});
    // With 1000 points in a trace of 1020, a shift of 25 becomes 20. The sum is 64-bit because a
    // saturated shift would overflow 32 bits.
    if (nbPoints + static_cast<std::int64_t>(shift) >= traceLength) shift = traceLength - nbPoints;
    // Rounding can put the start after the earliest delay: 12.6 ms starts at 13, a negative shift.
    return std::max(shift, 0);
}
