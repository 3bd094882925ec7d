// The host layer on Windows (Win32, built with MinGW-w64). Paths arrive as UTF-8 and are handed to the wide
// API; absolute paths too long for MAX_PATH get the \\?\ prefix.
// rand_s, msvcrt's own random source, is declared only with this.
#define _CRT_RAND_S
#include "platform.h"
#include "tracked.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <io.h>
#include <mutex>
#include <vector>

namespace {

std::string utf8Of(const wchar_t* wide, int length) {
    if (length == 0) return {};
    // A name that is not valid UTF-16 (a lone surrogate) gets U+FFFD there and will not open again: the
    // caller tells it as a file that cannot be opened.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), bytes, nullptr, nullptr);
    return text;
}

std::string utf8Of(const std::wstring& wide) {
    return utf8Of(wide.data(), static_cast<int>(wide.size()));
}

int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NO_UNICODE_TRANSLATION:
        return EILSEQ;
    default:
        return EIO;
    }
}

// The system's own words for `error`, without the final period and line end.
std::string reasonOf(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason;
    if (length > 0 && text != nullptr) reason = utf8Of(text, static_cast<int>(length));
    if (text != nullptr) LocalFree(text);
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    if (reason.empty()) reason = "Windows error " + std::to_string(error);
    return reason;
}

PlatError systemError(DWORD error) {
    return {errnoOf(error), reasonOf(error)};
}

PlatError lastError() {
    return systemError(GetLastError());
}

// An error that the layer itself finds (a device named as a recording), worded as the C library words it.
PlatError errorOf(int code) {
    return {code, std::strerror(code)};
}

HANDLE handleOf(const PlatFile& file) {
    return reinterpret_cast<HANDLE>(file.handle);
}

// The UTF-16 form of a UTF-8 text; false when the text is not UTF-8.
bool wideOf(std::string_view text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) return true;
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return false;
    wide.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), length);
    return true;
}

// The wide form of a UTF-8 path. A path too long for the classic API is made absolute and given the prefix
// \\?\ (\\?\UNC\ for a share), which lifts the limit to about 32,767 characters.
PlatError widePath(const std::string& path, std::wstring& wide) {
    if (path.empty() || path.find('\0') != std::string::npos) return errorOf(ENOENT);
    if (!wideOf(path, wide)) return errorOf(EILSEQ);
    // Directories are limited a little below MAX_PATH (room for an 8.3 name), files at it.
    if (wide.size() < MAX_PATH - 12 || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\"))
        return {};
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return lastError();
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return lastError();
    full.resize(written);
    if (full.starts_with(L"\\\\"))
        wide = L"\\\\?\\UNC\\" + full.substr(2);
    else
        wide = L"\\\\?\\" + full;
    return {};
}

// Temporary files to remove when the console is interrupted or closed, by their wide paths.
TrackedPaths<wchar_t, 8192> trackedPaths;

BOOL WINAPI removeTemporaries(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // This runs on a thread of its own, while the workers go on: no commit is left halfway and no
        // temporary untracked.
        stopCommitsAndCreations();
        trackedPaths.removeAll([](const wchar_t* path) { DeleteFileW(path); });
        break;
    default:
        break;
    }
    // Not handled: the default handler then ends the process as the event would.
    return FALSE;
}

// A number from the system's random source, for the names of temporaries; without one, the clock, the
// process's number and a count.
std::uint64_t randomNumber() {
    unsigned int high = 0, low = 0;
    if (rand_s(&high) == 0 && rand_s(&low) == 0) return (std::uint64_t{high} << 32) | low;
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return mixedBits(static_cast<std::uint64_t>(now.QuadPart) ^
                     (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40));
}

PlatError createTemporary(const std::string& finalPath, PlatFile& file, std::string& tempPath, int* slot) {
    const std::string stem = temporaryStem(finalPath, GetCurrentProcessId(), "/\\");
    // A console event that ends the run waits until the file is tracked, or finds it not yet created.
    Gate& creations = hostGates().creations;
    creations.enter();
    PlatError error = errorOf(EEXIST);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = stem + temporaryRandomPart(randomNumber());
        std::wstring wide;
        if ((error = widePath(candidate, wide))) break;
        // CREATE_NEW never opens an existing name or a link; the file gets the folder's inherited
        // permissions, as the final name would. Its handle is its lock: no other may write it or open it
        // alone while it is open (which tells it from a stale temporary). FILE_SHARE_DELETE lets it be
        // renamed into place while open, and an interrupted run remove it while a worker still holds it.
        const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            file = PlatFile{};
            file.handle = reinterpret_cast<std::intptr_t>(handle);
            if (slot != nullptr) *slot = trackedPaths.track(wide);
            tempPath = std::move(candidate);
            error = {};
            break;
        }
        const DWORD code = GetLastError();
        error =
            code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? errorOf(EEXIST) : systemError(code);
        if (error.code != EEXIST) break;
    }
    creations.leave();
    return error;
}

// Removes the temporary at `path` when it is a plain file that no process holds open: opened alone (no
// sharing), it is marked for deletion and goes when that handle closes.
void removeIfStale(const std::string& path) {
    std::wstring wide;
    if (widePath(path, wide)) return;
    const HANDLE handle = CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(handle);
}

// The lock file of an output folder.
constexpr const char* FOLDER_LOCK_NAME = ".sf11segy-lock";

// Opens `path` with no access rights, only to ask about the file (links followed, directories too).
HANDLE openForQuery(const std::wstring& wide) {
    return CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

PlatFileId identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

} // namespace

PlatFile& PlatFile::operator=(PlatFile&& other) noexcept {
    if (this != &other) {
        if (isOpen()) CloseHandle(handleOf(*this));
        handle = other.handle;
        other.handle = -1;
    }
    return *this;
}

PlatFile::~PlatFile() {
    if (isOpen()) CloseHandle(handleOf(*this));
}

bool platIsSeparator(char c) {
    return c == '/' || c == '\\';
}

PlatError platOpenRead(const std::string& path, PlatFile& file) {
    std::wstring wide;
    if (PlatError error = widePath(path, wide)) return error;
    // Every sharing is granted: the acquisition program may still hold the recording open for writing, and
    // may rename or remove it meanwhile.
    const HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A directory cannot be opened as a file: say what it is rather than "access denied".
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return errorOf(EISDIR);
        return systemError(error);
    }
    PlatFile opened;
    opened.handle = reinterpret_cast<std::intptr_t>(handle);
    // Consoles, pipes, serial ports and the null device are not recordings.
    if (GetFileType(handle) != FILE_TYPE_DISK) return errorOf(ENODEV);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return lastError();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return errorOf(EISDIR);
    file = std::move(opened);
    return {};
}

PlatError platFileSize(const PlatFile& file, std::int64_t& size) {
    LARGE_INTEGER bytes;
    if (!GetFileSizeEx(handleOf(file), &bytes)) return lastError();
    size = bytes.QuadPart;
    return {};
}

PlatError platFileIdentity(const PlatFile& file, PlatFileId& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handleOf(file), &info)) return lastError();
    id = identityOf(info);
    return {};
}

PlatError platPathIdentity(const std::string& path, PlatFileId& id) {
    std::wstring wide;
    if (PlatError error = widePath(path, wide)) return error;
    const HANDLE handle = openForQuery(wide);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!known) return systemError(error);
    id = identityOf(info);
    return {};
}

PlatError platPathSize(const std::string& path, std::int64_t& size) {
    std::wstring wide;
    if (PlatError error = widePath(path, wide)) return error;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return lastError();
    size = static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
    return {};
}

PlatError platReadAt(const PlatFile& file, std::int64_t offset, std::span<std::uint8_t> into,
                     std::size_t& got) {
    got = 0;
    while (got < into.size()) {
        // One ReadFile moves at most 4 GiB; the offset travels in the OVERLAPPED, the handle is synchronous.
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(into.size() - got, 1u << 30));
        const std::uint64_t at = static_cast<std::uint64_t>(offset) + got;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        if (!ReadFile(handleOf(file), into.data() + got, ask, &n, &where)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            return systemError(error);
        }
        if (n == 0) break;
        got += n;
    }
    return {};
}

// ReadFile cannot be asked to read only what the cache holds: recordings are read in whole blocks here.
std::size_t platReadCached(const PlatFile&, std::int64_t, std::span<std::uint8_t>) {
    return 0;
}

// The recording is opened with FILE_FLAG_SEQUENTIAL_SCAN, and the cache manager reads ahead of such a file on
// its own: Windows has no hint to give later.
void platAdviseSequential(const PlatFile&) {}
void platAdviseRandom(const PlatFile&) {}

PlatError platCreateTemporary(const std::string& finalPath, PlatFile& file, std::string& tempPath) {
    return createTemporary(finalPath, file, tempPath, nullptr);
}

PlatError platCreateTemporary(const std::string& finalPath, PlatFile& file, std::string& tempPath,
                              int& slot) {
    slot = -1;
    return createTemporary(finalPath, file, tempPath, &slot);
}

// A bare drive's colon ends a folder as a separator does: "D:a_F3.sgy" is a name in drive D's current folder.
constexpr std::string_view FOLDER_ENDS = "/\\:";

void platRemoveStaleTemporaries(const std::string& finalPath) {
    std::string folder, name;
    splitFolder(finalPath, FOLDER_ENDS, folder, name);
    platRemoveStaleTemporaries(folder, {name});
}

void platRemoveStaleTemporaries(const std::string& dir, const std::vector<std::string>& finalNames) {
    const TemporariesOf temporaries(finalNames, platNameKey);
    const std::string folder = folderPrefix(dir, FOLDER_ENDS, '\\');
    std::vector<std::string> names;
    // A listing cut short by an error still gives the names read before it.
    platListDirectory(folder.empty() ? "." : folder, names);
    for (const std::string& entry : names)
        if (temporaries.match(entry)) removeIfStale(folder + entry);
}

PlatError platFlushFile(const PlatFile& file) {
    if (!FlushFileBuffers(handleOf(file))) {
        const DWORD error = GetLastError();
        // A device or a share that has nothing to flush.
        if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED) return systemError(error);
    }
    return {};
}

// NTFS records the renames in a folder in its journal before it reports them done.
PlatError platFlushDirectory(const std::string&) {
    return {};
}

PlatError platWrite(const PlatFile& file, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(handleOf(file), bytes.data() + done, ask, &n, nullptr)) return lastError();
        if (n == 0) return errorOf(EIO);
        done += n;
    }
    return {};
}

PlatError platClose(PlatFile& file) {
    if (!file.isOpen()) return {};
    const HANDLE handle = handleOf(file);
    file.handle = -1;
    if (!CloseHandle(handle)) return lastError();
    return {};
}

namespace {

PlatError moveFile(const std::string& from, const std::string& to, DWORD flags) {
    std::wstring wideFrom, wideTo;
    if (PlatError error = widePath(from, wideFrom)) return error;
    if (PlatError error = widePath(to, wideTo)) return error;
    if (!MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags)) return lastError();
    return {};
}

} // namespace

PlatError platRenameOver(const std::string& from, const std::string& to) {
    return moveFile(from, to, MOVEFILE_REPLACE_EXISTING);
}

PlatError platRenameNew(const std::string& from, const std::string& to) {
    return moveFile(from, to, 0); // without MOVEFILE_REPLACE_EXISTING the move never replaces a file
}

PlatError platRemove(const std::string& path) {
    std::wstring wide;
    if (PlatError error = widePath(path, wide)) return error;
    if (!DeleteFileW(wide.c_str())) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return systemError(error);
    }
    return {};
}

PlatError platListDirectory(const std::string& path, std::vector<std::string>& names) {
    // An empty text names no folder (not the root of the current drive).
    if (path.empty()) return errorOf(ENOENT);
    // "C:" is the current folder of drive C, "C:\" its root: the pattern keeps what the text means.
    const bool ended = platIsSeparator(path.back()) || path.back() == ':';
    std::wstring pattern;
    if (PlatError error = widePath(ended ? path + "*" : path + "\\*", pattern)) return error;
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // The root of an empty drive holds no "." or "..": an empty folder, not a missing one.
        if (platIsDirectory(path)) return error == ERROR_FILE_NOT_FOUND ? PlatError{} : systemError(error);
        std::wstring folder;
        if (!widePath(path, folder) && GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES)
            return errorOf(ENOTDIR);
        return error == ERROR_FILE_NOT_FOUND ? errorOf(ENOENT) : systemError(error);
    }
    PlatError error;
    try {
        do
            names.push_back(utf8Of(entry.cFileName, static_cast<int>(std::wcslen(entry.cFileName))));
        while (FindNextFileW(find, &entry));
    } catch (const std::exception&) {
        error = errorOf(ENOMEM);
    }
    FindClose(find);
    return error;
}

PlatError platMayReplace(const std::string& path) {
    std::wstring wide;
    if (widePath(path, wide)) return {};
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    if (platIsDirectory(path)) return errorOf(EISDIR);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {};
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? errorOf(EACCES) : PlatError{};
}

bool platIsDirectory(const std::string& path) {
    std::wstring wide;
    if (widePath(path, wide)) return false;
    const HANDLE handle = openForQuery(wide);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool directory = GetFileInformationByHandle(handle, &info) != 0 &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(handle);
    return directory;
}

namespace {

// The mode of the console behind standard error before virtual-terminal processing was turned on.
HANDLE vtConsole = INVALID_HANDLE_VALUE;
DWORD vtConsoleMode = 0;

void restoreConsoleMode() {
    SetConsoleMode(vtConsole, vtConsoleMode);
}

// A console shows ESC[K as ESC[K unless virtual-terminal processing is on (Windows 10 and later have it;
// a console that refuses it stays as it is, and platConsoleHasVt says so).
void prepareConsole() {
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode) || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return;
    if (!SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return;
    // The console outlives the program: the shell that started it gets its own mode back.
    vtConsole = console;
    vtConsoleMode = mode;
    std::atexit(restoreConsoleMode);
}

} // namespace

// Windows hands a new file a handle, never a standard stream's number, and has no SIGPIPE or SIGXFSZ: only
// the console's events are left to watch, and its escape sequences to turn on.
void platProtectProcess() {
    SetConsoleCtrlHandler(removeTemporaries, TRUE);
    prepareConsole();
}

PlatCommitGuard::PlatCommitGuard() {
    beginCommit();
}

PlatCommitGuard::~PlatCommitGuard() {
    endCommit();
}

PlatError platLockFolder(const std::string& dir, PlatFolderLock& lock, bool& waited,
                         const std::function<void()>& beforeWaiting) {
    waited = false;
    lock = PlatFolderLock{};
    const bool ended = !dir.empty() && (platIsSeparator(dir.back()) || dir.back() == ':');
    std::wstring wide;
    if (PlatError error = widePath((dir.empty() ? std::string(".\\")
                                    : ended     ? dir
                                                : dir + "\\") +
                                       FOLDER_LOCK_NAME,
                                   wide))
        return error;
    // Opened by every run at once (only its byte is locked), never through a link, hidden from a listing.
    const HANDLE handle = CreateFileW(
        wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    PlatFile lockFile;
    lockFile.handle = reinterpret_cast<std::intptr_t>(handle);
    OVERLAPPED where{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
            if (beforeWaiting) beforeWaiting();
            waited = true;
            where = OVERLAPPED{};
            error =
                LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where) ? ERROR_SUCCESS : GetLastError();
        }
        // A file system that keeps no locks: no turns.
        if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return {};
        if (error != ERROR_SUCCESS) return systemError(error);
    }
    lock.file = std::move(lockFile);
    return {};
}

int platTrackTemporary(const std::string& path) {
    std::wstring wide;
    if (widePath(path, wide)) return -1;
    return trackedPaths.track(wide);
}

void platUntrackTemporary(int slot) {
    trackedPaths.untrack(slot);
}

namespace {

// A standard stream as the programs' lines reach it: the console it is, if it is one.
struct ConsoleStream {
    HANDLE console = nullptr; // null for a file, a pipe or the null device
    PlatUtf8Pieces pieces{};  // a sequence that the last text left unfinished
};

ConsoleStream consoleStreamOf(std::FILE* stream) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return {GetConsoleMode(handle, &mode) ? handle : nullptr, {}};
}

// The console behind standard output or standard error; null for any other stream, and for a standard
// stream that is no console. Asked once: the process keeps its standard handles.
ConsoleStream* consoleOf(std::FILE* stream) {
    static ConsoleStream out = consoleStreamOf(stdout), err = consoleStreamOf(stderr);
    ConsoleStream* console = stream == stdout ? &out : stream == stderr ? &err : nullptr;
    return console != nullptr && console->console != nullptr ? console : nullptr;
}

// Both streams show in one console: one text at a time.
std::mutex consoleTurn;

// The text for WriteConsoleW, each line end as the C library's text stream writes it.
std::wstring consoleText(std::u16string_view wide) {
    std::wstring text;
    text.reserve(wide.size());
    for (const char16_t unit : wide) {
        if (unit == u'\n') text += L'\r';
        text += static_cast<wchar_t>(unit);
    }
    return text;
}

bool writeConsole(HANDLE console, const std::wstring& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // In parts small enough for every console; a pair of surrogates stays in one part.
        std::size_t part = std::min<std::size_t>(text.size() - done, 8192);
        if (done + part < text.size() && text[done + part - 1] >= 0xD800 && text[done + part - 1] < 0xDC00)
            --part;
        DWORD written = 0;
        if (!WriteConsoleW(console, text.data() + done, static_cast<DWORD>(part), &written, nullptr) ||
            written == 0)
            return false;
        done += written;
    }
    return true;
}

std::string formatted(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

} // namespace

void platPrint(std::FILE* stream, std::string_view text) {
    ConsoleStream* const console = consoleOf(stream);
    if (console == nullptr) {
        if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    const std::lock_guard turn(consoleTurn);
    // What the program wrote through the C library comes first.
    std::fflush(stream);
    std::u16string wide;
    platAppendUtf16(console->pieces, text, wide);
    if (!writeConsole(console->console, consoleText(wide))) std::fwrite(text.data(), 1, text.size(), stream);
}

void platPrintf(std::FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (consoleOf(stream) == nullptr) {
        std::vfprintf(stream, format, args);
        va_end(args);
        return;
    }
    const std::string text = formatted(format, args);
    va_end(args);
    platPrint(stream, text);
}

// A console window, not a file, a pipe or the null device (which the C library's _isatty also calls a
// terminal).
bool platStderrIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool platConsoleHasVt() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0 &&
           (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// A console opened for the program alone (Explorer's double click, "start") holds no other process; one
// that the program shares with cmd.exe or PowerShell holds theirs too. No console at all: none to close.
bool platConsoleIsOwn() {
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

unsigned platCpuCount() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return active > 0 ? static_cast<unsigned>(active) : 1u;
}

// Windows compares names as NTFS does: each UTF-16 unit upper-cased, with no regard to language.
std::string platNameKey(std::string_view name) {
    std::wstring wide;
    if (!name.empty() && wideOf(name, wide)) {
        std::wstring upper(wide.size(), L'\0');
        const int length =
            LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                          upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
        if (length == static_cast<int>(upper.size())) return utf8Of(upper);
    }
    // Not UTF-8: only its ASCII letters can be folded.
    std::string key(name);
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

char** platArguments(int& argc, char** argv) {
    const wchar_t* line = GetCommandLineW();
    if (line == nullptr) return argv;
    // Kept for the life of the process, as main's own argv is.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    texts = platSplitCommandLine(std::u16string(line, line + std::wcslen(line)));
    if (texts.empty()) return argv;
    pointers.clear();
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    argc = static_cast<int>(texts.size());
    return pointers.data();
}

std::vector<std::string> platExpandWildcards(const std::vector<std::string>& args) {
    std::vector<std::string> expanded;
    for (const std::string& arg : args) {
        // The last component, also after the colon of a drive ("D:*.sgy").
        const std::string_view last = platFileName(arg);
        const std::size_t start = arg.size() - last.size();
        // An option (-?, the help) is never a pattern.
        if (arg.starts_with('-') || last.find_first_of("*?") == std::string_view::npos) {
            expanded.push_back(arg);
            continue;
        }
        const std::string folder = arg.substr(0, start);
        std::vector<std::string> names, matches;
        // FindFirstFileW's own patterns would match 8.3 short names too ("*.sgy" finds "a.sgyx"): the long
        // names are matched here.
        if (!platListDirectory(folder.empty() ? "." : folder, names)) {
            const std::string pattern = platNameKey(last);
            for (std::string& name : names)
                if (name != "." && name != ".." && platWildcardMatch(pattern, platNameKey(name)))
                    matches.push_back(std::move(name));
        }
        if (matches.empty()) {
            expanded.push_back(arg);
            continue;
        }
        std::sort(matches.begin(), matches.end());
        for (const std::string& name : matches)
            expanded.push_back(folder + name);
    }
    return expanded;
}

PlatError platMoveAside(const std::string& path, std::string& asidePath) {
    static std::atomic<unsigned> serial{0};
    const std::string stem = asideStem(path, GetCurrentProcessId(), "/\\");
    std::wstring widePathFrom;
    if (PlatError error = widePath(path, widePathFrom)) return error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = stem + std::to_string(serial.fetch_add(1));
        std::wstring wide;
        if (PlatError error = widePath(candidate, wide)) return error;
        // Without MOVEFILE_REPLACE_EXISTING the move never replaces a file; a file held open without
        // FILE_SHARE_DELETE by another program cannot be moved, which is told here.
        if (MoveFileExW(widePathFrom.c_str(), wide.c_str(), 0)) {
            asidePath = std::move(candidate);
            return {};
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return systemError(error);
    }
    return errorOf(EEXIST);
}
