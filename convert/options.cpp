#include "convert.h"
#include "platform.h"
#include "sf11_version.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

int gParamCount = 0;
char** gParamData = nullptr;

namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool matches(const char* argument, std::string_view option) {
    if (argument == nullptr) return false;
    const std::string_view arg(argument);
    if (arg.size() != option.size()) return false;
    for (std::size_t i = 0; i < arg.size(); ++i)
        if (lowerAscii(arg[i]) != lowerAscii(option[i])) return false;
    return true;
}

// An option without a value, or a mandatory one, is present when any element matches, the program name
// included.
bool present(std::string_view option) {
    for (int i = 0; i < gParamCount; ++i)
        if (matches(gParamData[i], option)) return true;
    return false;
}

// The argument after the last occurrence of `option` that has one.
const char* valueOf(std::string_view option) {
    const char* value = nullptr;
    for (int i = 1; i < gParamCount - 1; ++i)
        if (matches(gParamData[i], option)) value = gParamData[i + 1];
    return value;
}

// Decimal integer read as atoi reads it, saturating at the limits of int instead of overflowing.
int readInteger(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

// Signal height in metres to sample points: one point is 0.3125 m.
std::uint16_t pointsOfHeight(int metres) {
    const double points = std::round(metres / 0.3125);
    if (points == 0) return 2048;
    if (points < 0 || points > 2047) {
        platPrintf(stdout, "Hsignal and Vsed values incompatibles : more than 2048 points.\n");
        platPrintf(stdout, "hSignal adjusted to : %d m (Vsed=%d) so %d points\n", 637, 1500, 2038);
        return 2038;
    }
    return static_cast<std::uint16_t>(points);
}

// The help screen; the status of a run that asked for it.
int helpScreen() {
    usage(gParamCount > 0 ? gParamData[0] : "");
    // A console window of the program's own (a double click in Explorer) would close at once.
    if (platConsoleIsOwn()) {
        platPrintf(stdout, "attente return...\n");
        std::fflush(stdout);
        std::getchar();
    }
    return 0;
}

} // namespace

void usage(const char* programName) {
    const char* name = programName != nullptr ? programName : "";
    platPrintf(stdout, "\n");
    platPrintf(stdout, "---------------------------------------------------------------------\n");
    platPrintf(stdout, "%s : \n", name);
    platPrintf(stdout, "Converting SF11 sub-bottom profiler files (.sbp) to a segy readable format\n");
    platPrintf(stdout, "For each 'file.sbp' in the input directory\n");
    platPrintf(stdout, "one 'file.sgy' is created in ouput directory.\n");
    platPrintf(stdout, "\n");
    platPrintf(stdout, "USAGE :\n");
    platPrintf(stdout, "\n");
    platPrintf(stdout, "  %s -di SbpDirectory -do DirectoryForSegy [-f -s -pad -ibm -big -j]\n", name);
    platPrintf(stdout, "  where\n");
    platPrintf(stdout, "\n");
    platPrintf(stdout, "\t-di  : Input Directory with .sbp file to read\n");
    platPrintf(stdout, "\t-do  : Output Directory for .sgy file to write\n");
    platPrintf(stdout, "\t-f   : Beam to extract  [default=3]\n");
    platPrintf(stdout, "\t-s   : Signal height (m) to convert [default=0: 2048 points (640 m)]\n");
    platPrintf(stdout, "\t-pad : Padding flag [default= no padding flag]\n");
    platPrintf(stdout, "\t-ibm : ibm float format flag [default=ieee]\n");
    platPrintf(stdout, "\t-big : big endian format flag[default=intel ie less endian]\n");
    platPrintf(stdout, "\t-j   : Recordings converted at a time [default=1, 0=one per CPU]\n");
    platPrintf(stdout,
               "\t-scalco : Coordinate scalar 1, -10, -100 or -1000 [default=1 (whole seconds of arc)]\n");
    platPrintf(stdout, "\n");
    platPrintf(stdout, "EXEMPLE :\n");
    platPrintf(stdout, "\n");
    platPrintf(stdout, "  %s -di C:\\QX_Data\\sbp  -do C:\\QX_DATA\\segy -f 3 -s 300 [-pad] \n", name);
    platPrintf(stdout, "\n");
    platPrintf(stdout, "******************* IMPORTANT ADVICE **************\n");
    platPrintf(stdout, "\n");
    platPrintf(stdout, "\tby default segy is in FORMAT INTEL (LESS-ENDIAN)\n");
    platPrintf(stdout, "\tfloat values are encoded in FLOAT IEEE format\n");
    platPrintf(stdout, "\toptions for CWP/SU segyread command are :\n");
    platPrintf(stdout, "\t endian=1 conv=0\n");
    platPrintf(stdout, "\n");
    platPrintf(stdout, "*******************************************************\n");
    platPrintf(stdout, "\n");
    platPrintf(stdout, "Last update : '%s %s'\n", __DATE__, __TIME__);
    platPrintf(stdout, "Written by the sf11segy developers, for the data processors of research vessels\n");
    platPrintf(stdout, "---------------------------------------------------------------------\n");
}

namespace {

// Whether `text` reads as a number: white space, an optional sign, then a digit.
bool numeric(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    if (*p == '-' || *p == '+') ++p;
    return *p >= '0' && *p <= '9';
}

} // namespace

namespace {

// Every option of the command line, and whether it takes the argument after it as its value.
struct KnownOption {
    std::string_view text;
    bool takesValue;
};
constexpr KnownOption KNOWN_OPTIONS[] = {
    {"-h", false}, {"-?", false},   {"--help", false}, {"--version", false}, {"-di", true},
    {"-do", true}, {"-pad", false}, {"-ibm", false},   {"-big", false},      {"-f", true},
    {"-s", true},  {"-j", true},    {"-scalco", true},
};

// Edits (insertions, deletions, replacements) between two texts, the case of letters ignored.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replaced = diagonal + (lowerAscii(a[i - 1]) != lowerAscii(b[j - 1]) ? 1 : 0);
            diagonal = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, replaced});
        }
    }
    return row[b.size()];
}

// The option that a mistyped argument most likely meant, or an empty text when none is close.
std::string_view nearestOption(std::string_view argument) {
    std::string_view nearest;
    std::size_t best = SIZE_MAX;
    for (const KnownOption& option : KNOWN_OPTIONS) {
        const std::size_t distance = editDistance(argument, option.text);
        if (distance < best && distance <= std::max<std::size_t>(1, option.text.size() / 3)) {
            best = distance;
            nearest = option.text;
        }
    }
    return nearest;
}

// The option that `argument` matches, or null.
const KnownOption* knownOption(const char* argument) {
    for (const KnownOption& option : KNOWN_OPTIONS)
        if (matches(argument, option.text)) return &option;
    return nullptr;
}

// Tells a person at a terminal each argument that the command line ignores: neither an option nor the value
// of the option before it.
void tellIgnoredArguments() {
    for (int i = 1; i < gParamCount; ++i) {
        const char* argument = gParamData[i];
        const KnownOption* before = knownOption(gParamData[i - 1]);
        if (argument == nullptr || knownOption(argument) != nullptr ||
            (before != nullptr && before->takesValue))
            continue;
        const std::string shown = smfPrintable(argument);
        const std::string_view nearest = nearestOption(argument);
        if (nearest.empty())
            platPrintf(stderr, "sf11segy : argument '%s' ignored\n", shown.c_str());
        else
            platPrintf(stderr, "sf11segy : argument '%s' ignored (did you mean %.*s?)\n", shown.c_str(),
                       static_cast<int>(nearest.size()), nearest.data());
    }
}

// A mistyped or forgotten directory must not pass for a conversion in a script: status 1.
int missingOption(const char* option) {
    platPrintf(stdout, "Mandatory option %s\n", option);
    helpScreen();
    return 1;
}

} // namespace

std::optional<int> parseCommandLine(ConvertOptions& options) {
    if (gParamCount <= 1) return helpScreen();
    if (present("--version")) {
        platPrintf(stdout, "sf11segy %s\n", SF11_VERSION);
        return 0;
    }
    if (present("-h") || present("-?") || present("--help")) return helpScreen();

    if (!present("-di")) return missingOption("-di");
    if (const char* value = valueOf("-di")) options.inputDir = value;

    // A "-do" without a value would put every output path at the root of the file system.
    const char* outputDir = valueOf("-do");
    if (!present("-do") || outputDir == nullptr || *outputDir == '\0') return missingOption("-do");
    options.outputDir = outputDir;

    const bool person = platStderrIsTerminal();
    if (present("-pad")) options.padding = true;
    if (present("-ibm")) {
        options.formatCode = SEGY_FORMAT_IBM;
        platPrintf(stderr, "-ibm : %d\n", 1);
    }
    if (present("-big")) {
        options.intelOrder = 0;
        platPrintf(stderr, "-big : %d\n", 0);
    }
    if (const char* value = valueOf("-f")) {
        const int beam = readInteger(value);
        options.beam = (beam < 1 || beam > 7) ? 3 : beam;
        if (person && options.beam != beam)
            platPrintf(stderr, "sf11segy : -f %s is not a beam 1 to 7 : beam 3 used\n",
                       smfPrintable(value).c_str());
    }
    if (const char* value = valueOf("-s")) options.nbPoints = pointsOfHeight(readInteger(value));
    // "-j N": N recordings at a time, 0 for one per CPU; no value, a negative or a non-numeric one keeps 1.
    if (const char* value = valueOf("-j"); value != nullptr && numeric(value)) {
        const int jobs = readInteger(value);
        if (jobs >= 0) options.jobs = static_cast<unsigned>(jobs);
    }
    if (person) tellIgnoredArguments();
    if (present("-scalco")) {
        const char* value = valueOf("-scalco");
        const int scalco = value != nullptr ? readInteger(value) : 0;
        if (scalco != 1 && scalco != -10 && scalco != -100 && scalco != -1000) {
            std::fflush(stdout);
            platPrintf(stderr, "-scalco : the value must be 1, -10, -100 or -1000\n");
            return 1;
        }
        options.scalco = static_cast<std::int16_t>(scalco);
    }
    return std::nullopt;
}
