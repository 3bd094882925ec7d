/*
 * Builds binary test frames in memory, moves bytes and text to and from disk, and runs a program
 * to its end, capturing its status and both output streams. Each frame builder sizes its buffer
 * first, lays a recognisable pattern over the header and then puts the real fields on top, so the
 * order of those writes matters. A run hands the child its streams as files in a temporary
 * directory, and reads them back before that directory is removed. The Windows and POSIX branches
 * differ in how they start the child but fill the same result.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <random>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fixture {

namespace {

#ifdef _WIN32
std::wstring wideOf(const std::string& text) {
    if (text.empty()) return {};
    // The length is passed explicitly, so the count has no terminator in it. A length of 0 is an
    // error to this call, hence the early return above.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// One argument as the C runtime's command-line parser reads it back: quoted when it holds blanks or quotes
// (or is empty), backslashes doubled only where they precede a quote.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    // Backslashes are held back until the next character shows whether they stand before a quote.
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // For a\"b one backslash is pending at the quote, so three are written and then the quote;
        // before other characters the pending ones go out unchanged.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // These stand before the closing quote, which would be read as a literal quote if they were
    // not doubled.
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// The TRUE in the security attributes lets a child process inherit the handle. A failure comes
// back as INVALID_HANDLE_VALUE, not as an exception.
HANDLE openInherited(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(wideOf(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

} // namespace

Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t length) {
    // Subtracting instead of adding offset and length avoids wrap-around, and the first test keeps
    // the subtraction from going below zero. An empty slice at the very end is allowed.
    if (offset > bytes.size() || bytes.size() - offset < length)
        throw std::out_of_range(std::to_string(length) + " bytes at offset " + std::to_string(offset) +
                                " of " + std::to_string(bytes.size()));
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(length));
}

double ibmValue(std::uint32_t word) {
    const int exponent = static_cast<int>((word >> 24) & 0x7Fu) - 64;
    // The fraction is an integer scaled by 2^-24 and the exponent counts powers of 16. For
    // 0x41100000 the exponent is 1 and the fraction 2^20, so the result is 2^20 * 2^(4 - 24) =
    // 1.0.
    const double magnitude = std::ldexp(static_cast<double>(word & 0x00FFFFFFu), 4 * exponent - 24);
    return (word & 0x80000000u) != 0 ? -magnitude : magnitude;
}

// Gives 0.5, -0.75, 1.0, -1.25 and so on, repeating after 8192 samples. The values are multiples
// of 0.25 up to 2048.25, so a float holds them exactly, and none is zero.
float sampleValue(std::size_t i) {
    const float magnitude = static_cast<float>(i % 8192) * 0.25f + 0.5f;
    return (i % 2 == 0) ? magnitude : -magnitude;
}

// Layout: 104 header bytes, 4 per gain, a 36-byte acquisition block, 4 per sample, then the extra
// bytes; 140 is 104 + 36.
Bytes sbpFrame(const SbpFrame& f) {
    const std::size_t c = f.gains.size();
    const std::size_t n = std::size_t{f.sampleDim1} * f.sampleDim2;
    Bytes bytes(140 + 4 * c + 4 * n + f.extraBytes);
    for (std::size_t i = 0; i < 104; ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA0 + i % 16); // carried bytes
    put(bytes, 16, f.year);
    put(bytes, 18, f.month);
    put(bytes, 19, f.day);
    put(bytes, 20, f.timeMs);
    put(bytes, 24, f.trameNumber);
    // The default size counts the extra bytes too. Setting trameSize or nbCagGains changes only
    // the stated number, not the bytes laid out, so a test can make a frame that contradicts
    // itself.
    put(bytes, 28, f.trameSize.value_or(static_cast<std::uint32_t>(bytes.size())));
    put(bytes, 56, f.latitude);
    put(bytes, 60, f.longitude);
    put(bytes, 92, f.nbCagGains.value_or(static_cast<std::uint32_t>(c)));
    for (std::size_t i = 0; i < c; ++i)
        put(bytes, 104 + 4 * i, f.gains[i]);
    const std::size_t acq = 104 + 4 * c;
    // Words 0 to 3 and word 5 of the block carry their own index in the low bits, so a field read
    // from the wrong offset shows which word it came from.
    for (std::uint32_t w = 0; w < 4; ++w)
        put(bytes, acq + 4 * w, 0x51000000u + w);
    put(bytes, acq + 16, f.sampleDim1);
    put(bytes, acq + 20, 0x51000005u);
    put(bytes, acq + 24, f.sampleDim2);
    put(bytes, acq + 28, f.recordingDelay);
    put(bytes, acq + 32, f.samplingFrequency);
    // With no samples given the generated series is used; a short list is padded with zeros, and a
    // list longer than the two dimensions allow is cut off.
    for (std::size_t i = 0; i < n; ++i)
        put(bytes, acq + 36 + 4 * i,
            f.samples.empty()      ? sampleValue(i)
            : i < f.samples.size() ? f.samples[i]
                                   : 0.0f);
    for (std::size_t i = 0; i < f.extraBytes; ++i)
        bytes[140 + 4 * c + 4 * n + i] = 0xEE;
    return bytes;
}

// Layout: 108 header bytes, 2 per gain, the pixel count, a 2-byte filler, 16 per pixel, then the
// extra bytes. With 2 x 3 gains and 4 pixels that is 112 + 12 + 64 = 188 bytes, the count at 120
// and the pixels from 124.
Bytes imaFrame(std::uint32_t gainDim1, std::uint32_t gainDim2, std::uint16_t pixels,
               std::uint32_t extraBytes) {
    const std::size_t g = std::size_t{gainDim1} * gainDim2;
    Bytes bytes(112 + 2 * g + 16 * std::size_t{pixels} + extraBytes, 0xEE);
    for (std::size_t i = 0; i < 108; ++i)
        bytes[i] = static_cast<std::uint8_t>(0x30 + i % 64);
    put(bytes, 28, static_cast<std::uint32_t>(bytes.size()));
    put(bytes, 88, gainDim1);
    put(bytes, 92, gainDim2);
    for (std::size_t i = 0; i < g; ++i)
        put(bytes, 108 + 2 * i, static_cast<std::uint16_t>(1000 + i));
    put(bytes, 108 + 2 * g, pixels);
    put(bytes, 110 + 2 * g, std::uint16_t{0xDDDD});
    // The byte values run through 0 to 255 and start again every 16 pixels.
    for (std::size_t i = 0; i < 16 * std::size_t{pixels}; ++i)
        bytes[112 + 2 * g + i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// Layout: 128 header bytes, 16 per sounding, then the extra bytes, which keep the 0xEE fill.
Bytes batFrame(std::uint32_t soundings, std::uint32_t extraBytes) {
    Bytes bytes(128 + 16 * std::size_t{soundings} + extraBytes, 0xEE);
    for (std::size_t i = 0; i < 128; ++i)
        bytes[i] = static_cast<std::uint8_t>(0x40 + i % 32);
    put(bytes, 28, static_cast<std::uint32_t>(bytes.size()));
    put(bytes, 120, soundings);
    for (std::size_t i = 0; i < 16 * std::size_t{soundings}; ++i)
        bytes[128 + i] = static_cast<std::uint8_t>(i * 3);
    return bytes;
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TempDir::TempDir() {
#ifdef _WIN32
    // A name that no other test process can take: create_directory fails on an existing one.
    static std::mt19937_64 random{std::random_device{}() ^ GetCurrentProcessId()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / ("sf11test." + std::to_string(random() % 1000000000));
        // An existing directory gives false and another name is drawn, so path_ is only set to a
        // directory made here, which the destructor may delete.
        if (std::filesystem::create_directory(candidate)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("no temporary directory could be made");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "sf11test.XXXXXX").string();
    // mkdtemp creates the directory and replaces the X characters in place, so pattern holds the
    // real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
#endif
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do; what could not be removed stays behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode keeps CR LF as it is on disk.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A final newline adds no extra line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

#ifdef _WIN32
// Returns 0 once the process has started, otherwise the last error after three tries 200 ms apart.
// CreateProcessW may write into the command line, so line must be a modifiable buffer.
unsigned long startProcess(const std::string& program, std::wstring& line, STARTUPINFOW& startup,
                           PROCESS_INFORMATION& info) {
    DWORD error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) Sleep(200);
        if (CreateProcessW(wideOf(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &info) != 0)
            return 0;
        error = GetLastError();
    }
    return error;
}
#endif

// argv must not be empty, and argv[0] must be a path to the program, since neither way of starting
// it searches PATH. The call waits for the child without a time limit.
Result run(const std::vector<std::string>& argv, const std::string& input) {
    // Output goes to temporary files, so that a program writing much to both streams cannot block.
    TempDir dir;
    const std::string outPath = (dir / "out").string(), errPath = (dir / "err").string(),
                      inPath = (dir / "in").string();
    // Standard input is a file as well, so the child meets end of file after the input, at once
    // when it is empty.
    writeFile(inPath, Bytes(input.begin(), input.end()));
    Result result;
#ifdef _WIN32
    std::wstring line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += L' ';
        appendQuoted(line, wideOf(arg));
    }
    const HANDLE in = openInherited(inPath, false), out = openInherited(outPath, true),
                 err = openInherited(errPath, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const unsigned long error = startProcess(argv[0], line, startup, process);
    // The child has its own inherited handles by now. Closing these before the error check covers
    // both outcomes, and an open one would keep the temporary directory from being deleted.
    for (const HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0] + " (error " + std::to_string(error) + ")");
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // The status as a POSIX parent would see it (exit(-1) is 255 there), so that one test serves both hosts;
    // an exception code (an access violation, 0xC0000005) is a program that did not exit normally.
    const bool crashed = code >= 0xC0000000u && code != 0xFFFFFFFFu;
    result.status = crashed ? -1 : static_cast<int>(code & 0xFFu);
#else
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // The child opens the files itself, so the parent has no descriptors to close. If execv
    // returns, _exit ends the child without running the exit handlers copied from the parent.
    if (pid == 0) {
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        // execv finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, like a crash on Windows. A program that could not be
    // executed shows up as status 127 here, whereas the Windows branch throws.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    result.out = readText(outPath);
    result.err = readText(errPath);
#ifdef _WIN32
    // Read back as text, as a text stream of the C library reads it: CR LF is a line end.
    for (std::string* text : {&result.out, &result.err})
        for (std::size_t at = text->find("\r\n"); at != std::string::npos; at = text->find("\r\n", at))
            text->erase(at, 1);
#endif
    return result;
}

#ifndef _WIN32
// Returns the first child whose executable is program, or -1. The kernel lists children per
// thread, so only those started by the parent's main thread are seen. Just after a fork the child
// still shows its parent's executable, so -1 can also mean not yet.
int childRunning(int parent, const std::filesystem::path& program) {
    std::error_code ec;
    // The exe link holds a resolved absolute path, so program has to be resolved too before the
    // two can compare equal.
    const std::filesystem::path wanted = std::filesystem::canonical(program, ec);
    const std::string p = std::to_string(parent);
    std::istringstream children(readText("/proc/" + p + "/task/" + p + "/children"));
    for (int pid; children >> pid;)
        if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == wanted) return pid;
    return -1;
}
#endif

#ifdef SF11SYNTH_EXE
Result sf11synth(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SF11SYNTH_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

// The output path goes last, after the given arguments. A non-zero status marks the test as failed
// but does not stop it, and whatever the file holds is still returned.
Bytes synth(const std::filesystem::path& output, std::vector<std::string> args) {
    args.push_back(output.string());
    const Result result = sf11synth(args);
    EXPECT_EQ(result.status, 0) << "sf11synth: " << result.err;
    return readFile(output);
}
#endif

} // namespace fixture
