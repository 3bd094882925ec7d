// sf11info: what a Sea Falcon 11 recording holds, before or after it is converted: frames, time span, track,
// recording window, and where a damaged file stops.

#include "summary.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace {

namespace fs = std::filesystem;
// Members keep the order in which they are set, so that a document reads from the file name down.
using json = nlohmann::ordered_json;

constexpr const char* kHelp = R"(Usage: sf11info [--json | --geojson] PATH...
Summarises Sea Falcon 11 sub-bottom-profiler recordings. Each PATH is a recording, or a directory whose
".sbp" files (extension in any case) are taken in name order.

For each recording: frames read, bytes, frame sizes, first and last date and time (UTC), duration and ping
interval, position bounding box, track length (great circle), delay range, sampling frequencies, gain
counts, samples per frame, and where reading stopped when it did not reach the end of the file.

  --json      print one JSON document for all recordings
  --geojson   print the track of each recording as a GeoJSON FeatureCollection (RFC 7946)
  --help, -h  print this help

Exit status: 0 every recording read to its end; 1 a recording stopped early, or a path could not be read;
2 bad usage.
)";

enum class Output { Table, Json, GeoJson };

struct Options {
    Output output = Output::Table;
    std::vector<std::string> paths;
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "sf11info: %s (see --help)\n", message.c_str());
    return 2;
}

bool hasSbpExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot != 4) return false;
    std::string extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".sbp";
}

// The recordings that `path` names: itself, or the ".sbp" files of a directory in byte-wise name order.
// Returns false with `error` set when the path cannot be listed.
bool recordingsOf(const std::string& path, std::vector<std::string>& recordings, std::string& error) {
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    if (code) {
        error = code.message();
        return false;
    }
    if (!fs::is_directory(status)) {
        recordings.push_back(path);
        return true;
    }
    std::vector<std::string> names;
    for (fs::directory_iterator it(path, code), end; !code && it != end; it.increment(code)) {
        const std::string name = it->path().filename().string();
        if (hasSbpExtension(name)) names.push_back(name);
    }
    if (code) {
        error = code.message();
        return false;
    }
    if (names.empty()) {
        error = "no .sbp recording in this directory";
        return false;
    }
    std::sort(names.begin(), names.end()); // std::string compares bytes as unsigned values
    for (const std::string& name : names)
        recordings.push_back((fs::path(path) / name).string());
    return true;
}

// The value of a float as the shortest decimal that reads back as the same float: 0.1f prints as 0.1.
double shortest(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    *end = '\0';
    return std::strtod(text, nullptr);
}

double roundTo(double value, double step) {
    return std::round(value / step) * step;
}

double durationSeconds(const Summary& s) {
    return std::chrono::duration<double>(*s.last - *s.first).count();
}

std::string fileName(const std::string& path) {
    return fs::path(path).filename().string();
}

// ---- Table
// ------------------------------------------------------------------------------------------------------

std::string printed(const char* pattern, auto... values) {
    std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, pattern, values...)), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, values...);
    return text;
}

template <class T>
std::string list(const Distinct<T>& values, const char* unit) {
    std::string text;
    for (const T value : values.values) {
        if (!text.empty()) text += ", ";
        if constexpr (std::is_floating_point_v<T>)
            text += printed("%g", shortest(value));
        else
            text += std::to_string(value);
    }
    if (values.more) text += ", ...";
    return text.empty() ? "none" : text + unit;
}

void printTable(const Summary& s) {
    const auto line = [](const char* label, const std::string& value) {
        std::printf("  %-16s %s\n", label, value.c_str());
    };
    std::printf("%s\n", s.path.c_str());
    line("bytes", std::to_string(s.bytes));
    line("frames", std::to_string(s.frames));
    if (s.frameSize.any)
        line("frame size", s.frameSize.min == s.frameSize.max
                               ? printed("%u bytes", s.frameSize.max)
                               : printed("%u to %u bytes", s.frameSize.min, s.frameSize.max));
    if (s.first) {
        line("first", isoTime(*s.first));
        line("last", isoTime(*s.last));
        line("duration", s.datedFrames > 1
                             ? printed("%.3f s, one ping every %.3f s", durationSeconds(s),
                                       durationSeconds(s) / static_cast<double>(s.datedFrames - 1))
                             : printed("%.3f s", durationSeconds(s)));
    }
    if (s.latitude.any) {
        line("latitude", printed("%.6f to %.6f", s.latitude.min / 1e6, s.latitude.max / 1e6));
        line("longitude", printed("%.6f to %.6f", s.longitude.min / 1e6, s.longitude.max / 1e6));
        line("track", printed("%.3f km", s.trackKm));
    }
    if (s.delay.any)
        line("delay",
             printed("%.4f to %.4f s", static_cast<double>(s.delay.min), static_cast<double>(s.delay.max)));
    if (s.frames > 0) {
        line("sampling", list(s.frequencies, " Hz"));
        line("gains", list(s.gainCounts, " per frame"));
        line("samples", list(s.sampleCounts, " per frame"));
    }
    const std::pair<std::uint64_t, const char*> anomalies[] = {
        {s.nonFiniteDelays, "with a delay that is not a number"},
        {s.nonFiniteFrequencies, "with a sampling frequency that is not a number"},
        {s.invalidDates, "with an impossible date or time of day"},
        {s.positionsOutOfRange, "with a position outside -90..90, -180..180"},
        {s.framesUnderFiveBeams, "with fewer than five beams of 2048 samples"},
    };
    for (const auto& [count, what] : anomalies)
        if (count > 0)
            line("warning", printed("%llu frames %s", static_cast<unsigned long long>(count), what));
    if (s.stop)
        line("stopped",
             printed("after %llu frames, at offset %lld: %s; %lld bytes left unread",
                     static_cast<unsigned long long>(s.frames), static_cast<long long>(s.stop->offset),
                     s.stop->reason.c_str(), static_cast<long long>(s.stop->bytesLeft)));
    else
        line("end", "read to the end of the file");
}

// ---- JSON
// -------------------------------------------------------------------------------------------------------

template <class T>
json jsonList(const Distinct<T>& values) {
    json list = json::array();
    for (const T value : values.values) {
        if constexpr (std::is_floating_point_v<T>)
            list.push_back(shortest(value));
        else
            list.push_back(value);
    }
    return list;
}

json toJson(const Summary& s) {
    json j;
    j["path"] = s.path;
    j["file"] = fileName(s.path);
    j["bytes"] = s.bytes;
    j["frames"] = s.frames;
    j["complete"] = s.complete();
    j["frame_size"] = s.frameSize.any ? json{{"min", s.frameSize.min}, {"max", s.frameSize.max}} : json();
    j["first_time"] = s.first ? json(isoTime(*s.first)) : json();
    j["last_time"] = s.last ? json(isoTime(*s.last)) : json();
    j["duration_s"] = s.first ? json(durationSeconds(s)) : json();
    j["ping_interval_s"] =
        s.datedFrames > 1 ? json(durationSeconds(s) / static_cast<double>(s.datedFrames - 1)) : json();
    j["bbox"] = s.latitude.any ? json{{"lat_min", s.latitude.min / 1e6},
                                      {"lat_max", s.latitude.max / 1e6},
                                      {"lon_min", s.longitude.min / 1e6},
                                      {"lon_max", s.longitude.max / 1e6}}
                               : json();
    j["track_km"] = roundTo(s.trackKm, 1e-6);
    j["delay_s"] =
        s.delay.any ? json{{"min", shortest(s.delay.min)}, {"max", shortest(s.delay.max)}} : json();
    j["sampling_frequencies_hz"] = jsonList(s.frequencies);
    j["gain_counts"] = jsonList(s.gainCounts);
    j["samples_per_frame"] = jsonList(s.sampleCounts);
    j["more_values"] = s.frequencies.more || s.gainCounts.more || s.sampleCounts.more;
    j["anomalies"] = {{"non_finite_delays", s.nonFiniteDelays},
                      {"non_finite_frequencies", s.nonFiniteFrequencies},
                      {"invalid_dates", s.invalidDates},
                      {"positions_out_of_range", s.positionsOutOfRange},
                      {"frames_under_five_beams", s.framesUnderFiveBeams}};
    j["stopped"] =
        s.stop
            ? json{{"offset", s.stop->offset}, {"reason", s.stop->reason}, {"bytes_left", s.stop->bytesLeft}}
            : json();
    return j;
}

// One Feature per recording: a LineString along the track, a Point when the ship did not move, no geometry
// when no frame had a position.
json toFeature(const Summary& s) {
    json geometry;
    if (s.track.size() >= 2) {
        json coordinates = json::array();
        for (const auto& [lon, lat] : s.track)
            coordinates.push_back({lon, lat});
        geometry = {{"type", "LineString"}, {"coordinates", std::move(coordinates)}};
    } else if (s.track.size() == 1) {
        geometry = {{"type", "Point"}, {"coordinates", {s.track[0].first, s.track[0].second}}};
    }
    return {{"type", "Feature"},
            {"geometry", std::move(geometry)},
            {"properties",
             {{"file", fileName(s.path)},
              {"first_time", s.first ? json(isoTime(*s.first)) : json()},
              {"last_time", s.last ? json(isoTime(*s.last)) : json()},
              {"frames", s.frames},
              {"complete", s.complete()}}}};
}

// One feature per line: a track of thousands of positions stays readable without a position per line.
void printFeatureCollection(const json& features) {
    std::printf("{\"type\": \"FeatureCollection\", \"features\": [");
    for (std::size_t i = 0; i < features.size(); ++i)
        std::printf("%s\n%s", i == 0 ? "" : ",", features[i].dump().c_str());
    std::printf("\n]}\n");
}

// ---- Command line
// -----------------------------------------------------------------------------------------------

// Returns the exit status when the run ends here (help or bad usage).
std::optional<int> parse(int argc, char** argv, Options& options) {
    bool outputChosen = false, endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            options.paths.emplace_back(arg);
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--json" || arg == "--geojson") {
            if (outputChosen) return usageError("choose one of --json and --geojson");
            outputChosen = true;
            options.output = arg == "--json" ? Output::Json : Output::GeoJson;
        } else {
            return usageError("unknown option '" + std::string(arg) + "'");
        }
    }
    if (options.paths.empty()) return usageError("no recording or directory given");
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (const auto status = parse(argc, argv, options)) return *status;

    int status = 0;
    bool tablePrinted = false;
    json recordings = json::array(), errors = json::array();
    const auto fail = [&](const std::string& path, const std::string& error) {
        std::fprintf(stderr, "sf11info: %s: %s\n", path.c_str(), error.c_str());
        errors.push_back({{"path", path}, {"error", error}});
        status = 1;
    };

    for (const std::string& path : options.paths) {
        std::vector<std::string> files;
        std::string error;
        if (!recordingsOf(path, files, error)) {
            fail(path, error);
            continue;
        }
        for (const std::string& file : files) {
            const auto summary = summarize(file, options.output == Output::GeoJson, error);
            if (!summary) {
                fail(file, error);
                continue;
            }
            if (!summary->complete()) status = 1;
            switch (options.output) {
            case Output::Table:
                if (tablePrinted) std::printf("\n");
                printTable(*summary);
                tablePrinted = true;
                break;
            case Output::Json:
                recordings.push_back(toJson(*summary));
                break;
            case Output::GeoJson:
                recordings.push_back(toFeature(*summary));
                break;
            }
        }
    }

    if (options.output == Output::Json)
        std::printf("%s\n", json{{"recordings", recordings}, {"errors", errors}}.dump(2).c_str());
    else if (options.output == Output::GeoJson)
        printFeatureCollection(recordings);
    if (std::fflush(stdout) != 0) {
        std::perror("sf11info: standard output");
        return 1;
    }
    return status;
}
