#include "summary.h"

#include "SmfFiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <numbers>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double kEarthRadiusKm = 6371.0088; // mean radius of the WGS 84 ellipsoid
constexpr std::uint32_t kMsPerDay = 86'400'000;
constexpr std::uint64_t kFiveBeams = 5 * 2048; // what the converter takes from each frame

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

template <class T>
T load(const std::uint8_t* bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// Reads `count` bytes at `offset` of the file behind `fd`; false on a short read or an error.
bool readAt(int fd, std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    while (count > 0) {
        const ssize_t got = pread(fd, bytes, count, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        count -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// Why the sub-bottom-profiler frame at `offset` cannot be read, or nullopt when it can. The frame reader
// would refuse the same frames; asking first lets the damage be told in full and keeps the reader's own
// console lines out of this program's output.
std::optional<std::string> frameFault(int fd, std::int64_t offset, std::int64_t fileSize) {
    const std::int64_t left = fileSize - offset;
    if (left < static_cast<std::int64_t>(SMF_TRAME_SIZE_END)) return std::string("too few bytes for a frame");

    // The header up to nbCagGains, and the sample dimensions of the acquisition block behind the gains.
    std::uint8_t header[104];
    const std::size_t headerBytes = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof header));
    if (!readAt(fd, header, headerBytes, offset)) return std::string("read error: ") + std::strerror(errno);
    const std::uint64_t size = load<std::uint32_t>(header, 28);
    const std::string frameOf = "frame size " + std::to_string(size);
    if (size < SMF_TRAME_SIZE_END) return frameOf + " is below 32 bytes";
    if (static_cast<std::int64_t>(size) > left) return frameOf + " runs past the end of the file";
    if (size < 140) return frameOf + " is too small for a sub-bottom-profiler frame";

    const std::uint64_t gains = load<std::uint32_t>(header, 92);
    const std::uint64_t acquisition = 104 + 4 * gains;
    const std::string inFrame = " do not fit in a frame of " + std::to_string(size) + " bytes";
    if (acquisition + 36 > size) return std::to_string(gains) + " gain values" + inFrame;
    std::uint8_t block[36];
    if (!readAt(fd, block, sizeof block, offset + static_cast<std::int64_t>(acquisition)))
        return std::string("read error: ") + std::strerror(errno);
    const std::uint32_t dim1 = load<std::uint32_t>(block, 16), dim2 = load<std::uint32_t>(block, 24);
    if (std::uint64_t{dim1} * dim2 > (size - acquisition - 36) / 4)
        return std::to_string(dim1) + " x " + std::to_string(dim2) + " samples" + inFrame;
    return std::nullopt;
}

std::optional<Timestamp> frameTime(const SmfSbpTrame& frame) {
    const std::chrono::year_month_day date{std::chrono::year(frame.year), std::chrono::month(frame.month),
                                           std::chrono::day(frame.day)};
    if (!date.ok() || frame.timeMs >= kMsPerDay) return std::nullopt;
    return Timestamp(std::chrono::sys_days(date)) + std::chrono::milliseconds(frame.timeMs);
}

// One walk over a recording: the summary being built and the last valid position, for the track length.
struct Walk {
    Summary& summary;
    bool keepTrack;
    std::optional<std::pair<double, double>> previous; // latitude, longitude in degrees
};

void addFrame(Walk& walk, const SmfSbpTrame& frame) {
    Summary& summary = walk.summary;
    ++summary.frames;
    summary.frameSize.add(frame.trameSize);

    if (const auto time = frameTime(frame)) {
        if (!summary.first) summary.first = time;
        summary.last = time;
        ++summary.datedFrames;
    } else {
        ++summary.invalidDates;
    }

    if (std::abs(std::int64_t{frame.latitude}) <= 90'000'000 &&
        std::abs(std::int64_t{frame.longitude}) <= 180'000'000) {
        const double lat = frame.latitude / 1e6, lon = frame.longitude / 1e6;
        summary.latitude.add(frame.latitude);
        summary.longitude.add(frame.longitude);
        if (walk.previous)
            summary.trackKm += haversineKm(walk.previous->first, walk.previous->second, lat, lon);
        walk.previous = {lat, lon};
        if (walk.keepTrack && (summary.track.empty() || summary.track.back() != std::pair{lon, lat}))
            summary.track.emplace_back(lon, lat);
    } else {
        ++summary.positionsOutOfRange;
    }

    if (std::isfinite(frame.recordingDelay))
        summary.delay.add(frame.recordingDelay);
    else
        ++summary.nonFiniteDelays;
    if (std::isfinite(frame.samplingFrequency))
        summary.frequencies.add(frame.samplingFrequency);
    else
        ++summary.nonFiniteFrequencies;
    summary.gainCounts.add(frame.nbCagGains);
    summary.sampleCounts.add(frame.sbpSample.size());
    if (frame.sbpSample.size() < kFiveBeams) ++summary.framesUnderFiveBeams;
}

} // namespace

double haversineKm(double lat1, double lon1, double lat2, double lon2) {
    constexpr double rad = std::numbers::pi / 180.0;
    const double sinLat = std::sin((lat2 - lat1) * rad / 2), sinLon = std::sin((lon2 - lon1) * rad / 2);
    const double a = sinLat * sinLat + std::cos(lat1 * rad) * std::cos(lat2 * rad) * sinLon * sinLon;
    return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(a)));
}

std::optional<Summary> summarize(const std::string& path, bool keepTrack, std::string& error) {
    // Opened without blocking, so that a FIFO named like a recording is refused instead of waited on.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        if (fd >= 0) close(fd);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
        close(fd);
        return std::nullopt;
    }
    File file(fdopen(fd, "rb"));
    if (!file) {
        error = std::strerror(errno);
        close(fd);
        return std::nullopt;
    }

    Summary summary;
    summary.path = path;
    summary.bytes = st.st_size;

    SmfSbpTrame record{};
    std::vector<std::uint8_t> frameBuffer;
    Walk walk{summary, keepTrack, std::nullopt};
    std::int64_t offset = 0;
    while (offset < summary.bytes) {
        const std::int64_t at = offset;
        std::optional<std::string> fault = frameFault(fd, at, summary.bytes);
        if (!fault) {
            const int result = readSmfTrame(file.get(), &record, SMF_TRAME_SBP, &offset, frameBuffer);
            if (result == 1)
                addFrame(walk, record);
            else
                fault = "the frame reader refused the frame (status " + std::to_string(result) + ")";
            smfRelease(&record);
        }
        if (fault) {
            summary.stop = Stop{at, *fault, summary.bytes - at};
            break;
        }
    }
    return summary;
}

std::string isoTime(Timestamp time) {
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
