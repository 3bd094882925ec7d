// sf11info: what a Sea Falcon 11 recording holds, before or after it is converted: frames, time span, track,
// recording window, and where a damaged file stops; SEG-Y files (told by their content) summarised as
// surange summarises them.

#include "platform.h"
#include "segyinfo.h"
#include "sf11_version.h"
#include "summary.h"
#include "text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace {

// Members keep the order in which they are set, so that a document reads from the file name down.
using json = nlohmann::ordered_json;

// Raw string, so the quotes and line breaks print as typed. The exit statuses promised at its end
// come from several places: 2 from usageError; 1 from Run::fail, from Run::report for an
// incomplete file, from a failed Run::finish, and from the handlers in main.
constexpr const char* kHelp = R"(Usage: sf11info [--json | --geojson [--shotpoints N] | --csv] PATH...
Summarises Sea Falcon 11 sub-bottom-profiler recordings and SEG-Y files. Each PATH is a file, or a
directory whose ".sbp", ".sgy" and ".segy" files (extensions in any case) are taken in name order. A file
is read as SEG-Y when its content is SEG-Y (whatever its name), otherwise as a recording.

For each recording: frames read, bytes, frame sizes, first and last date and time (UTC), duration and ping
interval, position bounding box, track length (great circle), speed over ground (median and maximum over
stretches of 10 s, knots), gaps (pings more than 3 times the median interval apart: count and longest),
delay range, sampling frequencies, gain counts, samples per frame, bytes after the last whole frame, and
where reading stopped when it did not reach the end of the file; several recordings end with their total.
For each SEG-Y file: traces, samples per trace, sample interval, format, byte order, the ranges of tracl,
tracf, delrt, sx and sy, first and last time and position (degrees, from sx and sy with scalco and
counit), whether the file's size is a whole number of traces, and every trace header key that is not zero
in the file with its minimum and maximum.

  --json      print one JSON document for all files
  --geojson   print the track of each file as a GeoJSON FeatureCollection (RFC 7946), one LineString
              feature per file
  --shotpoints N
              with --geojson, also a Point feature every N frames (traces), with its frame and time
  --csv       print one CSV row per frame (per trace of a SEG-Y file): file, frame, time, longitude,
              latitude, delay_ms, sampling_frequency_hz
  --version   print the program's version
  --help, -h  print this help

Names that are not valid UTF-8 are written in JSON, GeoJSON and CSV with U+FFFD in place of the bytes
that are not.

Exit status: 0 every file read to its end; 1 a recording stopped early, a SEG-Y file holds a part of a
trace, a path could not be read, or the output could not be written; 2 bad usage.
)";

// One form per run. Table and Csv print while the files are read or just after each, GeoJson
// writes its track during the walk, and Json is held in memory until Run::finish.
enum class Output { Table, Json, GeoJson, Csv };

// The command line as parse leaves it: wildcards expanded, at least one path, and shotpoints above
// 0 only together with GeoJson.
struct Options {
    Output output = Output::Table;
    std::uint64_t shotpoints = 0; // every N frames a Point feature; 0 for none
    std::vector<std::string> paths;
};

// Returns 2 itself, so that parse can report and end the run in one return statement.
int usageError(const std::string& message) {
    platPrintf(stderr, "sf11info: %s (see --help)\n", smfPrintable(message).c_str());
    return 2;
}

// Whether the last extension of `name` is ".sbp", ".sgy" or ".segy", in any case of letters.
bool isListedName(const std::string& name) {
    // Recordings have their own test; what follows handles the two SEG-Y extensions.
    if (smfIsRecordingName(name)) return true;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    // The dot stays in the text compared: "Line1.SGY" gives ".sgy" and is listed, while
    // "line.sgy.bak" gives ".bak" and is not.
    std::string extension = name.substr(dot);
    // The letters pass through unsigned char because std::tolower is undefined for negative
    // values, which a plain char takes for UTF-8 bytes where char is signed.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".sgy" || extension == ".segy";
}

// The files that `path` names: itself, or the recordings and SEG-Y files of a directory in byte-wise name
// order. Listed and named through the host layer, whose paths are UTF-8 on every host.
// Returns false with `error` set when the path cannot be listed.
bool filesOf(const std::string& path, std::vector<std::string>& files, std::string& error) {
    // The identity itself is not used. The call is there to fail, with a reason, for a path that
    // cannot be reached, before the path is taken for a file or a directory.
    PlatFileId id;
    if (const PlatError missing = platPathIdentity(path, id)) {
        error = missing.reason;
        return false;
    }
    // A file named outright is taken whatever its extension; isListedName filters only what a
    // directory holds.
    if (!platIsDirectory(path)) {
        files.push_back(path);
        return true;
    }
    std::vector<std::string> names;
    if (const PlatError listing = platListDirectory(path, names)) {
        error = listing.reason;
        return false;
    }
    std::erase_if(names, [](const std::string& name) { return !isListedName(name); });
    // A directory with nothing to read counts as an error, so the caller reports it and the run
    // ends with status 1 instead of printing nothing and succeeding.
    if (names.empty()) {
        error = "no .sbp recording nor .sgy or .segy file in this directory";
        return false;
    }
    std::sort(names.begin(), names.end()); // std::string compares bytes as unsigned values
    for (const std::string& name : names)
        files.push_back(platJoinPath(path, name));
    return true;
}

// Why a file could not be opened, in the words of this program's other lines.
std::string openError(const PlatError& error) {
    // These two codes get fixed wording, and the others keep the host layer's reason. Run::file
    // puts the result behind the path, as in "sf11info: data: is a directory".
    if (error.code == EISDIR) return "is a directory";
    if (error.code == ENODEV) return "not a regular file";
    return error.reason;
}

// The value of a float as the shortest decimal that reads back as the same float: 0.1f prints as 0.1.
std::string shortestText(float value) {
    // std::to_chars writes no terminating null but returns the end of what it wrote, which bounds
    // the string. The shortest form of a float takes at most 15 characters, as in
    // "-1.17549435e-38", so 32 always suffice.
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

double shortest(float value) {
    return std::strtod(shortestText(value).c_str(), nullptr);
}

// `value` to `decimals` decimals, as the double nearest to that decimal, which JSON writes as its shortest
// text: 25.747741, not 25.747740999999998.
double rounded(double value, int decimals) {
    // Scaling up and then dividing matters: powers of ten this small are exact in a double, so the
    // quotient is the double nearest to the decimal. Multiplying by 0.000001, itself inexact,
    // could miss it by one step.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// Both times must be set, since they are dereferenced unchecked; callers first test s.first or
// that more than one frame is dated.
double durationSeconds(const Summary& s) {
    return std::chrono::duration<double>(*s.last - *s.first).count();
}

// The name of the file, made valid UTF-8: the form of every JSON, GeoJSON and CSV output.
std::string fileName(const std::string& path) {
    // Only the last component of the path is kept. CSV callers pass the result on through csvField
    // before it goes into a row.
    return validUtf8(platFileName(path));
}

// The first snprintf only measures and the second writes. The size passed is one more than the
// text's because snprintf ends with a null, which lands on the string's own terminator. Values go
// through C varargs, so they must match the pattern and cannot be std::string.
std::string printed(const char* pattern, auto... values) {
    std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, pattern, values...)), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, values...);
    return text;
}

// "2007-03-15T08:30:05Z": SEG-Y holds whole seconds.
std::string isoSeconds(std::chrono::sys_seconds time) {
    // Drops the milliseconds: the 19 characters up to the seconds stay, the four of ".000" go, and
    // the Z behind them closes up.
    return isoTime(Timestamp(time)).erase(19, 4);
}

// A JSON document or value as text; names are already valid UTF-8, and any other invalid byte is replaced
// rather than thrown on.
std::string dumped(const json& value, int indent = -1) {
    // An indent of -1 puts everything on one line, as the GeoJSON properties need; Run::finish
    // passes 2 for the readable document.
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

// ---- Table
// ------------------------------------------------------------------------------------------------------

void tableLine(const char* label, const std::string& value) {
    // Two spaces, a label padded to 16 and one space put the values at column 19; the heading in
    // printKeys is spaced by hand to match it.
    platPrintf(stdout, "  %-16s %s\n", label, value.c_str());
}

// The unit follows the whole list once: the gain counts 2 and 4 give "2, 4 per frame", or "2, 4,
// ... per frame" when the summary saw more values than it kept. An empty list gives "none" without
// a unit.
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

// A range with equal ends prints as one value: 2048 and 2048 give "2048", 5 and 9 give "5 to 9".
// The unit is added once, behind either form.
template <class T>
std::string rangeText(const Range<T>& range, const char* unit = "") {
    if (!range.any) return "none";
    const std::string min = std::to_string(range.min), max = std::to_string(range.max);
    return (range.min == range.max ? min : min + " to " + max) + unit;
}

// Lines whose data is absent are left out here, whereas toJson writes null for them. Run::report
// picks between this and the SEG-Y overload by the type of the summary.
void printTable(const Summary& s) {
    const auto line = tableLine;
    platPrintf(stdout, "%s\n", smfPrintable(s.path).c_str());
    line("bytes", std::to_string(s.bytes));
    line("frames", std::to_string(s.frames));
    if (s.frameSize.any) line("frame size", rangeText(s.frameSize, " bytes"));
    if (s.first) {
        line("first", isoTime(*s.first));
        line("last", isoTime(*s.last));
        // N dated frames have N - 1 intervals between them: 101 frames over 100 s make one ping
        // every 1.000 s. With a single dated frame the division would be by zero, so only the
        // duration is printed.
        line("duration", s.datedFrames > 1
                             ? printed("%.3f s, one ping every %.3f s", durationSeconds(s),
                                       durationSeconds(s) / static_cast<double>(s.datedFrames - 1))
                             : printed("%.3f s", durationSeconds(s)));
    }
    // The latitude range answers for both coordinates and for the track, so the longitude range
    // has to be filled whenever this one is.
    if (s.latitude.any) {
        line("latitude", microDegrees(s.latitude.min) + " to " + microDegrees(s.latitude.max));
        line("longitude", microDegrees(s.longitude.min) + " to " + microDegrees(s.longitude.max));
        line("track", printed("%.3f km", s.trackKm));
    }
    // Only the median is tested before both values are dereferenced: the two speeds must be set
    // together.
    if (s.motion.medianKnots)
        line("speed", printed("median %.1f kn, max %.1f kn", *s.motion.medianKnots, *s.motion.maxKnots));
    // Gaps are measured against the median interval. Without one the line is left out, because
    // "none" would claim a check that was not made.
    if (s.motion.medianIntervalS)
        line("gaps", s.motion.gaps == 0
                         ? std::string("none")
                         : printed("%llu, the longest %.3f s", static_cast<unsigned long long>(s.motion.gaps),
                                   s.motion.longestGapS));
    if (s.delay.any)
        line("delay",
             printed("%.4f to %.4f s", static_cast<double>(s.delay.min), static_cast<double>(s.delay.max)));
    if (s.frames > 0) {
        line("sampling", list(s.frequencies, " Hz"));
        line("gains", list(s.gainCounts, " per frame"));
        line("samples", list(s.sampleCounts, " per frame"));
    }
    // Each count is paired with the end of its sentence. Counts of 0 print nothing, so a recording
    // with none of these anomalies shows no warning line; another anomaly needs one more row here
    // and a field in toJson.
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
    // An early stop and trailing bytes are told apart: the first names the offset and the reason,
    // while the second appears only when reading reached the end and too few bytes for a frame
    // were left.
    if (s.stop) {
        line("stopped",
             printed("after %llu frames, at offset %lld: %s; %lld bytes left unread",
                     static_cast<unsigned long long>(s.frames), static_cast<long long>(s.stop->offset),
                     s.stop->reason.c_str(), static_cast<long long>(s.stop->bytesLeft)));
    } else {
        line("end", "read to the end of the file");
        if (s.trailingBytes > 0)
            line("trailing bytes", printed("%lld after the last whole frame, too few for a frame",
                                           static_cast<long long>(s.trailingBytes)));
    }
}

// "-4.600000 48.300000 (longitude latitude)"
std::string positionText(const LonLat& p) {
    return printed("%.6f %.6f (longitude latitude)", p.lon, p.lat);
}

// A key's value as surange shows it: whole numbers as such, the floats of bytes 181-204 shortest.
std::string keyText(double value) {
    // Keys of every type arrive as doubles. Below 1e15 a whole number is exact in a double and
    // prints in full; anything else is narrowed back to the float it came from, so that 0.1f shows
    // as 0.1. A NaN fails the comparison with its own truncation and takes the second way.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) return printed("%.0f", value);
    return shortestText(static_cast<float>(value));
}

// Every trace header key that is not zero in the file, with its smallest and largest value.
void printKeys(const SegySummary& s) {
    // Set by the first key that is printed, so that the heading appears once, and not at all when
    // every key is zero.
    bool any = false;
    for (const SegyKeyRange& key : s.keys) {
        if (!key.nonZero) continue;
        if (!any) platPrintf(stdout, "  header keys      keys with a value other than 0, min to max\n");
        any = true;
        // Compared as text, so a key whose two ends print alike shows a single value.
        const std::string min = keyText(key.values.min), max = keyText(key.values.max);
        platPrintf(stdout, "    %-14s %s\n", key.name, (min == max ? min : min + " to " + max).c_str());
    }
}

// The lines up to the textual header describe the file as a whole and are printed even when it
// holds no trace; the ranges, times and positions need at least one.
void printTable(const SegySummary& s) {
    const auto line = tableLine;
    platPrintf(stdout, "%s\n", smfPrintable(s.path).c_str());
    line("kind", "SEG-Y");
    line("bytes", std::to_string(s.bytes));
    line("traces", std::to_string(s.traces));
    line("ns", std::to_string(s.ns) + " samples per trace");
    line("dt", std::to_string(s.dt) + " us");
    line("format", printed("%d, %s, %u bytes per sample", s.format, segyFormatName(s.format), s.sampleBytes));
    line("byte order", s.bigEndian ? "big-endian" : "little-endian");
    line("textual header", s.ebcdic ? "EBCDIC" : "ASCII");
    if (s.traces > 0) {
        line("tracl", rangeText(s.tracl));
        line("tracf", rangeText(s.tracf));
        line("delrt", rangeText(s.delrt, " ms"));
        line("sx", rangeText(s.sx));
        line("sy", rangeText(s.sy));
        // Shown only when some trace header disagrees with the count used for the file: with ns
        // 2048, a range of 2048 to 2048 prints nothing and 0 to 2048 prints the line.
        if (s.traceNs.min != s.ns || s.traceNs.max != s.ns) line("trace ns", rangeText(s.traceNs));
        // The times belong to the first and last traces, not to the earliest and latest, so each
        // can be missing without the other; the positions below are tested one by one as well.
        line("first", s.first ? isoSeconds(*s.first) : "no valid date");
        line("last", s.last ? isoSeconds(*s.last) : "no valid date");
        line("first position", s.firstPosition ? positionText(*s.firstPosition) : "none in degrees");
        line("last position", s.lastPosition ? positionText(*s.lastPosition) : "none in degrees");
    }
    // The read error goes first because the byte count alone does not reveal it:
    // SegySummary::wholeTraces asks for both no extra bytes and no error.
    if (s.readError)
        line("stopped", printed("after %llu traces: %s", static_cast<unsigned long long>(s.traces),
                                s.readError->c_str()));
    else if (s.extraBytes == 0)
        line("size", "whole traces");
    else
        line("size", printed("%lld bytes after the last whole trace", static_cast<long long>(s.extraBytes)));
    printKeys(s);
}

// ---- JSON
// -------------------------------------------------------------------------------------------------------

template <class T>
json jsonList(const Distinct<T>& values) {
    // Starts as an explicit array, so that an empty list is written as [] and not as null.
    json array = json::array();
    for (const T value : values.values) {
        if constexpr (std::is_floating_point_v<T>)
            array.push_back(shortest(value));
        else
            array.push_back(value);
    }
    return array;
}

template <class T>
json jsonRange(const Range<T>& range) {
    // A default-constructed json is null, which tells "no value was seen" apart from a range of 0
    // to 0.
    return range.any ? json{{"min", range.min}, {"max", range.max}} : json();
}

// Every key is set for every recording, with null where the value is absent, so that readers can
// rely on the same set of names. The order of the assignments is the order in the output.
json toJson(const Summary& s) {
    json j;
    j["path"] = validUtf8(s.path);
    j["file"] = fileName(s.path);
    j["bytes"] = s.bytes;
    j["frames"] = s.frames;
    j["complete"] = s.complete();
    j["trailing_bytes"] = s.trailingBytes;
    j["frame_size"] = jsonRange(s.frameSize);
    j["first_time"] = s.first ? json(isoTime(*s.first)) : json();
    j["last_time"] = s.last ? json(isoTime(*s.last)) : json();
    j["duration_s"] = s.first ? json(durationSeconds(s)) : json();
    // Same N - 1 intervals as in the table, and null below two dated frames, where there is
    // nothing to divide by.
    j["ping_interval_s"] = s.datedFrames > 1
                               ? json(rounded(durationSeconds(s) / static_cast<double>(s.datedFrames - 1), 9))
                               : json();
    // The ranges hold millionths of a degree: 48654321 becomes 48.654321.
    j["bbox"] = s.latitude.any ? json{{"lat_min", s.latitude.min / 1e6},
                                      {"lat_max", s.latitude.max / 1e6},
                                      {"lon_min", s.longitude.min / 1e6},
                                      {"lon_max", s.longitude.max / 1e6}}
                               : json();
    j["track_km"] = rounded(s.trackKm, 6);
    j["speed_knots"] = s.motion.medianKnots ? json{{"median", rounded(*s.motion.medianKnots, 3)},
                                                   {"max", rounded(*s.motion.maxKnots, 3)}}
                                            : json();
    j["gaps"] = s.motion.medianIntervalS
                    ? json{{"count", s.motion.gaps}, {"longest_s", rounded(s.motion.longestGapS, 3)}}
                    : json();
    j["delay_s"] =
        s.delay.any ? json{{"min", shortest(s.delay.min)}, {"max", shortest(s.delay.max)}} : json();
    j["sampling_frequencies_hz"] = jsonList(s.frequencies);
    j["gain_counts"] = jsonList(s.gainCounts);
    j["samples_per_frame"] = jsonList(s.sampleCounts);
    // One flag for the three lists above: true when at least one of them is cut short.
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

// A key's value: a whole number as an integer, a float of bytes 181-204 as its shortest text.
json keyJson(double value) {
    // The limit of 1e15 also keeps the conversion within the range of a 64-bit integer. Infinities
    // and NaN go the other way, and the JSON library writes those as null.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) return static_cast<std::int64_t>(value);
    return shortest(static_cast<float>(value));
}

// Degrees to seven decimals: a thousandth of a second of arc is 2.8e-7 degree.
json jsonPosition(const std::optional<LonLat>& p) {
    return p ? json{{"lon", rounded(p->lon, 7)}, {"lat", rounded(p->lat, 7)}} : json();
}

// Like the recording's document, it sets each key whatever the file holds, with null for absent
// times, positions, ranges and read error.
json toJson(const SegySummary& s) {
    json j;
    j["path"] = validUtf8(s.path);
    j["file"] = fileName(s.path);
    j["bytes"] = s.bytes;
    j["traces"] = s.traces;
    j["ns"] = s.ns;
    j["dt_us"] = s.dt;
    j["format"] = s.format;
    j["format_name"] = segyFormatName(s.format);
    j["byte_order"] = s.bigEndian ? "big" : "little";
    j["textual_header"] = s.ebcdic ? "EBCDIC" : "ASCII";
    j["whole_traces"] = s.wholeTraces();
    j["bytes_after_last_trace"] = s.extraBytes;
    j["tracl"] = jsonRange(s.tracl);
    j["tracf"] = jsonRange(s.tracf);
    j["delrt_ms"] = jsonRange(s.delrt);
    j["sx"] = jsonRange(s.sx);
    j["sy"] = jsonRange(s.sy);
    j["trace_ns"] = jsonRange(s.traceNs);
    j["trace_dt_us"] = jsonRange(s.traceDt);
    j["first_time"] = s.first ? json(isoSeconds(*s.first)) : json();
    j["last_time"] = s.last ? json(isoSeconds(*s.last)) : json();
    j["first_position"] = jsonPosition(s.firstPosition);
    j["last_position"] = jsonPosition(s.lastPosition);
    j["track_km"] = rounded(s.trackKm, 6);
    j["read_error"] = s.readError ? json(*s.readError) : json();
    // An object from the start, so that a file without a non-zero key gives {} and not null. The
    // keys then keep the header order of s.keys.
    json keys = json::object();
    for (const SegyKeyRange& key : s.keys)
        if (key.nonZero)
            keys[key.name] = {{"min", keyJson(key.values.min)}, {"max", keyJson(key.values.max)}};
    j["keys"] = keys;
    return j;
}

// ---- GeoJSON, written as the walk goes: a track of millions of positions is never held in memory
// -------------------

class TrackWriter {
  public:
    // Starts the collection.
    TrackWriter() { platPrint(stdout, "{\"type\": \"FeatureCollection\", \"features\": ["); }
    // Closes the features array and the document. The destructor writes, so the moment of
    // destruction matters: Run::finish resets the writer before it flushes standard output.
    ~TrackWriter() { platPrint(stdout, "\n]}\n"); }
    // A copy would write the closing brackets a second time when it is destroyed.
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;

    // One feature per file, a position per line of the document's text.
    void beginFeature() {
        // The comma goes before each feature but the first, since the number of features is not
        // known ahead. The geometry is left open here for add or endFeature to fill.
        platPrintf(stdout, "%s\n{\"type\": \"Feature\", \"geometry\": ", features_++ == 0 ? "" : ",");
        points_ = 0;
    }

    // A position of the track, longitude and latitude as decimal text; a repeat of the last one is dropped.
    void add(const std::string& lon, const std::string& lat) {
        // Compared as decimal text, so two positions that round to the same digits count as one.
        // Only the last position is remembered: a track that comes back to an earlier place keeps
        // it.
        if (points_ > 0 && lon == lastLon_ && lat == lastLat_) return;
        // The first position opens the LineString and its coordinate array, and later ones only
        // append. Until then nothing is open, which is why endFeature can still write null.
        platPrintf(stdout,
                   points_ == 0 ? "{\"type\": \"LineString\", \"coordinates\": [[%s, %s]" : ", [%s, %s]",
                   lon.c_str(), lat.c_str());
        lastLon_ = lon;
        lastLat_ = lat;
        ++points_;
    }

    // Ends the geometry (a ship that did not move gives its position twice, so that every feature is a
    // LineString; no position at all gives a null geometry) and writes the feature's attributes.
    void endFeature(const json& properties) {
        // The three cases complete what add left open. After one position the text ends in
        // "[[-4.1, 48.6]", and ", [-4.1, 48.6]]}" repeats it, because RFC 7946 asks for two or
        // more positions in a LineString.
        if (points_ == 0)
            platPrint(stdout, "null");
        else if (points_ == 1)
            platPrintf(stdout, ", [%s, %s]]}", lastLon_.c_str(), lastLat_.c_str());
        else
            platPrint(stdout, "]}");
        platPrintf(stdout, ", \"properties\": %s}", dumped(properties).c_str());
    }

    // A Point feature at a position given as decimal text.
    void point(const std::string& lon, const std::string& lat, const json& properties) {
        // The leading comma is unconditional: points are written behind a finished track feature,
        // so they are never first in the array. Calling this between beginFeature and endFeature
        // would break the document.
        platPrintf(
            stdout,
            ",\n{\"type\": \"Feature\", \"geometry\": {\"type\": \"Point\", \"coordinates\": [%s, %s]}, "
            "\"properties\": %s}",
            lon.c_str(), lat.c_str(), dumped(properties).c_str());
    }

  private:
    // Counts track features only, to place the comma; points_ below counts the positions kept in
    // the current feature and restarts with each.
    std::size_t features_ = 0;
    std::uint64_t points_ = 0;
    std::string lastLon_, lastLat_;
};

// Six decimals are about 0.11 m of latitude; traces closer together than that can give equal text,
// which TrackWriter::add drops.
std::string degreesText(double value) {
    return printed("%.6f", value);
}

// ---- CSV, one row per frame or trace
// ---------------------------------------------------------------------------------------

constexpr const char* kCsvHeader = "file,frame,time,longitude,latitude,delay_ms,sampling_frequency_hz\n";

// Expects the file name already quoted for CSV. A missing time, position, delay or frequency
// leaves its field empty, so that each row has seven.
void csvFrame(const std::string& file, const SmfSbpView& f) {
    const auto time = frameTime(f);
    const bool placed = positionInRange(f);
    // The strings behind the c_str() calls are temporaries that live until the end of the whole
    // call, so the pointers hold while the row is printed. Splitting them off into pointer
    // variables would leave those dangling. The delay goes from seconds to milliseconds: 0.1 gives
    // 100.000.
    platPrintf(stdout, "%s,%d,%s,%s,%s,%s,%s\n", file.c_str(), f.trameNumber,
               time ? isoTime(*time).c_str() : "", placed ? microDegrees(f.longitude).c_str() : "",
               placed ? microDegrees(f.latitude).c_str() : "",
               std::isfinite(f.recordingDelay) ? printed("%.3f", f.recordingDelay * 1000.0).c_str() : "",
               std::isfinite(f.samplingFrequency) ? shortestText(f.samplingFrequency).c_str() : "");
}

void csvTrace(const std::string& file, const SegyTraceFields& t) {
    const auto time = traceTime(t);
    const auto position = traceLonLat(t);
    // The frame column takes tracf, and delrt is in milliseconds already. The frequency comes from
    // the interval in microseconds: a dt of 417 gives 1e6 / 417, printed as 2398.08. A dt of 0
    // leaves the field empty, which also avoids dividing by zero.
    platPrintf(stdout, "%s,%d,%s,%s,%s,%d,%s\n", file.c_str(), t.tracf, time ? isoSeconds(*time).c_str() : "",
               position ? degreesText(position->lon).c_str() : "",
               position ? degreesText(position->lat).c_str() : "", t.delrt,
               t.dt > 0 ? printed("%.6g", 1e6 / t.dt).c_str() : "");
}

// ---- Command line
// -----------------------------------------------------------------------------------------------

bool parsePositive(std::string_view text, std::uint64_t& value) {
    // std::from_chars stops at the first character that is no digit, so the end is checked too:
    // "12x" is refused, as are "", "-5", "+5", "0" and a number beyond 64 bits.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value > 0;
}

// Returns the exit status when the run ends here (help, version or bad usage).
std::optional<int> parse(int argc, char** argv, Options& options) {
    bool outputChosen = false, endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" and an empty argument count as paths, and so does everything behind "--",
        // which lets a file name start with a dash.
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            options.paths.emplace_back(arg);
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "--help" || arg == "-h") {
            // Ends the run on the spot, so arguments behind --help are not checked.
            platPrint(stdout, kHelp);
            return 0;
        } else if (arg == "--version") {
            platPrintf(stdout, "sf11info %s\n", SF11_VERSION);
            return 0;
        } else if (arg == "--shotpoints") {
            // The test for a following argument comes first and keeps argv[++i] within bounds; the
            // increment also makes the loop skip the number.
            if (i + 1 == argc || !parsePositive(argv[++i], options.shotpoints))
                return usageError("--shotpoints takes a number of frames above 0");
        } else if (arg == "--json" || arg == "--geojson" || arg == "--csv") {
            // Naming the same form twice is refused as well, as in "--json --json".
            if (outputChosen) return usageError("choose one of --json, --geojson and --csv");
            outputChosen = true;
            options.output = arg == "--json" ? Output::Json : arg == "--csv" ? Output::Csv : Output::GeoJson;
        } else {
            return usageError("unknown option '" + std::string(arg) + "'");
        }
    }
    // cmd.exe leaves "*" and "?" to the program.
    options.paths = platExpandWildcards(options.paths);
    if (options.paths.empty()) return usageError("no recording or directory given");
    // Checked after the loop, so that --shotpoints may stand before or after --geojson.
    if (options.shotpoints > 0 && options.output != Output::GeoJson)
        return usageError("--shotpoints goes with --geojson");
    return std::nullopt;
}

// The recordings of a run taken together: a cruise.
struct Totals {
    // Only recordings enter the totals; SEG-Y files do not. A recording counts as damaged when its
    // summary is not complete.
    std::uint64_t recordings = 0, frames = 0, damaged = 0;
    std::optional<Timestamp> first, last;
    double trackKm = 0;
    Range<std::int32_t> latitude, longitude;

    void add(const Summary& s) {
        ++recordings;
        frames += s.frames;
        damaged += s.complete() ? 0 : 1;
        // The files come in command-line or name order, which need not be their order in time, so
        // the earliest start and the latest end are searched for. The first dated recording sets
        // both.
        if (s.first && (!first || *s.first < *first)) first = s.first;
        if (s.last && (!last || *s.last > *last)) last = s.last;
        // A sum of the separate tracks: the way from the end of one recording to the start of the
        // next is not in it.
        trackKm += s.trackKm;
        // The two ends of a recording's range are enough to widen the total. Recordings without a
        // position are passed over, so they cannot pull the box towards 0, 0.
        if (s.latitude.any) {
            for (const std::int32_t v : {s.latitude.min, s.latitude.max})
                latitude.add(v);
            for (const std::int32_t v : {s.longitude.min, s.longitude.max})
                longitude.add(v);
        }
    }

    // Needs both times set; callers test first. Pauses between recordings are included: 08:00 to
    // 09:00 and 10:00 to 11:00 make three hours, not two.
    double durationSeconds() const { return std::chrono::duration<double>(*last - *first).count(); }
};

// Called only when the run read more than one recording, since the total of a single one would
// repeat its table.
void printTotals(const Totals& t) {
    const auto line = tableLine;
    platPrintf(stdout, "\ntotal\n");
    line("recordings", std::to_string(t.recordings));
    line("frames", std::to_string(t.frames));
    line("damaged", std::to_string(t.damaged));
    if (t.first) {
        line("first", isoTime(*t.first));
        line("last", isoTime(*t.last));
        line("duration", printed("%.3f s", t.durationSeconds()));
    }
    if (t.latitude.any) {
        line("latitude", microDegrees(t.latitude.min) + " to " + microDegrees(t.latitude.max));
        line("longitude", microDegrees(t.longitude.min) + " to " + microDegrees(t.longitude.max));
    }
    line("track", printed("%.3f km", t.trackKm));
}

// Each inner pair starts with a string, which makes the JSON library build an object from the list
// and not an array. Unlike the table's total, this is written even for one recording or none.
json toJson(const Totals& t) {
    return {{"recordings", t.recordings},
            {"frames", t.frames},
            {"damaged", t.damaged},
            {"first_time", t.first ? json(isoTime(*t.first)) : json()},
            {"last_time", t.last ? json(isoTime(*t.last)) : json()},
            {"duration_s", t.first ? json(t.durationSeconds()) : json()},
            {"track_km", rounded(t.trackKm, 6)},
            {"bbox", t.latitude.any ? json{{"lat_min", t.latitude.min / 1e6},
                                           {"lat_max", t.latitude.max / 1e6},
                                           {"lon_min", t.longitude.min / 1e6},
                                           {"lon_max", t.longitude.max / 1e6}}
                                    : json()}};
}

// One run over every file of the command line, in the chosen output.
class Run {
  public:
    // Construction already prints the start of a GeoJSON or CSV output, so a Run must not exist
    // before the command line is accepted; help and usage errors would otherwise be mixed with it.
    Run(Output output, std::uint64_t shotpoints) : output_(output), shotpoints_(shotpoints) {
        if (output_ == Output::GeoJson) track_.emplace();
        if (output_ == Output::Csv) platPrint(stdout, kCsvHeader);
    }

    // 0 until a file fails or proves incomplete, then 1; nothing sets it back.
    int status() const { return status_; }

    // The message goes to standard error in every form of output, which keeps standard output well
    // formed; errors_ reaches the user only through the JSON document. The run goes on with the
    // next file.
    void fail(const std::string& path, const std::string& error) {
        platPrintf(stderr, "sf11info: %s: %s\n", smfPrintable(path).c_str(), smfPrintable(error).c_str());
        errors_.push_back({{"path", validUtf8(path)}, {"error", error}});
        status_ = 1;
    }

    void file(const std::string& path) {
        PlatFile file;
        if (const PlatError error = platOpenRead(path, file)) return fail(path, openError(error));
        // A recording's first frame could hold bytes that look like SEG-Y headers; a SEG-Y file's textual
        // header never reads as a frame whose counts fit.
        if (isSegy(file) && !startsWithFrame(file))
            segy(file, path);
        else
            recording(file, path);
    }

    // Ends the output; false when standard output could not take it.
    bool finish() {
        // The JSON document exists only now, from the pieces gathered on the way, so nothing of it
        // is printed if the run breaks off earlier.
        if (output_ == Output::Json)
            platPrintf(stdout, "%s\n",
                       dumped(json{{"recordings", recordings_},
                                   {"total", toJson(totals_)},
                                   {"segy", segy_},
                                   {"errors", errors_}},
                              2)
                           .c_str());
        if (output_ == Output::Table && totals_.recordings > 1) printTotals(totals_);
        // Must come before the flush: destroying the writer prints the closing brackets, and a
        // failure to write them has to be caught by the line below. Without a GeoJSON output it
        // does nothing.
        track_.reset();
        // Both tests are needed: fflush reports what fails while the rest of the buffer is
        // written, and ferror remembers a failure from an earlier print.
        return std::fflush(stdout) == 0 && !std::ferror(stdout);
    }

  private:
    void recording(const PlatFile& file, const std::string& path) {
        // The name is prepared once here, not for each of the many rows of a CSV output.
        const std::string name = fileName(path), csvName = csvField(name);
        FrameSink sink;
        if (output_ == Output::Csv) {
            sink = [&](const SmfSbpView& f) { csvFrame(csvName, f); };
        } else if (output_ == Output::GeoJson) {
            // The feature has to be open before summarize runs, because the sink writes positions
            // during that walk; report ends it afterwards with attributes known only then. For
            // Table and Json the sink stays empty.
            track_->beginFeature();
            sink = [&](const SmfSbpView& f) {
                if (positionInRange(f)) track_->add(microDegrees(f.longitude), microDegrees(f.latitude));
            };
        }
        const Summary s = summarize(file, path, sink);
        totals_.add(s);
        // The braced list is the attribute set of the GeoJSON feature. It is built for every form
        // of output, but report uses it only for that one.
        report(s, s.complete(), recordings_,
               {{"file", name},
                {"kind", "sbp"},
                {"first_time", s.first ? json(isoTime(*s.first)) : json()},
                {"last_time", s.last ? json(isoTime(*s.last)) : json()},
                {"duration_s", s.first ? json(durationSeconds(s)) : json()},
                {"frames", s.frames},
                {"first_frame", s.frames > 0 ? json(s.firstFrame) : json()},
                {"last_frame", s.frames > 0 ? json(s.lastFrame) : json()},
                {"length_km", rounded(s.trackKm, 6)},
                {"complete", s.complete()}});
        // The file is walked a second time because Point features cannot be written while the
        // LineString is open, and keeping them would cost memory that grows with the recording.
        if (track_ && shotpoints_ > 0) {
            std::uint64_t i = 0;
            summarize(file, path, [&](const SmfSbpView& f) {
                const auto time = frameTime(f);
                // The counter advances for every frame, placed or not: with N = 100, frames 0,
                // 100, 200 are candidates. One without a usable position gives no point, and no
                // neighbour takes its place.
                if (i++ % shotpoints_ == 0 && positionInRange(f))
                    track_->point(microDegrees(f.longitude), microDegrees(f.latitude),
                                  shotpoint(name, f.trameNumber, time ? json(isoTime(*time)) : json()));
            });
        }
    }

    // Shared by recordings and SEG-Y files, so that the points of both carry the same attributes.
    static json shotpoint(const std::string& name, std::int32_t frame, const json& time) {
        return {{"file", name}, {"kind", "shotpoint"}, {"frame", frame}, {"time", time}};
    }

    // Follows the same steps as recording, with traces for frames, but leaves totals_ alone; its
    // documents go to segy_.
    void segy(const PlatFile& file, const std::string& path) {
        const std::string name = fileName(path), csvName = csvField(name);
        TraceSink sink;
        if (output_ == Output::Csv) {
            sink = [&](const SegyTraceFields& t) { csvTrace(csvName, t); };
        } else if (output_ == Output::GeoJson) {
            track_->beginFeature();
            sink = [&](const SegyTraceFields& t) {
                if (const auto p = traceLonLat(t)) track_->add(degreesText(p->lon), degreesText(p->lat));
            };
        }
        const SegySummary s = summarizeSegy(file, path, sink);
        // Either end can lack a valid date on its own, so the duration needs both; s.first alone
        // would not do here.
        const bool timed = s.first && s.last;
        report(s, s.wholeTraces(), segy_,
               {{"file", name},
                {"kind", "segy"},
                {"segy", name},
                {"first_time", s.first ? json(isoSeconds(*s.first)) : json()},
                {"last_time", s.last ? json(isoSeconds(*s.last)) : json()},
                {"duration_s", timed ? json(static_cast<double>((*s.last - *s.first).count())) : json()},
                {"traces", s.traces},
                {"first_frame", s.traces > 0 ? json(s.firstTracf) : json()},
                {"last_frame", s.traces > 0 ? json(s.lastTracf) : json()},
                {"length_km", rounded(s.trackKm, 6)},
                {"complete", s.wholeTraces()}});
        if (track_ && shotpoints_ > 0) {
            // A second walk for the same reason as in recording. The trace's own index replaces a
            // counter, so every Nth trace of the file is a candidate, starting with the first.
            summarizeSegy(file, path, [&](const SegyTraceFields& t) {
                const auto p = traceLonLat(t);
                const auto time = traceTime(t);
                if (t.index % shotpoints_ == 0 && p)
                    track_->point(degreesText(p->lon), degreesText(p->lat),
                                  shotpoint(name, t.tracf, time ? json(isoSeconds(*time)) : json()));
            });
        }
    }

    // A file's part of the output once it is read: its table, its JSON document among `documents`, or the
    // attributes that end its track's feature.
    template <class S>
    void report(const S& s, bool complete, json& documents, const json& properties) {
        // An incomplete file still gets its table, document or feature below; only the exit status
        // changes.
        if (!complete) status_ = 1;
        switch (output_) {
        case Output::Table:
            // A blank line between tables, none before the first.
            if (tables_++ > 0) platPrintf(stdout, "\n");
            printTable(s);
            break;
        case Output::Json:
            documents.push_back(toJson(s));
            break;
        case Output::GeoJson:
            // Relies on the beginFeature call that recording and segy make before their walk.
            track_->endFeature(properties);
            break;
        case Output::Csv:
            // The rows were already printed by the sink during the walk.
            break;
        }
    }

    Output output_;
    std::uint64_t shotpoints_;
    Totals totals_;
    int status_ = 0;
    std::size_t tables_ = 0;
    // Arrays from the start, so that a run without SEG-Y files or errors writes [] for them and
    // not null.
    json recordings_ = json::array(), segy_ = json::array(), errors_ = json::array();
    // Holds a writer only for GeoJSON output, so testing it also tests the form of output. In the
    // other forms it must stay empty, because the writer prints as soon as it is made.
    std::optional<TrackWriter> track_;
};

int run(int argc, char** argv) {
    Options options;
    // parse returns a status only when the run ends there; otherwise the options are complete and
    // Run may start its output.
    if (const auto status = parse(argc, argv, options)) return *status;

    Run run(options.output, options.shotpoints);
    for (const std::string& path : options.paths) {
        std::vector<std::string> files;
        std::string error;
        if (!filesOf(path, files, error)) {
            // A path that cannot be listed costs only itself: the status becomes 1 and the
            // remaining paths are still read.
            run.fail(path, error);
            continue;
        }
        for (const std::string& file : files) {
            run.file(file);
            if (std::ferror(stdout)) break; // nothing more can be written
        }
    }
    // Output that could not be written gives status 1 even when every file was read to its end.
    if (!run.finish()) {
        platPrintf(stderr, "sf11info: cannot write to standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return run.status();
}

} // namespace

int main(int argc, char** argv) {
    try {
        // A statement of its own, because platArguments may change argc: nested in the call to
        // run, it could be evaluated after the old argc had been read.
        char** const arguments = platArguments(argc, argv); // may change argc on Windows
        return run(argc, arguments);
    } catch (const std::bad_alloc&) {
        platPrint(stderr, "sf11info: out of memory\n");
    } catch (const std::exception& error) {
        platPrintf(stderr, "sf11info: %s\n", error.what());
    } catch (...) {
        platPrint(stderr, "sf11info: unexpected failure\n");
    }
    // Reached only from the handlers above; a run without an exception returns its own status.
    return 1;
}
