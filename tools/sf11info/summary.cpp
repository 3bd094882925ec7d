/*
 * Reduces the frame headers of one recording to a Summary in a single pass. summarize drives the
 * loop: addFrame takes in each frame before the caller's sink sees it, and finishMotion works out
 * medians, maxima and gaps once the loop has ended. The running state sits in Walk, which refers
 * to the Summary instead of owning it. A frame with an impossible date or position still counts as
 * a frame; only the figures that need the bad value leave it out.
 */
#include "summary.h"

#include "geo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kMsPerDay = 86'400'000;

// Why the walk stopped, in a data processor's words.
std::string reasonOf(const SmfFault& fault) {
    const std::string size = std::to_string(fault.trameSize);
    // A string_view must not be built from a null pointer, so a fault without a field gets an
    // empty one, which matches neither name below.
    const std::string_view field = fault.field != nullptr ? fault.field : "";
    switch (fault.kind) {
    case SmfFaultKind::sizeBelow32:
        return "frame size " + size + " is below 32 bytes";
    case SmfFaultKind::cutShort:
        return "frame size " + size + " runs past the end of the file";
    case SmfFaultKind::readError:
        return std::string("read error: ") + std::strerror(fault.error);
    case SmfFaultKind::tooSmall:
        if (field == "ps_sbp->nbCagGains")
            return "frame size " + size + " is too small for a sub-bottom-profiler frame";
        if (field == "ps_sbp->sbpSample") return "the samples do not fit in a frame of " + size + " bytes";
        return "the gain values do not fit in a frame of " + size + " bytes";
    default:
        return smfFaultText(fault, "");
    }
}

// A frame's time and position, both valid.
struct Fix {
    Timestamp time;
    LonLat position;
};

double secondsBetween(Timestamp a, Timestamp b) {
    return std::chrono::duration<double>(b - a).count();
}

// The summary being built: the last valid position, for the track length; the intervals between dated
// frames and the speeds of the stretches so far.
struct Walk {
    Summary& summary;
    // Moves on with each valid position, dated or not, whereas lastFix needs a valid time too; the
    // track length and the stretch length can therefore differ.
    std::optional<LonLat> previous;
    std::optional<Timestamp> previousTime;
    std::vector<float> intervals; // seconds
    std::optional<Fix> stretchStart, lastFix;
    double stretchKm = 0;
    std::vector<double> knots;
};

constexpr double kKmPerNauticalMile = 1.852;

// The speed over ground: the track length between frames with a time and a position, over stretches of at
// least kSpeedSeconds.
void addFix(Walk& walk, const Fix& fix) {
    if (!walk.stretchStart) walk.stretchStart = fix;
    // Adds up the legs between fixes, not the straight line from the stretch's start, so a turning
    // ship is not measured as slow.
    if (walk.lastFix) walk.stretchKm += haversineKm(walk.lastFix->position, fix.position);
    walk.lastFix = fix;
    const double seconds = secondsBetween(walk.stretchStart->time, fix.time);
    // Example: 0.05144 km in 10 s is 0.02778 nautical miles in 0.002778 hours, about 10 knots.
    if (seconds >= kSpeedSeconds) {
        walk.knots.push_back(walk.stretchKm / kKmPerNauticalMile / (seconds / 3600));
        // The fix that closes a stretch also opens the next, so no leg is lost between them.
        walk.stretchStart = fix;
        walk.stretchKm = 0;
    }
}

template <class T>
T median(std::vector<T> values) {
    // Needs at least one value, as an empty vector has no middle to dereference. With an even
    // count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void finishMotion(Walk& walk) {
    Motion& motion = walk.summary.motion;
    // A recording shorter than one stretch: its speed from the first to the last fix.
    if (walk.knots.empty() && walk.lastFix) {
        // addFix sets stretchStart and lastFix together, so both hold a value here. A single fix
        // gives 0 seconds and leaves the speeds unset.
        const double seconds = secondsBetween(walk.stretchStart->time, walk.lastFix->time);
        if (seconds > 0) walk.knots.push_back(walk.stretchKm / kKmPerNauticalMile / (seconds / 3600));
    }
    if (!walk.knots.empty()) {
        motion.medianKnots = median(walk.knots);
        motion.maxKnots = *std::max_element(walk.knots.begin(), walk.knots.end());
    }
    // Repeated or backward times give intervals of zero or less; they would pull the median down,
    // so they are left out.
    std::vector<float> forward;
    for (const float interval : walk.intervals)
        if (interval > 0) forward.push_back(interval);
    if (forward.empty()) return;
    motion.medianIntervalS = median(forward);
    // Example: intervals of 1, 1, 1 and 5 s have the median 1, so the limit is 3 s and the 5 s
    // interval is the one gap.
    for (const float interval : forward)
        if (interval > kGapFactor * *motion.medianIntervalS) {
            ++motion.gaps;
            motion.longestGapS = std::max(motion.longestGapS, static_cast<double>(interval));
        }
}

void addFrame(Walk& walk, const SmfSbpView& frame) {
    Summary& summary = walk.summary;
    if (summary.frames++ == 0) summary.firstFrame = frame.trameNumber;
    summary.lastFrame = frame.trameNumber;
    summary.frameSize.add(frame.trameSize);

    const std::optional<Timestamp> time = frameTime(frame);
    if (time) {
        if (!summary.first) summary.first = time;
        summary.last = time;
        ++summary.datedFrames;
        // An undated frame does not reset previousTime: with pings 1 s apart, one undated frame
        // leaves a single interval of 2 s.
        if (walk.previousTime)
            walk.intervals.push_back(static_cast<float>(secondsBetween(*walk.previousTime, *time)));
        walk.previousTime = time;
    } else {
        ++summary.invalidDates;
    }

    if (positionInRange(frame)) {
        const LonLat position{frame.longitude / 1e6, frame.latitude / 1e6};
        summary.latitude.add(frame.latitude);
        summary.longitude.add(frame.longitude);
        // Positions out of range are bridged: the leg runs from the last valid position straight
        // to this one.
        if (walk.previous) summary.trackKm += haversineKm(*walk.previous, position);
        walk.previous = position;
        if (time) addFix(walk, {*time, position});
    } else {
        ++summary.positionsOutOfRange;
    }

    // NaN must stay out of both collections: as the first value it would stick as the minimum and
    // maximum, since comparisons with it are false, and it breaks the ordering a std::set relies
    // on.
    if (std::isfinite(frame.recordingDelay))
        summary.delay.add(frame.recordingDelay);
    else
        ++summary.nonFiniteDelays;
    if (std::isfinite(frame.samplingFrequency))
        summary.frequencies.add(frame.samplingFrequency);
    else
        ++summary.nonFiniteFrequencies;
    summary.gainCounts.add(frame.nbCagGains);
    summary.sampleCounts.add(frame.nbSamples);
    if (frame.nbSamples < SMF_TRACE_SAMPLES) ++summary.framesUnderFiveBeams;
}

} // namespace

std::optional<Timestamp> frameTime(const SmfSbpView& frame) {
    const std::chrono::year_month_day date{std::chrono::year(frame.year), std::chrono::month(frame.month),
                                           std::chrono::day(frame.day)};
    // The date is checked before it is converted to days, which refuses 30 February, for example.
    // The last time of day accepted is 86,399,999 ms.
    if (!date.ok() || frame.timeMs >= kMsPerDay) return std::nullopt;
    return Timestamp(std::chrono::sys_days(date)) + std::chrono::milliseconds(frame.timeMs);
}

bool positionInRange(const SmfSbpView& frame) {
    // Widened to 64 bits first, because the absolute value of the smallest 32-bit integer does not
    // fit in 32 bits.
    return std::abs(std::int64_t{frame.latitude}) <= 90'000'000 &&
           std::abs(std::int64_t{frame.longitude}) <= 180'000'000;
}

bool startsWithFrame(const PlatFile& file) {
    SmfWalk walk;
    SmfFault fault;
    SmfSbpView view;
    return smfWalkStart(walk, file, SmfReach::headers, fault) == 1 && smfWalkNext(walk, view, fault) == 1;
}

Summary summarize(const PlatFile& file, const std::string& path, const FrameSink& sink) {
    Summary summary;
    summary.path = path;
    // The initialisers follow the order of Walk's fields, so a field added there needs its place
    // here.
    Walk walk{summary, {}, {}, {}, {}, {}, 0, {}};
    SmfWalk frames;
    SmfFault fault;
    SmfSbpView view;
    int result = smfWalkStart(frames, file, SmfReach::headers, fault);
    summary.bytes = frames.dataSize;
    while (result == 1) {
        result = smfWalkNext(frames, view, fault);
        if (result != 1) break;
        addFrame(walk, view);
        if (sink) sink(view);
    }
    // Runs after a fault as well, so the motion figures cover the frames read before it.
    finishMotion(walk);
    if (result == 0)
        summary.trailingBytes = frames.dataSize - frames.offset;
    else
        summary.stop = Stop{fault.offset, reasonOf(fault), fault.bytesLeft};
    return summary;
}

std::string isoTime(Timestamp time) {
    // Rounds down, not towards zero, so the time of day is never negative: 1 ms before 1970 gives
    // 1969-12-31T23:59:59.999Z.
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{time - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}
