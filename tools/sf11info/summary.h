// The summary of one recording: what a walk over its frames with the project's reader found.
#pragma once

#include "SmfWalk.h"
#include "platform.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

using Timestamp = std::chrono::sys_time<std::chrono::milliseconds>;

// Smallest and largest of the values seen.
template <class T>
struct Range {
    T min{};
    T max{};
    bool any = false;

    void add(T value) {
        if (!any || value < min) min = value;
        if (!any || value > max) max = value;
        any = true;
    }
};

// The distinct values seen, up to a handful: a recording normally has one, and a corrupt one must not grow
// the list without bound.
template <class T>
struct Distinct {
    static constexpr std::size_t kKept = 8;
    std::set<T> values;
    bool more = false; // further values were seen and not kept

    void add(T value) {
        if (values.size() < kKept || values.contains(value))
            values.insert(value);
        else
            more = true;
    }
};

// Where and why a walk ended before the end of the file.
struct Stop {
    std::int64_t offset = 0; // of the frame that could not be read, the one after the frames read
    std::string reason;
    std::int64_t bytesLeft = 0; // from `offset` to the end of the file
};

// Speed over ground and gaps between pings.
struct Motion {
    // Over stretches of at least kSpeedSeconds (the whole recording when it is shorter): knots.
    std::optional<double> medianKnots, maxKnots;
    std::optional<double> medianIntervalS; // between consecutive dated frames
    std::uint64_t gaps = 0;                // intervals longer than kGapFactor x the median
    double longestGapS = 0;                // the longest of them, 0 when there is none
};

// Speeds are measured over stretches of at least this many seconds, so that positions updated less often
// than the pings do not make them jump.
inline constexpr double kSpeedSeconds = 10;
// Pings further apart than this multiple of the median interval leave a gap.
inline constexpr double kGapFactor = 3;

struct Summary {
    std::string path;
    std::int64_t bytes = 0;
    std::uint64_t frames = 0;
    Range<std::uint32_t> frameSize;
    std::int32_t firstFrame = 0, lastFrame = 0; // the sounder's numbers of the first and last frames

    // Time of the first and last frames whose date and time of day are valid.
    std::optional<Timestamp> first, last;
    std::uint64_t datedFrames = 0;

    Range<std::int32_t> latitude, longitude; // millionths of a degree, of positions within range
    double trackKm = 0;                      // great circle, frame to frame
    Motion motion;
    Range<float> delay;          // seconds, finite delays only
    Distinct<float> frequencies; // Hz, finite values only
    Distinct<std::uint32_t> gainCounts;
    Distinct<std::uint64_t> sampleCounts;

    // Frames whose fields the converter copes with, but which a data processor wants to hear about.
    std::uint64_t nonFiniteDelays = 0;
    std::uint64_t nonFiniteFrequencies = 0;
    std::uint64_t invalidDates = 0;
    std::uint64_t positionsOutOfRange = 0;
    std::uint64_t framesUnderFiveBeams = 0;

    // Bytes after the last whole frame, too few for a frame: the converter ignores them like the end of
    // the file, so the recording is complete.
    std::int64_t trailingBytes = 0;

    std::optional<Stop> stop;

    bool complete() const { return !stop; }
};

// Called with every frame read, in file order (the view holds no samples: the walk reads headers only).
using FrameSink = std::function<void(const SmfSbpView&)>;

// The frame's date and time, or nullopt when the date or the time of day is impossible.
std::optional<Timestamp> frameTime(const SmfSbpView& frame);

// Whether the frame's position lies within -90..90, -180..180 degrees.
bool positionInRange(const SmfSbpView& frame);

// Whether the open file begins with a whole sub-bottom-profiler frame that the reader accepts.
bool startsWithFrame(const PlatFile& file);

// Walks the open recording `file` frame by frame, handing each frame to `sink` (when set).
Summary summarize(const PlatFile& file, const std::string& path, const FrameSink& sink);

// "2007-03-15T08:30:05.123Z"
std::string isoTime(Timestamp time);
