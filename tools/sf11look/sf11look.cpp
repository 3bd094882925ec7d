// sf11look: quick-look PNG images of SEG-Y files, read through segyio as any reader sees them. Traces run
// left to right, time downwards on one axis for all traces, each trace starting at its own delay.

#include "SmfFrame.h"
#include "image.h"
#include "output.h"
#include "paths.h"
#include "platform.h"
#include "plot.h"
#include "section.h"
#include "sf11_version.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// --help prints this text as it stands. The defaults quoted here are not set by parse, which
// overwrites only the fields whose options were given, so a changed default has to be changed in
// both places.
constexpr const char* kHelp =
    R"(Usage: sf11look FILE.sgy... [-o FILE.png] [--window auto|all] [--tmin MS] [--tmax MS]
                [--clip PERCENT] [--agc MS] [--cmap grey|seismic] [--width N] [--height N]
                [--endian little|big]
Draws a quick-look image of each SEG-Y file, FILE.png beside FILE.sgy: traces left to right, two-way time
downwards from each trace's delay; positive amplitudes black, negative white, no data pale blue. The title
gives the file, its dates and times, first and last positions and heading; trace numbers (tracr), time of
day and distance along the track on top, the time in ms on the left, the depth in m at 1500 m/s on the
right, a colour bar with the clip level, and the vertical exaggeration below.

  -o FILE.png         the image, for a single SEG-Y file (default: FILE with its extension replaced by .png)
  --window auto|all   auto (default): from the earliest trace start to 20 ms below the deepest echo that
                      stands out of the noise, and at least 100 ms below the deepest seafloor pick;
                      all: every sample
  --tmin MS           top of the window, in ms of two-way time (default: the earliest trace start)
  --tmax MS           bottom of the window, in ms (default: as --window says)
  --clip PERCENT      percentile of |amplitude| drawn at the ends of the colour scale (default 98)
  --agc MS            automatic gain control over a window of MS milliseconds (default: none)
  --cmap NAME         grey (default) or seismic (negative blue, zero white, positive red)
  --width N           at most N trace columns; more traces share columns (default 1200)
  --height N          N rows for the window (default: one row per sample, at most 4000)
  --endian ORDER      byte order of the file, little or big (default: detected from the binary header)
  --version           print the version
  --help, -h          print this help

Data with no negative sample (an envelope) is drawn on a scale from 0 to the clip level, taken from the
samples of the window whatever the image's size. The PNG carries text chunks Source, Window, Clip,
Colour scale and No data.
Exit status: 0 every image written; 1 a file could not be read to its end, an image or the console not
written, or no memory; 2 bad usage, or a file is not a SEG-Y file that can be drawn.
)";

// Filled by parse and then read unchanged for each input, so one set of options applies to all
// files of a run.
struct Options {
    std::vector<std::string> inputs;
    // Empty means that lookAtFile derives the name from the input, so -o with an empty value acts
    // as if it were not given.
    std::string output;
    std::optional<ByteOrder> order;
    LookOptions look;
    ColourMap colours = ColourMap::Grey;
};

// Returns the status for bad usage, so that parse can report an error and end in a single return
// statement.
int usageError(const std::string& message) {
    platPrintf(stderr, "sf11look: %s (see --help)\n", smfPrintable(message).c_str());
    return 2;
}

// Accepts the text only if the number fills it: "12" passes, while "12ms", " 12", "+12" and an
// empty text fail. With "12ms" the value has already been set to 12 when false is returned, so a
// caller must not use it after a failure.
template <class T>
bool parseNumber(std::string_view text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Times of the window: far beyond any delay and trace length that SEG-Y's 16-bit fields can give.
bool parseTime(std::string_view text, std::optional<double>& ms) {
    double value = 0;
    // from_chars also reads "nan" and "inf" as doubles. NaN fails every comparison, so the negated
    // test rejects it, where a plain "> 1e7" would let it through. The optional is set only after
    // both tests pass.
    if (!parseNumber(text, value) || !(std::fabs(value) <= 1e7)) return false;
    ms = value;
    return true;
}

// Returns the exit status when the run ends here (help, version or bad usage).
std::optional<int> parse(int argc, char** argv, Options& options) {
    // An option added here also needs a branch of its own below; without one it falls into the
    // last else and is treated as --cmap.
    static const std::set<std::string_view> kWithValue{
        "-o", "--endian", "--clip", "--agc", "--width", "--height", "--tmin", "--tmax", "--window", "--cmap"};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Arguments are handled in order, so a bad option before --help still ends with status 2,
        // and a --help that follows an option such as -o is taken as that option's value.
        if (arg == "--help" || arg == "-h") {
            platPrint(stdout, kHelp);
            return 0;
        }
        if (arg == "--version") {
            platPrint(stdout, "sf11look " SF11_VERSION "\n");
            return 0;
        }
        // An argument that starts with a dash is never an input, not even "-" alone; a file with
        // such a name has to be given as "./-name".
        if (arg.empty() || arg[0] != '-') {
            options.inputs.emplace_back(arg);
            continue;
        }
        if (!kWithValue.contains(arg)) return usageError("unknown option '" + std::string(arg) + "'");
        if (i + 1 == argc) return usageError(std::string(arg) + " needs a value");
        // The next argument is taken whatever it starts with, which lets "--tmin -50" give a
        // negative time.
        const std::string_view value = argv[++i];
        LookOptions& look = options.look;
        if (arg == "-o") {
            options.output = value;
        } else if (arg == "--endian") {
            if (value != "little" && value != "big") return usageError("--endian takes little or big");
            options.order = value == "little" ? ByteOrder::Little : ByteOrder::Big;
        } else if (arg == "--clip") {
            // Written as a negated range so that NaN is refused too; --agc does the same.
            if (!parseNumber(value, look.clipPercent) || !(look.clipPercent > 0 && look.clipPercent <= 100))
                return usageError("--clip takes a percentage above 0, at most 100");
        } else if (arg == "--agc") {
            if (!parseNumber(value, look.agcMs) || !(look.agcMs > 0 && look.agcMs < 1e6))
                return usageError("--agc takes a window in milliseconds above 0");
        } else if (arg == "--width") {
            if (!parseNumber(value, look.maxColumns) || look.maxColumns < 1 || look.maxColumns > 100000)
                return usageError("--width takes a number of columns from 1 to 100000");
        } else if (arg == "--height") {
            if (!parseNumber(value, look.rows) || look.rows < 1 || look.rows > 100000)
                return usageError("--height takes a number of rows from 1 to 100000");
        } else if (arg == "--tmin" || arg == "--tmax") {
            // The conditional selects the field itself, not a copy, so parseTime writes straight
            // into whichever limit was named.
            if (!parseTime(value, arg == "--tmin" ? look.tminMs : look.tmaxMs))
                return usageError(std::string(arg) + " takes a time in milliseconds");
        } else if (arg == "--window") {
            if (value != "auto" && value != "all") return usageError("--window takes auto or all");
            look.window = value == "auto" ? Window::Auto : Window::All;
        } else {
            // The spelling "gray" is accepted as well and gives the same map as "grey".
            if (value != "grey" && value != "gray" && value != "seismic")
                return usageError("--cmap takes grey or seismic");
            options.colours = value == "seismic" ? ColourMap::Seismic : ColourMap::Grey;
        }
    }
    // cmd.exe leaves "*" and "?" to the program.
    options.inputs = platExpandWildcards(options.inputs);
    if (options.inputs.empty()) return usageError("no SEG-Y file given");
    // Counted after the wildcards are expanded: "-o a.png *.sgy" is refused if the pattern gives
    // two files.
    if (!options.output.empty() && options.inputs.size() > 1)
        return usageError("-o names the image of one SEG-Y file, and " +
                          std::to_string(options.inputs.size()) + " are given");
    // Equal limits are refused too, as the window would be empty. The test applies only when both
    // are given.
    if (options.look.tminMs && options.look.tmaxMs && !(*options.look.tminMs < *options.look.tmaxMs))
        return usageError("--tmin must be less than --tmax");
    return std::nullopt;
}

// Reports on either the input or the image, whichever path is passed, and hands the status back so
// that callers can return it directly.
int fail(const std::string& path, const std::string& error, int status) {
    platPrintf(stderr, "sf11look: %s: %s\n", smfPrintable(path).c_str(), smfPrintable(error).c_str());
    return status;
}

// Draws one SEG-Y file into its image; returns the exit status of that file. `images` holds the images of
// the files drawn before in this run, so that none replaces another.
int lookAtFile(const std::string& input, const Options& options, std::set<std::string>& images) {
    std::error_code code;
    const fs::file_status status = fs::status(pathOf(input), code);
    if (code) return fail(input, code.message(), 2);
    // Directories, pipes and devices are turned away before anything tries to open them as SEG-Y.
    if (!fs::is_regular_file(status)) return fail(input, "not a regular file", 2);

    // Only the last extension is replaced: "line.sgy" gives "line.png", but so does "line.segy" in
    // the same folder. The check against the earlier images below catches that clash.
    const std::string name =
        options.output.empty() ? textOf(pathOf(input).replace_extension(".png")) : options.output;
    ImageTarget target;
    std::string error;
    if (!resolveTarget(name, !options.output.empty(), target, error)) return fail(name, error, 1);
    // No image replaces a file given as input in this call (a link at the name is replaced, not followed).
    if (!target.through && !fs::is_symlink(fs::symlink_status(pathOf(name), code)))
        for (const std::string& given : options.inputs)
            if (fs::equivalent(pathOf(given), pathOf(target.path), code))
                return fail(name, "the image would replace the SEG-Y file " + given, 2);
    // The image usually does not exist yet, which weakly_canonical allows. Resolving the path
    // makes "a.png" and "./a.png" count as one image; if it cannot be resolved, the target's path
    // is compared as it is.
    const fs::path canonical = fs::weakly_canonical(pathOf(target.path), code);
    // The name is entered before the file is read, so it stays taken for the rest of the run even
    // if this file fails later.
    if (!target.through && !images.insert(code ? target.path : textOf(canonical)).second)
        return fail(name, "is already the image of an earlier SEG-Y file of this run", 2);

    SegyHandle file;
    const auto layout = openSegy(input, options.order, file, error);
    if (!layout) return fail(input, error, 2);

    // A cut last trace is only a warning: the exit status does not change. %ju needs cutBytes to
    // be a uintmax_t.
    if (layout->cutBytes != 0)
        platPrintf(stderr,
                   "sf11look: %s: its last trace is cut short (%ju bytes): the %d whole traces are drawn\n",
                   smfPrintable(input).c_str(), layout->cutBytes, layout->traces);
    Section section;
    // A result other than 0 is itself the exit status, so the reader decides between 1 and 2.
    if (const int read = readSection(file.get(), *layout, options.look, section, error))
        return fail(input, error, read);
    // The samples are in the section by now; the steps below use only the section and the layout,
    // so the file need not stay open while drawing.
    file.reset();

    // The same style goes to render and to imageFacts, so that the picture and the facts stored
    // with it describe the same settings.
    const PlotStyle style{options.colours, options.look.clipPercent, std::string(platFileName(input))};
    const Image image = render(section, style);
    std::vector<std::uint8_t> png;
    // The PNG is built whole in memory first. If encoding fails, commitImage is not called and the
    // target is not touched by it.
    if (!encodePng(image, imageFacts(section, style), png, error) || !commitImage(target, png, error))
        return fail(name, error, 1);

    // Printed only once the image is committed. The end time is the lower edge of the last row: a
    // start of 20 ms and 400 rows of 0.25 ms print as "20 to 120 ms".
    platPrintf(
        stdout, "%s: %d traces, %s %s, %d samples at %d us; %g to %g ms; %d x %d pixels, clip %g%% = %g\n",
        smfPrintable(name).c_str(), layout->traces, layout->format == SEGY_IBM_FLOAT_4_BYTE ? "IBM" : "IEEE",
        layout->order == ByteOrder::Big ? "big-endian" : "little-endian", layout->samples, layout->intervalUs,
        section.firstMs, section.firstMs + section.rows * section.rowMs, image.width, image.height,
        options.look.clipPercent, static_cast<double>(section.clip));
    return 0;
}

// A file that fails does not stop the ones after it, and the highest status wins: files ending
// with 0, 2 and 1 give 2.
int run(int argc, char** argv) {
    Options options;
    // Tests whether a status is present, not its value: the 0 from --help also ends the run here.
    if (const auto status = parse(argc, argv, options)) return *status;
    std::set<std::string> images;
    int worst = 0;
    for (const std::string& input : options.inputs)
        worst = std::max(worst, lookAtFile(input, options, images));
    return worst;
}

} // namespace

int main(int argc, char** argv) {
    platProtectProcess();
    // Stays 1 when an exception leaves run, as the assignment below is then never reached. Such an
    // exception also gives up the files not yet drawn.
    int status = 1;
    try {
        // Has to be a statement of its own: within one call the order of evaluating arguments is
        // not fixed, and run could receive the old argc.
        char** const arguments = platArguments(argc, argv); // may change argc on Windows
        status = run(argc, arguments);
    } catch (const std::bad_alloc&) {
        platPrint(stderr, "sf11look: out of memory\n");
    } catch (const std::exception& e) {
        platPrintf(stderr, "sf11look: %s\n", e.what());
    }
    // A console that cannot be written is a failure too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        platPrintf(stderr, "sf11look: standard output: %s\n", std::strerror(errno));
        // The maximum keeps a 2 from run instead of lowering it to 1.
        status = std::max(status, 1);
    }
    return status;
}
