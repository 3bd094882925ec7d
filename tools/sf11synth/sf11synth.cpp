// sf11synth: writes synthetic Sea Falcon 11 recordings (sub-bottom-profiler, imagery or bathymetry frames),
// whole or damaged, for the tests, the demo and the benchmarks.
//
// The output is a pure function of the command line: every pseudo-random byte and sample comes from the seed
// through splitmix64, never from the standard library's distributions, whose output changes between library
// versions. The frames are laid out here on their own, without the project's reader, so that each checks the
// other.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sf11_version.h"

// Fields and samples are copied into the frames as they stand in memory.
static_assert(std::endian::native == std::endian::little);

namespace {

using namespace std::chrono_literals;

// Printed with fputs, so the text is not a format string. The defaults quoted here are typed by
// hand and repeat the initial values in Options and the argDefault column of kDamageKinds' logic;
// a change on one side needs the same change on the other.
constexpr const char* kHelp = R"(Usage: sf11synth [options] OUTPUT
Writes one synthetic Sea Falcon 11 recording to OUTPUT (overwritten).

  --kind sbp|ima|bat         frame kind (default sbp)
  --frames N                 number of frames, 0 for an empty file (default 100)
  --seed N                   seed of every pseudo-random byte and sample (default 1)
  --extra-bytes N            unread 0xEE bytes at the end of every frame, within trameSize (default 0)

Sub-bottom-profiler frames:
  --date YYYY-MM-DD          date of the first frame (default 2007-03-15)
  --time HH:MM:SS.mmm        time of day of the first frame (default 08:30:05.123)
  --ping-ms N                milliseconds between frames (default 500)
  --no-rollover              timeMs counts on past midnight and the date stays
  --trame-number N           trameNumber of the first frame, +1 per frame (default 1)
  --lat DEG --lon DEG        start position in degrees (default 48.30 -4.60)
  --lat-udeg N --lon-udeg N  start position exactly, in millionths of a degree
  --heading DEG              course, degrees clockwise from north (default 270)
  --speed KNOTS              speed over ground, 0 for none (default 5)
  --delay S                  recording delay of the first frame, 0 to 1 (default 0.100)
  --delay-drift S            largest change of the delay per frame, a random walk kept
                             within 0 to 1 (default 0.0005; 0: constant)
  --delays A,B,...           delays cycled over the frames (replaces the walk)
  --frequency HZ             sampling frequency (default 2400)
  --frequencies A,B,...      sampling frequencies cycled over the frames
  --gains N                  nbCagGains (default 8)
  --dim1 N --dim2 N          sampleDim1 and sampleDim2 (default 2048 5)
  --seafloor S               two-way time of the seafloor echo (default 0.180)
  --seafloor-slope S         change of the seafloor time per frame (default 0)
  --survey                   a survey profile instead of flat echoes: the seafloor slopes by
                             --seafloor-slope per frame and undulates, layers below it dip and
                             pinch out, the delay steps by --delay-step to keep the seafloor in
                             the window, noise grows with time and a few pings are noisy
  --delay-step S             the survey's delay step (default 0.050)

Imagery and bathymetry frames:
  --gain-dims A,B            imagery gainDim1,gainDim2 (default 2,3)
  --pixels P                 imagery pixel records per frame (default 64)
  --soundings K              bathymetry sounding records per frame (default 32)

Damage:
  --damage KIND              damage the recording in one way (kinds: --list-damage)
  --damage-frame K           0-based frame damaged by the kinds that damage one
                             frame (default frames/2)
  --list-damage              print the damage kinds, one per line
  --version                  print the program's version
  --help, -h                 print this help

Exit status: 0 written, 1 input/output error, 2 bad usage.
)";

// A bad command line: reported in one line, exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Selects the FrameSource subclass in writeRecording and the size formula in validate; a new kind
// needs a branch in both, and in the --kind option.
enum class Kind { Sbp, Ima, Bat };

// The kinds are applied in three places: CutShort, Trailing and GarbageTail by writeRecording,
// FewSamples by SbpSource while it builds the frame, and the rest by damageFrame, which patches a
// finished frame.
enum class Damage {
    CutShort,
    Trailing,
    SizeZero,
    SizeSmall,
    SizeHuge,
    GainsOverflow,
    SamplesOverflow,
    FewSamples,
    NanDelay,
    InfDelay,
    NanFrequency,
    InfFrequency,
    Month0,
    Month13,
    GarbageTail,
};

// One row of the table below. parseDamage stores a pointer to the row in Options, so the rows must
// outlive the options; the constexpr table at namespace scope does.
struct DamageKind {
    std::string_view name;
    Damage damage;
    bool oneFrame; // damages the frame chosen by --damage-frame
    bool sbpOnly;  // touches fields that only sub-bottom-profiler frames have
    bool takesArg; // "name:N"
    bool needsArg; // "name" alone is not enough
    // Both bounds are inclusive. argDefault is what a bare name gets, so "size-small" means
    // size-small:20; for a kind without an argument it stays 0 and is not read.
    std::uint32_t argMin = 0, argMax = 0, argDefault = 0;
};

// In the order --list-damage prints them; a kind that needs its argument is listed at its two bounds.
constexpr DamageKind kDamageKinds[] = {
    {"cut-short", Damage::CutShort, false, false, false, false},
    {"trailing", Damage::Trailing, false, false, true, true, 1, 31},
    {"size-zero", Damage::SizeZero, true, false, false, false},
    {"size-small", Damage::SizeSmall, true, false, true, false, 1, 31, 20},
    {"size-huge", Damage::SizeHuge, true, false, false, false},
    {"gains-overflow", Damage::GainsOverflow, true, true, false, false},
    {"samples-overflow", Damage::SamplesOverflow, true, true, false, false},
    {"few-samples", Damage::FewSamples, true, true, false, false},
    {"nan-delay", Damage::NanDelay, true, true, false, false},
    {"inf-delay", Damage::InfDelay, true, true, false, false},
    {"nan-frequency", Damage::NanFrequency, true, true, false, false},
    {"inf-frequency", Damage::InfFrequency, true, true, false, false},
    {"month-0", Damage::Month0, true, true, false, false},
    {"month-13", Damage::Month13, true, true, false, false},
    {"garbage-tail", Damage::GarbageTail, false, false, false, false},
};

// 24 x 3600 x 1000. A time of day in milliseconds is below this value, so it fits the 32-bit
// timeMs.
constexpr std::uint32_t kMsPerDay = 86'400'000;
// Samples per beam, and the length of trace_ and envelope_. Samples are divided into beams by this
// constant and not by --dim1: 1024 x 4 samples make two beams, not four.
constexpr std::uint32_t kBeamLength = 2048;
constexpr std::size_t kGarbageTailBytes = 5000;
constexpr std::uint8_t kExtraByte = 0xEE;

// Filled by parseCommandLine and checked by validate. The frame sources keep a reference to it, so
// it must stay alive and unchanged until the recording is written.
struct Options {
    Kind kind = Kind::Sbp;
    std::uint32_t frames = 100;
    std::uint64_t seed = 1;
    std::uint32_t extraBytes = 0;

    std::chrono::year_month_day date{2007y / 3 / 15};
    // 08:30:05.123 is 30,605,123 ms after midnight.
    std::uint32_t timeMs = ((8 * 60 + 30) * 60 + 5) * 1000 + 123;
    std::uint32_t pingMs = 500;
    bool rollover = true;
    std::int32_t trameNumber = 1;
    double latUdeg = 48.30e6, lonUdeg = -4.60e6; // millionths of a degree
    double heading = 270, speed = 5;
    double delay = 0.100, delayDrift = 0.0005;
    // Empty means that the delay comes from the random walk or, with --survey, from surveyDelay.
    std::vector<float> delays;
    // Must hold at least one value, since SbpSource::build takes the frame index modulo its size.
    // parseFloatList keeps this rule: it returns at least one value or throws.
    std::vector<float> frequencies{2400.0f};
    std::uint32_t gains = 8, dim1 = 2048, dim2 = 5;
    double seafloor = 0.180, seafloorSlope = 0;
    bool survey = false;
    double delayStep = 0.050;

    std::uint32_t gainDim1 = 2, gainDim2 = 3;
    // Sixteen bits because the frame stores the count in two bytes; parseInteger then refuses
    // 65536 and above by itself.
    std::uint16_t pixels = 64;
    std::uint32_t soundings = 32;

    // Points into kDamageKinds; null for an undamaged recording.
    const DamageKind* damage = nullptr;
    std::uint32_t damageArg = 0;
    // Left unset until asked for, because the default of frames/2 depends on --frames, which may
    // come later on the command line. damagedFrame resolves it.
    std::optional<std::uint32_t> damageFrame;

    std::string output;
};

// Command line.

template <class T>
T parseInteger(std::string_view text, std::string_view what) {
    // from_chars skips no blanks and takes no leading '+', and it reports a value too large for T
    // through ec. Comparing end with the end of the text refuses a number followed by anything
    // else, such as "12x".
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        throw UsageError("bad " + std::string(what) + " '" + std::string(text) + "'");
    return value;
}

// The same strict reading as parseInteger. from_chars also accepts "inf" and "nan", hence the
// isfinite test.
double parseReal(std::string_view text, std::string_view what) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        throw UsageError("bad " + std::string(what) + " '" + std::string(text) + "'");
    return value;
}

// Both bounds are allowed values. The comparisons rely on parseReal having refused NaN, which
// would compare false with each bound and pass.
double parseRealIn(std::string_view text, std::string_view what, double low, double high) {
    const double value = parseReal(text, what);
    if (value < low || value > high)
        throw UsageError(std::string(what) + " '" + std::string(text) + "' out of range");
    return value;
}

// The range is checked before the cast, because converting a double beyond the range of float,
// such as 1e39, is undefined. `text` and `what` serve the error message.
float toFloat(double value, std::string_view text, std::string_view what) {
    if (std::fabs(value) > std::numeric_limits<float>::max())
        throw UsageError(std::string(what) + " '" + std::string(text) + "' out of range");
    return static_cast<float>(value);
}

// Returns one part more than there are commas, so an empty text gives one empty part and "1,,2" an
// empty middle one; the number parsers refuse those. The parts are views into `text` and live no
// longer than it does.
std::vector<std::string_view> splitCommas(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // For the last part comma is npos, and the huge length that results is cut by substr to
        // what is left.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) return parts;
        start = comma + 1;
    }
}

// `low` is itself an allowed value and is compared in double, before the value is narrowed to
// float. One bad element refuses the whole list.
std::vector<float> parseFloatList(std::string_view text, std::string_view what, double low) {
    std::vector<float> values;
    for (std::string_view part : splitCommas(text)) {
        const double value = parseReal(part, what);
        if (value < low) throw UsageError(std::string(what) + " '" + std::string(part) + "' out of range");
        values.push_back(toFloat(value, part, what));
    }
    return values;
}

// A fixed-width field of decimal digits only.
unsigned digits(std::string_view text, std::size_t at, std::size_t width, std::string_view what) {
    // The callers check the length of the whole text first, so `at` lies within it; substr would
    // otherwise throw out_of_range, which is not a UsageError and would end with exit status 1.
    const std::string_view field = text.substr(at, width);
    if (field.size() != width ||
        !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw UsageError("bad " + std::string(what) + " '" + std::string(text) + "'");
    return parseInteger<unsigned>(field, what);
}

// Takes exactly ten characters. Four digits keep the year at 9999 or less, which the frame's
// 16-bit year field can hold.
std::chrono::year_month_day parseDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        throw UsageError("bad --date '" + std::string(text) + "'");
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(digits(text, 0, 4, "--date"))),
                                           std::chrono::month(digits(text, 5, 2, "--date")),
                                           std::chrono::day(digits(text, 8, 2, "--date"))};
    // ok() knows the length of the months and the leap years, so 2007-02-29 is refused. The
    // calendar has a year 0, which needs the test of its own.
    if (!date.ok() || date.year() < std::chrono::year(1))
        throw UsageError("no such date '" + std::string(text) + "'");
    return date;
}

// HH:MM:SS or HH:MM:SS.mmm, in milliseconds since midnight.
std::uint32_t parseTime(std::string_view text) {
    // The length is tested first so that the || stops before an index beyond the text; text[8] is
    // read only when there are twelve characters.
    if ((text.size() != 8 && text.size() != 12) || text[2] != ':' || text[5] != ':' ||
        (text.size() == 12 && text[8] != '.'))
        throw UsageError("bad --time '" + std::string(text) + "'");
    const unsigned h = digits(text, 0, 2, "--time"), m = digits(text, 3, 2, "--time"),
                   s = digits(text, 6, 2, "--time");
    const unsigned ms = text.size() == 12 ? digits(text, 9, 3, "--time") : 0;
    if (h > 23 || m > 59 || s > 59) throw UsageError("no such time of day '" + std::string(text) + "'");
    // At most 86,399,999 for 23:59:59.999, one below kMsPerDay. A leap second written as :60 has
    // been refused above.
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

// Splits "name:N" at the first colon and looks the name up in kDamageKinds. "size-small" gives 20,
// "size-small:8" gives 8, "trailing" alone is refused because it needs its argument, and
// "month-0:1" because it takes none.
void parseDamage(std::string_view text, Options& options) {
    if (options.damage != nullptr) throw UsageError("only one --damage per run");
    const std::size_t colon = text.find(':');
    // Without a colon, `colon` is npos and the name is the whole text.
    const std::string_view name = text.substr(0, colon);
    const auto kind = std::find_if(std::begin(kDamageKinds), std::end(kDamageKinds),
                                   [&](const DamageKind& k) { return k.name == name; });
    if (kind == std::end(kDamageKinds)) throw UsageError("unknown damage kind '" + std::string(text) + "'");
    if (colon == std::string_view::npos) {
        if (kind->needsArg) throw UsageError("damage kind '" + std::string(name) + "' needs ':N'");
        options.damageArg = kind->argDefault;
    } else {
        if (!kind->takesArg) throw UsageError("damage kind '" + std::string(name) + "' takes no ':N'");
        const auto arg = parseInteger<std::uint32_t>(text.substr(colon + 1), "damage argument");
        if (arg < kind->argMin || arg > kind->argMax)
            throw UsageError("damage '" + std::string(text) + "': N must be " + std::to_string(kind->argMin) +
                             " to " + std::to_string(kind->argMax));
        options.damageArg = arg;
    }
    options.damage = &*kind;
}

// Each line printed is a value that --damage accepts, so a script can loop over the output:
// trailing appears as trailing:1 and trailing:31, size-small without its optional argument.
void printDamageKinds() {
    for (const DamageKind& kind : kDamageKinds) {
        if (kind.needsArg) {
            // The names are string_views, which carry a length and promise no terminating zero,
            // hence %.*s with an int precision.
            std::printf("%.*s:%u\n", static_cast<int>(kind.name.size()), kind.name.data(), kind.argMin);
            std::printf("%.*s:%u\n", static_cast<int>(kind.name.size()), kind.name.data(), kind.argMax);
        } else {
            std::printf("%.*s\n", static_cast<int>(kind.name.size()), kind.name.data());
        }
    }
}

bool damages(const Options& o, Damage damage) {
    return o.damage != nullptr && o.damage->damage == damage;
}

// The frame damaged by a kind that damages one frame; beyond the last frame for the other kinds.
std::uint32_t damagedFrame(const Options& o) {
    // Returning o.frames works as "no frame", since the loop in writeRecording stops one short of
    // it. With 100 frames the default is frame 50, with a single frame it is frame 0.
    return o.damage != nullptr && o.damage->oneFrame ? o.damageFrame.value_or(o.frames / 2) : o.frames;
}

// Checks that the options describe a recording that can be written.
void validate(const Options& o) {
    if (o.output.empty()) throw UsageError("missing OUTPUT");
    // Computed in 64 bits, where the largest frame count times the largest interval still fits.
    // The conditional keeps 0 - 1 from wrapping around for an empty recording.
    const std::uint64_t lastMs = std::uint64_t{o.frames > 0 ? o.frames - 1 : 0} * o.pingMs + o.timeMs;
    // Without rollover timeMs keeps counting in its 32-bit field, which holds a little more than
    // 49 days of milliseconds.
    if (!o.rollover && lastMs > std::numeric_limits<std::uint32_t>::max())
        throw UsageError("with --no-rollover, timeMs of the last frame does not fit in 32 bits");
    // Ten thousand years of days at most, so that the calendar arithmetic below stays in range.
    if (o.rollover &&
        (lastMs / kMsPerDay > 3'700'000 ||
         std::chrono::year_month_day{std::chrono::sys_days{o.date} + std::chrono::days{lastMs / kMsPerDay}}
                 .year() > std::chrono::year(9999)))
        throw UsageError("the recording would run past the year 9999");

    // Each formula below must match the size that the corresponding source computes, because the
    // sources allocate and write by it without checking again.
    const std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    if (o.kind == Kind::Sbp) {
        // The frame of few samples holds two beams of 2048, maybe more than the others.
        const std::uint64_t n = std::max<std::uint64_t>(std::uint64_t{o.dim1} * o.dim2,
                                                        damages(o, Damage::FewSamples) ? 4096 : 0);
        // n is compared by itself first: it can come close to 2^64, and 4 * n would then wrap
        // around and look small. The default frame takes 140 + 4 x 8 + 4 x 10240 = 41,132 bytes.
        if (n > limit || 140 + 4 * std::uint64_t{o.gains} + 4 * n + o.extraBytes > limit)
            throw UsageError("frames of " + std::to_string(o.gains) + " gains and " + std::to_string(o.dim1) +
                             " x " + std::to_string(o.dim2) + " samples do not fit a 32-bit trameSize");
    } else if (o.kind == Kind::Ima) {
        if (112 + 2 * std::uint64_t{o.gainDim1} * o.gainDim2 + 16 * std::uint64_t{o.pixels} + o.extraBytes >
            limit)
            throw UsageError("imagery frames of these --gain-dims do not fit a 32-bit trameSize");
    } else if (128 + 16 * std::uint64_t{o.soundings} + o.extraBytes > limit) {
        throw UsageError("bathymetry frames of " + std::to_string(o.soundings) +
                         " soundings do not fit a 32-bit trameSize");
    }

    // --delay and --delay-drift are accepted together with --survey but have no effect, as build
    // replaces the walked delay by surveyDelay's.
    if (o.survey && (o.kind != Kind::Sbp || !o.delays.empty()))
        throw UsageError("--survey writes sub-bottom-profiler frames and sets their delays itself");

    if (o.damage == nullptr) return;
    const std::string name(o.damage->name);
    if (o.damage->sbpOnly && o.kind != Kind::Sbp)
        throw UsageError("damage '" + name + "' applies to sub-bottom-profiler frames only");
    if (damages(o, Damage::CutShort) && o.frames == 0)
        throw UsageError("damage 'cut-short' needs at least one frame");
    // An empty recording fails here too: its default frame is 0 / 2 = 0, which is not below 0
    // frames.
    if (o.damage->oneFrame && damagedFrame(o) >= o.frames)
        throw UsageError("damage '" + name + "' needs frame " + std::to_string(damagedFrame(o)) +
                         " of a recording of " + std::to_string(o.frames) + " frames");
}

// Returns nullopt when the command line asked for --help, --version or --list-damage (already answered).
std::optional<Options> parseCommandLine(int argc, char** argv) {
    // Options are applied from left to right. A repeated option replaces the earlier value, and
    // --lat and --lat-udeg share one field, so the later one counts; --damage and OUTPUT refuse a
    // second use. --help, --version and --list-damage answer at once, without looking at the
    // arguments after them.
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return std::nullopt;
        }
        if (arg == "--list-damage") {
            printDamageKinds();
            return std::nullopt;
        }
        if (arg == "--version") {
            std::printf("sf11synth %s\n", SF11_VERSION);
            return std::nullopt;
        }
        if (arg == "--no-rollover") {
            o.rollover = false;
            continue;
        }
        if (arg == "--survey") {
            o.survey = true;
            continue;
        }
        // An argument that starts with no dash is OUTPUT. Values of options do not come through
        // here, because the step below consumes them together with their option.
        if (!arg.starts_with("-")) {
            if (!o.output.empty())
                throw UsageError("more than one OUTPUT ('" + o.output + "', '" + std::string(arg) + "')");
            o.output = arg;
            continue;
        }
        if (i + 1 >= argc) throw UsageError("option " + std::string(arg) + " needs a value");
        // The value is taken whatever its first character is, so that negative numbers work, as in
        // "--lon -4.60".
        const std::string_view v = argv[++i];

        if (arg == "--kind") {
            if (v == "sbp")
                o.kind = Kind::Sbp;
            else if (v == "ima")
                o.kind = Kind::Ima;
            else if (v == "bat")
                o.kind = Kind::Bat;
            else
                throw UsageError("bad --kind '" + std::string(v) + "' (sbp, ima or bat)");
        } else if (arg == "--frames") {
            o.frames = parseInteger<std::uint32_t>(v, arg);
        } else if (arg == "--seed") {
            o.seed = parseInteger<std::uint64_t>(v, arg);
        } else if (arg == "--extra-bytes") {
            o.extraBytes = parseInteger<std::uint32_t>(v, arg);
        } else if (arg == "--date") {
            o.date = parseDate(v);
        } else if (arg == "--time") {
            o.timeMs = parseTime(v);
        } else if (arg == "--ping-ms") {
            o.pingMs = parseInteger<std::uint32_t>(v, arg);
        } else if (arg == "--trame-number") {
            o.trameNumber = parseInteger<std::int32_t>(v, arg);
        } else if (arg == "--lat") {
            o.latUdeg = parseRealIn(v, arg, -90, 90) * 1e6;
        } else if (arg == "--lon") {
            o.lonUdeg = parseRealIn(v, arg, -180, 180) * 1e6;
        } else if (arg == "--lat-udeg") {
            // A 32-bit integer converts to double without loss, so with --speed 0 each frame
            // carries exactly the number given.
            o.latUdeg = parseInteger<std::int32_t>(v, arg);
        } else if (arg == "--lon-udeg") {
            o.lonUdeg = parseInteger<std::int32_t>(v, arg);
        } else if (arg == "--heading") {
            // No range is needed, because the course is used through its sine and cosine: -90 and
            // 270 steer the same way.
            o.heading = parseReal(v, arg);
        } else if (arg == "--speed") {
            o.speed = parseRealIn(v, arg, 0, 1e6);
        } else if (arg == "--delay") {
            o.delay = parseRealIn(v, arg, 0, 1);
        } else if (arg == "--delay-drift") {
            o.delayDrift = parseRealIn(v, arg, 0, 1);
        } else if (arg == "--delays") {
            // The lowest double as bound means no lower limit: unlike --delay, the list may hold
            // negative delays and delays above 1 s.
            o.delays = parseFloatList(v, arg, -std::numeric_limits<double>::max());
        } else if (arg == "--frequency" || arg == "--frequencies") {
            // The smallest positive double as an inclusive bound refuses zero and negative input.
            o.frequencies = parseFloatList(v, arg, std::numeric_limits<double>::denorm_min());
            if (arg == "--frequency" && o.frequencies.size() != 1)
                throw UsageError("--frequency takes one value");
        } else if (arg == "--gains") {
            o.gains = parseInteger<std::uint32_t>(v, arg);
        } else if (arg == "--dim1") {
            o.dim1 = parseInteger<std::uint32_t>(v, arg);
        } else if (arg == "--dim2") {
            o.dim2 = parseInteger<std::uint32_t>(v, arg);
        } else if (arg == "--seafloor") {
            o.seafloor = parseReal(v, arg);
        } else if (arg == "--seafloor-slope") {
            o.seafloorSlope = parseReal(v, arg);
        } else if (arg == "--delay-step") {
            // The lower bound keeps the step away from zero, by which surveyDelay would divide.
            o.delayStep = parseRealIn(v, arg, 0.001, 1);
        } else if (arg == "--gain-dims") {
            const auto parts = splitCommas(v);
            if (parts.size() != 2) throw UsageError("bad --gain-dims '" + std::string(v) + "' (A,B)");
            o.gainDim1 = parseInteger<std::uint32_t>(parts[0], arg);
            o.gainDim2 = parseInteger<std::uint32_t>(parts[1], arg);
        } else if (arg == "--pixels") {
            o.pixels = parseInteger<std::uint16_t>(v, arg);
        } else if (arg == "--soundings") {
            o.soundings = parseInteger<std::uint32_t>(v, arg);
        } else if (arg == "--damage") {
            parseDamage(v, o);
        } else if (arg == "--damage-frame") {
            o.damageFrame = parseInteger<std::uint32_t>(v, arg);
        } else {
            throw UsageError("unknown option " + std::string(arg));
        }
    }
    // Runs after the last argument, since its checks combine options that may come in any order.
    validate(o);
    return o;
}

// Frames.

// splitmix64: cheap, and the same numbers on every platform and library.
class Rng {
  public:
    // Independent streams of one seed for independent purposes, so that e.g. the delay walk does not move
    // when the frame size changes.
    Rng(std::uint64_t seed, std::uint64_t stream) : state_(seed ^ (stream * 0xD1B54A32D192ED03u)) {}

    // The state moves by an odd constant modulo 2^64, so it passes through all 2^64 values before
    // it repeats; the shifts and multiplications then mix it into the result. The arithmetic
    // relies on unsigned wrap-around.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Uses one draw per eight bytes begun. The 172 bytes filled for a default sub-bottom-profiler
    // frame take 22 draws, 21 whole words and the low four bytes of one more. Changing `count` can
    // therefore shift whatever is drawn later from the same generator.
    void fill(std::uint8_t* bytes, std::size_t count) {
        for (; count >= 8; bytes += 8, count -= 8) {
            const std::uint64_t word = next();
            std::memcpy(bytes, &word, 8);
        }
        if (count > 0) {
            const std::uint64_t word = next();
            std::memcpy(bytes, &word, count);
        }
    }

  private:
    std::uint64_t state_;
};

// The numbers enter the generators' starting states, so renumbering changes the recordings that a
// seed gives. A new stream belongs at the end, and none should be 0, which would leave the plain
// seed as the state.
enum Stream : std::uint64_t { kHeaderStream = 1, kNoiseStream, kDelayStream, kDamageStream, kSurveyStream };

// The survey profile.

constexpr double kTwoPi = 2 * std::numbers::pi;

// Two-way time of the survey's seafloor at frame i, seconds: the slope, an undulation of 4 ms over 240 pings
// and a swell of 0.5 ms over 14 pings.
double surveySeafloor(const Options& o, std::uint32_t i) {
    // Frame 0 lies exactly at --seafloor, as both sines are 0. With the default options frame 60
    // is at the crest of the undulation: 0.180 + 0.004 + about 0.0005 = 0.1845 s.
    return o.seafloor + o.seafloorSlope * i + 0.004 * std::sin(kTwoPi * i / 240.0) +
           0.0005 * std::sin(kTwoPi * i / 14.0);
}

// The sounder's window follows the seafloor: it keeps the seafloor 30 to 110 ms below the window's start,
// and when the seafloor leaves that band the delay moves to the step just above seafloor - 40 ms (never
// below 0). `previous` is the delay of the frame before (none for the first frame).
double surveyDelay(const Options& o, double seafloor, std::optional<double> previous) {
    // Keeping the previous delay within a wide band prevents the window from flipping between two
    // steps when the seafloor undulates around a limit.
    if (previous && seafloor - *previous >= 0.030 && seafloor - *previous <= 0.110) return *previous;
    // With steps of 0.050 and the seafloor at 0.180, 0.140 / 0.050 = 2.8 is floored to 2 and the
    // delay is 0.100. It then stays until the seafloor leaves 0.130 to 0.210; just past 0.210 it
    // becomes 0.150. Away from the clamp at 0, a new delay puts the seafloor 40 to 90 ms into the
    // window.
    return std::max(0.0, o.delayStep * std::floor((seafloor - 0.040) / o.delayStep));
}

// A Ricker wavelet of 350 Hz, `t` seconds from its peak (1 at t = 0).
double ricker(double t) {
    // At 2400 Hz the samples next to the peak get about 0.47 and the following ones about -0.29;
    // the sign changes 0.64 ms from the peak.
    const double a = std::numbers::pi * 350.0 * t;
    return (1 - 2 * a * a) * std::exp(-a * a);
}

// The number of bytes written is the size of T, so the casts at the calls are part of the frame
// layout: dropping one changes the width of the field and overwrites its neighbours. memcpy makes
// no demand on the alignment of the offset, and the caller answers for the bounds.
template <class T>
void put(std::uint8_t* frame, std::size_t offset, T value) {
    std::memcpy(frame + offset, &value, sizeof value);
}

// Builds frame after frame into the caller's buffer.
class FrameSource {
  public:
    // writeRecording destroys the sources through a pointer to this base, which needs a virtual
    // destructor.
    virtual ~FrameSource() = default;
    // The caller allocates its buffer once with this size, so no call of build may write more.
    virtual std::size_t maxFrameSize() const = 0;
    // Writes frame `index` at the start of `frame` and returns its size.
    virtual std::size_t build(std::uint8_t* frame, std::uint32_t index) = 0;
};

// build has to be called once per frame, in order from 0. The position, the walked delay, the
// survey's delay and the generators carry over from one call to the next, whereas the date, the
// seafloor and the cycled lists are derived from the index.
class SbpSource final : public FrameSource {
  public:
    explicit SbpSource(const Options& o)
        : o_(o), headerRng_(o.seed, kHeaderStream), noiseRng_(o.seed, kNoiseStream),
          delayRng_(o.seed, kDelayStream), latUdeg_(o.latUdeg), lonUdeg_(o.lonUdeg), delay_(o.delay),
          trace_(kBeamLength) {
        // Stays empty for the other kinds of damage, and an empty optional compares unequal to any
        // index in build.
        if (damages(o, Damage::FewSamples)) fewSamplesFrame_ = damagedFrame(o);
        // Flat-earth steps: one minute of latitude is one nautical mile.
        const double metresPerPing = o.speed * 1852.0 / 3600.0 * o.pingMs / 1000.0;
        // The angle runs clockwise from north, so its cosine gives the northward part of the step
        // and its sine the eastward part.
        const double course = o.heading * std::numbers::pi / 180.0;
        // One degree is 60 x 1852 = 111,120 m. At 5 knots and 500 ms a ping covers 1.286 m, which
        // is 11.57 millionths of a degree when heading due north.
        northUdeg_ = metresPerPing * std::cos(course) / 111'120.0 * 1e6;
        // Kept in metres, because the length of a degree of longitude depends on the latitude;
        // step() converts it at each ping.
        eastMetres_ = metresPerPing * std::sin(course);
    }

    // The few-samples frame can be the largest one, for example when --dim1 and --dim2 ask for
    // fewer than 4096 samples.
    std::size_t maxFrameSize() const override {
        return std::max(frameSize(o_.dim1, o_.dim2), fewSamplesFrame_ ? frameSize(kBeamLength, 2) : 0);
    }

    // The order matters: the random fill comes first, the fields overwrite parts of it, then the
    // samples and the extra bytes follow, and step() comes last so that frame 0 shows the starting
    // position and delay.
    std::size_t build(std::uint8_t* frame, std::uint32_t index) override {
        const bool few = fewSamplesFrame_ == index;
        const std::uint32_t dim1 = few ? kBeamLength : o_.dim1, dim2 = few ? 2 : o_.dim2;
        const std::size_t size = frameSize(dim1, dim2);
        // The gains, four bytes each, start at 104, so the block behind them moves with their
        // number: with 8 gains it starts at 136 and the samples, 36 bytes later, at 172.
        const std::size_t c = o_.gains, acquisition = 104 + 4 * c;
        headerRng_.fill(frame, acquisition + 36); // carried bytes and words, overwritten field by field below

        const std::uint64_t ms = std::uint64_t{index} * o_.pingMs + o_.timeMs;
        std::chrono::year_month_day date = o_.date;
        // Without rollover this cast loses nothing, since validate has checked the last frame's
        // time against 32 bits.
        std::uint32_t timeMs = static_cast<std::uint32_t>(ms);
        if (o_.rollover) {
            // A first frame at 23:59:59.900 and 500 ms between frames give 86,400,400 ms for the
            // second one: one day later, with timeMs 400.
            date = std::chrono::sys_days{o_.date} + std::chrono::days{ms / kMsPerDay};
            timeMs = static_cast<std::uint32_t>(ms % kMsPerDay);
        }
        put(frame, 16, static_cast<std::uint16_t>(static_cast<int>(date.year())));
        put(frame, 18, static_cast<std::uint8_t>(static_cast<unsigned>(date.month())));
        put(frame, 19, static_cast<std::uint8_t>(static_cast<unsigned>(date.day())));
        put(frame, 20, timeMs);
        // Frame numbers wrap around like the sounder's 32-bit counter.
        put(frame, 24, static_cast<std::int32_t>(static_cast<std::uint32_t>(o_.trameNumber) + index));
        // Counts the whole frame, extra bytes included. The size damages overwrite this field
        // later.
        put(frame, 28, static_cast<std::uint32_t>(size));
        // The position is kept in double and rounded only for the frame, so that the fractions of
        // slow steps add up instead of being lost at each ping.
        put(frame, 56, static_cast<std::int32_t>(std::llround(latUdeg_)));
        put(frame, 60, static_cast<std::int32_t>(std::llround(lonUdeg_)));
        put(frame, 92, o_.gains);
        // The two low bits of a draw choose 0, 6, 12 or 18. Each gain takes one draw, so --gains
        // also changes the header bytes of the frames that follow.
        for (std::size_t g = 0; g < c; ++g)
            put(frame, 104 + 4 * g, static_cast<std::uint32_t>(6 * (headerRng_.next() & 3)));

        // With three values, frame 3 takes the first one again.
        const float frequency = o_.frequencies[index % o_.frequencies.size()];
        float delay = o_.delays.empty() ? static_cast<float>(delay_) : o_.delays[index % o_.delays.size()];
        if (o_.survey) {
            // The delay is remembered in double, and surveyDelay compares against that value, not
            // against the float written to the frame.
            surveyDelay_ = surveyDelay(o_, surveySeafloor(o_, index), surveyDelay_);
            delay = static_cast<float>(*surveyDelay_);
        }
        put(frame, acquisition + 16, dim1);
        put(frame, acquisition + 24, dim2);
        put(frame, acquisition + 28, delay);
        put(frame, acquisition + 32, frequency);
        // Both writers get the delay and frequency as the floats stored in the frame, so the
        // echoes sit where those fields say they are.
        if (o_.survey)
            writeSurveySamples(frame + acquisition + 36, std::size_t{dim1} * dim2, index, delay, frequency);
        else
            writeSamples(frame + acquisition + 36, std::size_t{dim1} * dim2,
                         o_.seafloor + o_.seafloorSlope * index, delay, frequency);
        // Ends exactly at the end of the frame, directly behind the samples; with no extra bytes
        // it writes nothing.
        std::memset(frame + size - o_.extraBytes, kExtraByte, o_.extraBytes);

        step();
        return size;
    }

  private:
    // The same sum as in validate, and consistent with the offsets in build: 104 + 36 fixed bytes,
    // the gains, four bytes per sample and the extra bytes. Widening before the product keeps it
    // from wrapping in 32 bits.
    std::size_t frameSize(std::uint32_t dim1, std::uint32_t dim2) const {
        return 140 + 4 * std::size_t{o_.gains} + 4 * (std::size_t{dim1} * dim2) + o_.extraBytes;
    }

    // Each beam's echoes scaled by a factor of its own, so that the beams can be told apart: 1.06, 1.03, 1,
    // 0.97, 0.94 for beams 1 to 5. Samples beyond the fifth beam repeat the pattern.
    static float beamScale(std::size_t beam) { return 1.0f + 0.03f * (2.0f - static_cast<float>(beam % 5)); }

    // One beam's echoes without noise: the seafloor and three sediment reflectors, each a short decaying
    // wavelet whose first sample is its peak.
    void traceEchoes(double seafloor, float delay, float frequency) {
        // The first factor is the peak, so the largest value of an echo marks its arrival time to
        // the nearest sample.
        static constexpr float wavelet[] = {1.0f, -0.6f, 0.3f, -0.12f, 0.04f};
        struct Echo {
            double time;
            float amplitude;
        };
        const Echo echoes[] = {
            {seafloor, 1000}, {seafloor + 0.010, 300}, {seafloor + 0.025, 150}, {seafloor + 0.050, 80}};
        // trace_ is reused from frame to frame and the echoes are added to it, so the last frame's
        // must be cleared.
        std::fill(trace_.begin(), trace_.end(), 0.0f);
        for (const Echo& echo : echoes) {
            // With the seafloor at 0.180, a delay of 0.100 and 2400 Hz, the four echoes start at
            // samples 192, 216, 252 and 312.
            const double at = std::round((echo.time - delay) * static_cast<double>(frequency));
            // The test comes before the cast to size_t, which is undefined for a negative or
            // oversized value; written as a negation, it also skips NaN. Only the start is tested
            // here: an echo that begins near the end of the window is cut off by the loop.
            if (!(at >= 0 && at < kBeamLength)) continue; // outside the recording window
            for (std::size_t i = static_cast<std::size_t>(at), w = 0;
                 i < kBeamLength && w < std::size(wavelet); ++i, ++w)
                trace_[i] += echo.amplitude * wavelet[w];
        }
    }

    // The n samples of the ping: each beam's echoes (trace_) scaled by the beam's factor, plus noise drawn
    // two samples at a time and shaped by `noise(k, r)`, r the raw draw and k the sample's index in its beam.
    template <class Noise>
    void writeBeams(std::uint8_t* out, std::size_t n, Noise noise) {
        // One 64-bit draw serves two samples. If n is odd, the second half of the last draw is
        // dropped.
        for (std::size_t i = 0; i < n; i += 2) {
            const std::uint64_t bits = noiseRng_.next();
            // Each half is reinterpreted as a signed 32-bit number, so `raw` spans -2^31 to 2^31
            // and the callers divide by 2^31.
            const float raw[2] = {static_cast<float>(static_cast<std::int32_t>(bits)),
                                  static_cast<float>(static_cast<std::int32_t>(bits >> 32))};
            for (std::size_t j = i; j < std::min(n, i + 2); ++j) {
                // Sample 5000 falls into the third beam (5000 / 2048 = 2), at index 904 of that
                // beam, and gets the factor 1.
                const std::size_t k = j % kBeamLength;
                const float value = beamScale(j / kBeamLength) * trace_[k] + noise(k, raw[j - i]);
                // Copied as bytes, since the output position need not be aligned for a float.
                std::memcpy(out + 4 * j, &value, 4);
            }
        }
    }

    void writeSamples(std::uint8_t* out, std::size_t n, double seafloor, float delay, float frequency) {
        traceEchoes(seafloor, delay, frequency);
        constexpr float noiseScale = 5.0f / 2147483648.0f; // noise within +-5
        writeBeams(out, n, [](std::size_t, float r) { return r * noiseScale; });
    }

    // One beam of a survey ping without its noise, and the noise's amplitude at each sample. Below the
    // seafloor (1000): a drape whose base thins to nothing at 70 % of the line, the base of a second unit
    // that thickens, a rough basement, and between them five reflectors that rise across the line and end
    // one after the other against the unit's base; echoes fade with depth below the seafloor. The noise grows
    // with time (the sounder's gain curve), sediment scatters just below the seafloor, and about one ping in
    // 64 is noisy.
    void surveyTrace(std::uint32_t index, float delay, float frequency) {
        // Position along the line, 0 at the first frame and 1 at the last. A single frame gets 0
        // instead of a division by zero.
        const double x = o_.frames > 1 ? index / static_cast<double>(o_.frames - 1) : 0;
        const double seafloor = surveySeafloor(o_, index);
        struct Echo {
            double time, amplitude;
        };
        std::vector<Echo> echoes{{seafloor, 1000}};
        // The base lies 12 ms below the seafloor at the start and 6 ms at x = 0.35; from 0.7 on
        // the echo is left out.
        if (x < 0.7) echoes.push_back({seafloor + 0.012 * (1 - x / 0.7), 350});
        const double unitBase = seafloor + 0.022 + 0.012 * x;
        echoes.push_back({unitBase, 260});
        // Goes from 135 to 115 ms below the seafloor along the line, with three waves of 6 ms on
        // top.
        const double basement = seafloor + 0.135 - 0.020 * x + 0.006 * std::sin(kTwoPi * 3 * x);
        echoes.push_back({basement, 300});
        // The dipping reflectors rise across the line against the seafloor's trend (not its undulation).
        const double trend = o_.seafloor + o_.seafloorSlope * index;
        for (int k = 0; k < 5; ++k) {
            // Each reflector rises by 90 ms over the line while the unit's base sinks by 12.
            // Leaving the undulation aside, the first one comes within 4 ms of the base at x =
            // 0.044 / 0.102 = 0.43 and each further one about 0.11 later, the fifth at 0.86.
            const double t = trend + 0.070 + 0.011 * k - 0.090 * x;
            if (t > unitBase + 0.004 && t < basement - 0.004) echoes.push_back({t, 200.0 - 25 * k});
        }

        std::fill(trace_.begin(), trace_.end(), 0.0f);
        const double dt = 1.0 / static_cast<double>(frequency);
        for (const Echo& echo : echoes) {
            // Falls to 37 % for each 90 ms below the seafloor: at the start of the line the
            // basement, 135 ms down, is left with about 67 of its 300.
            const double amplitude = echo.amplitude * std::exp(-(echo.time - seafloor) / 0.090);
            const double at = std::round((echo.time - delay) * static_cast<double>(frequency));
            // Seventeen samples around the peak. At 2400 Hz they reach 3.3 ms to each side, where
            // the wavelet has all but vanished.
            for (int k = -8; k <= 8; ++k) {
                // Each sample is checked by itself, so an echo whose peak lies just outside the
                // window still shows its flank inside. The index stays a double until it has
                // passed the test.
                const double i = at + k;
                if (i >= 0 && i < kBeamLength)
                    trace_[static_cast<std::size_t>(i)] += static_cast<float>(amplitude * ricker(k * dt));
            }
        }
        // A generator made afresh from the seed and the frame index, so whether a ping is noisy
        // does not depend on earlier frames and moves no other stream.
        const double noisy = Rng(o_.seed ^ index, kSurveyStream).next() % 64 == 0 ? 6 : 1;
        for (std::size_t i = 0; i < kBeamLength; ++i) {
            const double t = delay + static_cast<double>(i) * dt;
            const double scatter = t > seafloor ? 30 * std::exp(-(t - seafloor) / 0.040) : 0;
            // The base grows from 2 to nearly 8 along the window, and the scatter adds up to 30
            // below the seafloor, fading over 40 ms. Just below a seafloor at sample 192 this
            // makes about 32, or about 194 in a noisy ping.
            envelope_[i] =
                static_cast<float>(noisy * (2 + 6.0 * static_cast<double>(i) / kBeamLength + scatter));
        }
    }

    void writeSurveySamples(std::uint8_t* out, std::size_t n, std::uint32_t index, float delay,
                            float frequency) {
        // Must come before writeBeams, which reads the trace_ and envelope_ filled here. The beams
        // share both and differ in their scale and their noise draws.
        surveyTrace(index, delay, frequency);
        constexpr float unit = 1.0f / 2147483648.0f; // noise within +-1 before its amplitude
        writeBeams(out, n, [&](std::size_t k, float r) { return envelope_[k] * (r * unit); });
    }

    // Moves the ship and the delay on to the next ping.
    void step() {
        if (o_.speed > 0) {
            latUdeg_ = std::clamp(latUdeg_ + northUdeg_, -90e6, 90e6);
            // Uses the latitude already moved by the line above. At 48.3 degrees north, 1.286 m to
            // the west is about 17.4 millionths of a degree.
            lonUdeg_ +=
                eastMetres_ / (111'120.0 * std::cos(latUdeg_ * 1e-6 * std::numbers::pi / 180.0)) * 1e6;
            // Brings the longitude back to within 180 degrees either side of zero: 180,000,010
            // becomes -179,999,990.
            lonUdeg_ = std::remainder(lonUdeg_, 360e6);
        }
        // unit() lies in [0, 1), so the change lies between minus and plus the drift. One number
        // is drawn per frame even when --delays or --survey makes the walk unused.
        delay_ = std::clamp(delay_ + o_.delayDrift * (2 * delayRng_.unit() - 1), 0.0, 1.0);
    }

    const Options& o_;
    Rng headerRng_, noiseRng_, delayRng_;
    double latUdeg_, lonUdeg_, northUdeg_ = 0, eastMetres_ = 0;
    double delay_;
    // The frame to be built with two beams of 2048 samples, if that damage was asked for.
    std::optional<std::uint32_t> fewSamplesFrame_;
    // Empty until the first survey frame, which lets surveyDelay choose a delay without a previous
    // one.
    std::optional<double> surveyDelay_;
    // One beam of the current ping without noise, before the beam's factor is applied.
    std::vector<float> trace_;
    // Noise amplitude at each sample of a beam; filled and read for --survey alone.
    std::vector<float> envelope_ = std::vector<float>(kBeamLength);
};

// build ignores the frame index: the frames differ because one generator runs on through them, so
// they too depend on being built in order.
class ImaSource final : public FrameSource {
  public:
    // By default 112 + 2 x 6 + 16 x 64 = 1148 bytes: the fixed part, two bytes per gain and
    // sixteen per pixel record.
    explicit ImaSource(const Options& o)
        : o_(o), rng_(o.seed, kHeaderStream),
          content_(112 + 2 * std::size_t{o.gainDim1} * o.gainDim2 + 16 * std::size_t{o.pixels}) {}

    std::size_t maxFrameSize() const override { return content_ + o_.extraBytes; }

    std::size_t build(std::uint8_t* frame, std::uint32_t) override {
        const std::size_t g = std::size_t{o_.gainDim1} * o_.gainDim2;
        rng_.fill(frame, content_); // carried bytes, gains, the two unread bytes and the pixel records
        put(frame, 28, static_cast<std::uint32_t>(maxFrameSize()));
        put(frame, 88, o_.gainDim1);
        put(frame, 92, o_.gainDim2);
        // The count follows the gains, so its offset depends on their number: 120 for the default
        // six. With the two unread bytes behind it, the pixel records start at 124.
        put(frame, 108 + 2 * g, o_.pixels);
        std::memset(frame + content_, kExtraByte, o_.extraBytes);
        return maxFrameSize();
    }

  private:
    const Options& o_;
    Rng rng_;
    std::size_t content_;
};

// Works like ImaSource, without a part of variable length before the records: they start at byte
// 128 whatever their number, and 32 soundings make 640 bytes.
class BatSource final : public FrameSource {
  public:
    explicit BatSource(const Options& o)
        : o_(o), rng_(o.seed, kHeaderStream), content_(128 + 16 * std::size_t{o.soundings}) {}

    std::size_t maxFrameSize() const override { return content_ + o_.extraBytes; }

    std::size_t build(std::uint8_t* frame, std::uint32_t) override {
        rng_.fill(frame, content_); // carried bytes and the sounding records
        put(frame, 28, static_cast<std::uint32_t>(maxFrameSize()));
        put(frame, 120, o_.soundings);
        std::memset(frame + content_, kExtraByte, o_.extraBytes);
        return maxFrameSize();
    }

  private:
    const Options& o_;
    Rng rng_;
    std::size_t content_;
};

// Damage confined to the fields of one frame, applied once the frame is built.
void damageFrame(std::uint8_t* frame, Damage damage, std::uint32_t arg, std::uint32_t gains) {
    // The offset comes from the true number of gains, not from the field in the frame, which may
    // be the one being damaged. It has a meaning for sub-bottom-profiler frames only; validate
    // keeps the kinds that use it away from the others.
    const std::size_t acquisition = 104 + 4 * std::size_t{gains};
    switch (damage) {
    case Damage::SizeZero:
        put(frame, 28, std::uint32_t{0});
        break;
    case Damage::SizeSmall:
        // 1 to 31 bytes, too small even to hold the size field itself, which ends at byte 32.
        put(frame, 28, arg);
        break;
    case Damage::SizeHuge:
        // Sixteen below 2^32, so adding it to a position of 16 or more wraps around in 32-bit
        // arithmetic.
        put(frame, 28, std::uint32_t{0xFFFFFFF0});
        break;
    case Damage::GainsOverflow:
        // Four bytes for each of 2^30 gains make 2^32, which is 0 in 32-bit arithmetic.
        put(frame, 92, std::uint32_t{0x40000000});
        break;
    case Damage::SamplesOverflow:
        // 65536 x 65536 is 2^32, so a product taken in 32 bits comes out as 0 samples.
        put(frame, acquisition + 16, std::uint32_t{0x10000});
        put(frame, acquisition + 24, std::uint32_t{0x10000});
        break;
    case Damage::NanDelay:
        // The command line cannot produce such a value, as parseReal refuses whatever is not
        // finite.
        put(frame, acquisition + 28, std::numeric_limits<float>::quiet_NaN());
        break;
    case Damage::InfDelay:
        put(frame, acquisition + 28, std::numeric_limits<float>::infinity());
        break;
    case Damage::NanFrequency:
        put(frame, acquisition + 32, std::numeric_limits<float>::quiet_NaN());
        break;
    case Damage::InfFrequency:
        put(frame, acquisition + 32, std::numeric_limits<float>::infinity());
        break;
    case Damage::Month0:
        put(frame, 18, std::uint8_t{0});
        break;
    case Damage::Month13:
        put(frame, 18, std::uint8_t{13});
        break;
    default:
        break; // few-samples is built in; the others damage the file, not a frame
    }
}

// Closes the file when writeRecording returns early. It drops the result of fclose, so the
// successful path closes the file itself.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes the recording; false (with a message) on an input/output error.
bool writeRecording(const Options& o) {
    std::unique_ptr<FrameSource> source;
    switch (o.kind) {
    case Kind::Sbp:
        source = std::make_unique<SbpSource>(o);
        break;
    case Kind::Ima:
        source = std::make_unique<ImaSource>(o);
        break;
    case Kind::Bat:
        source = std::make_unique<BatSource>(o);
        break;
    }
    // One buffer for the whole run; each build overwrites the frame before it.
    std::vector<std::uint8_t> frame(source->maxFrameSize());
    // Equals o.frames when no single frame is to be damaged. The loop index then does not reach
    // it, which is why o.damage can be dereferenced there without a null check.
    const std::uint32_t damaged = damagedFrame(o);

    // Reads errno, so it has to be called right after the operation that failed, before another
    // library call can change it.
    const auto fail = [&](const char* doing) {
        std::fprintf(stderr, "sf11synth: cannot %s %s: %s\n", doing, o.output.c_str(), std::strerror(errno));
        return false;
    };
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(o.output.c_str(), "wb"));
    if (!file) return fail("create");

    for (std::uint32_t i = 0; i < o.frames; ++i) {
        std::size_t size = source->build(frame.data(), i);
        // Comes after build, which would otherwise overwrite the damaged fields, and leaves the
        // number of bytes written unchanged.
        if (i == damaged) damageFrame(frame.data(), o.damage->damage, o.damageArg, o.gains);
        // The file ends inside its last frame, whose trameSize still counts the whole frame.
        if (damages(o, Damage::CutShort) && i + 1 == o.frames) size /= 2;
        if (std::fwrite(frame.data(), 1, size, file.get()) != size) return fail("write");
    }

    std::vector<std::uint8_t> tail;
    // A stream of its own keeps the frames in front of the tail identical to those of the
    // undamaged recording with the same options.
    Rng rng(o.seed, kDamageStream);
    if (damages(o, Damage::Trailing)) {
        tail.resize(o.damageArg);
        for (std::uint8_t& byte : tail)
            byte = static_cast<std::uint8_t>(1 + rng.next() % 255); // never 0
    } else if (damages(o, Damage::GarbageTail)) {
        tail.resize(kGarbageTailBytes);
        rng.fill(tail.data(), tail.size());
    }
    if (!tail.empty() && std::fwrite(tail.data(), 1, tail.size(), file.get()) != tail.size())
        return fail("write");
    // Buffered bytes may reach the disk only at this point, so a full disk can show up here.
    // release() comes first to keep FileCloser from closing the file a second time.
    if (std::fclose(file.release()) != 0) return fail("write");
    return true;
}

} // namespace

// UsageError and bad_alloc are caught before std::exception, from which both derive; in the other
// order a bad command line would end with status 1 instead of 2.
int main(int argc, char** argv) {
    try {
        const std::optional<Options> options = parseCommandLine(argc, argv);
        if (!options) return 0;
        return writeRecording(*options) ? 0 : 1;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "sf11synth: %s (see --help)\n", error.what());
        return 2;
    } catch (const std::bad_alloc&) {
        std::fputs("sf11synth: out of memory\n", stderr);
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sf11synth: %s\n", error.what());
        return 1;
    }
}
