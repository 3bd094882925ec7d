// The host layer: the only module that calls the operating system's API (POSIX or Win32). It knows files,
// directories, the process's standard streams and its signals; nothing of recordings or SEG-Y. It includes
// nothing of the project.
//
// Paths are UTF-8 byte strings (on Windows they are turned into wide strings, with the \\?\ prefix for long
// absolute paths). Errors come back as values, an errno-like code and a short reason, and are never printed
// here: the caller tells them with the path it was working on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What went wrong, or code 0 when nothing did. `code` is an errno value (on Windows, the nearest errno value
// to the system's error), `reason` the system's own description of it.
struct PlatError {
    int code = 0;
    std::string reason{};
    explicit operator bool() const { return code != 0; }
};

// The identity of a file: device and inode on POSIX, volume serial number and file index on Windows. Two
// paths name the same file when their identities are equal.
struct PlatFileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool operator==(const PlatFileId&) const = default;
};

// One open file of the host, owned: closed when it goes out of scope (a close that must be checked goes
// through platClose).
struct PlatFile {
    std::intptr_t handle = -1; // a file descriptor, or a Windows HANDLE
    PlatFile() = default;
    PlatFile(const PlatFile&) = delete;
    PlatFile& operator=(const PlatFile&) = delete;
    PlatFile(PlatFile&& other) noexcept : handle(other.handle) { other.handle = -1; }
    PlatFile& operator=(PlatFile&& other) noexcept;
    ~PlatFile();
    bool isOpen() const { return handle != -1; }
};

// The separator that the host puts between a directory and a name.
#ifdef _WIN32
inline constexpr char PLAT_PATH_SEPARATOR = '\\';
#else
inline constexpr char PLAT_PATH_SEPARATOR = '/';
#endif

// The line end of the host's text files (the navigation log).
#ifdef _WIN32
inline constexpr std::string_view PLAT_TEXT_LINE_END = "\r\n";
#else
inline constexpr std::string_view PLAT_TEXT_LINE_END = "\n";
#endif

// True when `c` ends a directory text on this host ('/' everywhere, also '\\' on Windows).
bool platIsSeparator(char c);

// The rules of names of either host. Each host follows its own (PLAT_HOST_RULES); the functions that take
// the rules as an argument let one host check the other's.
enum class PlatHostRules { Posix, Windows };
#ifdef _WIN32
inline constexpr PlatHostRules PLAT_HOST_RULES = PlatHostRules::Windows;
#else
inline constexpr PlatHostRules PLAT_HOST_RULES = PlatHostRules::Posix;
#endif

// The path of `name` inside the directory `dir`: dir, the host's separator unless dir already ends with a
// separator, then name. On Windows a bare drive "X:" gives "X:name", a name in the drive's current folder
// (the folder that listing "X:" shows), not in its root. An empty dir gives the separator and the name.
std::string platJoinPathUnder(PlatHostRules rules, std::string_view dir, std::string_view name);
inline std::string platJoinPath(std::string_view dir, std::string_view name) {
    return platJoinPathUnder(PLAT_HOST_RULES, dir, name);
}

// The last component of `path`: what follows its last separator or, on Windows, a drive's colon
// ("D:LINE_001.sbp" names LINE_001.sbp in drive D's current folder); the whole path when it has neither, and
// nothing after a separator at its end.
std::string_view platFileNameUnder(PlatHostRules rules, std::string_view path);
inline std::string_view platFileName(std::string_view path) {
    return platFileNameUnder(PLAT_HOST_RULES, path);
}

// Whether a file of this name (the last component of a path) would be a device rather than a file: on
// Windows CON, PRN, AUX, NUL, COM0-COM9 and LPT0-LPT9 (also with the superscript digits ¹ ² ³), in any case,
// with any extension, trailing dots and spaces ignored ("aux.sbp.log", "Com1.sgy", "nul ."). Never on POSIX.
bool platIsReservedNameUnder(PlatHostRules rules, std::string_view fileName);
inline bool platIsReservedName(std::string_view fileName) {
    return platIsReservedNameUnder(PLAT_HOST_RULES, fileName);
}

// Whether `name` matches `pattern`, where '*' stands for any run of characters and '?' for one (a UTF-8
// sequence); every other byte stands for itself. Case is the caller's: compare platNameKey()s to match as
// the host's names match.
bool platWildcardMatch(std::string_view pattern, std::string_view name);

// The arguments of a Windows command line (UTF-16), as UTF-8: the program's name, then the arguments as
// Windows' CommandLineToArgvW splits them, except that an odd run of backslashes before a quote that ends the
// line or is followed by a blank is kept whole and the quote closes the argument: cmd.exe users write
// -di "D:\data\" and "%~dp0" for the folder D:\data\, which Windows' rules would read as D:\data" and the
// rest of the line.
std::vector<std::string> platSplitCommandLine(std::u16string_view line);

// The arguments with the wildcards '*' and '?' of their last path component expanded, as the shell expands
// them on POSIX and nothing does on Windows: on Windows each such argument becomes the names of its folder
// that match it (in any case), in byte-wise order of their UTF-8 names, or stays as it is when none matches
// (an argument that begins with '-', an option such as -?, is never expanded); on POSIX (where the shell has
// done it) the arguments as they are.
std::vector<std::string> platExpandWildcards(const std::vector<std::string>& args);

// Opens a regular file for reading in binary mode, without ever waiting (a FIFO is refused, not waited on).
// Directories, FIFOs, devices and sockets are refused with ENODEV-like errors.
PlatError platOpenRead(const std::string& path, PlatFile& file);

// The file's size in bytes, its identity.
PlatError platFileSize(const PlatFile& file, std::int64_t& size);
PlatError platFileIdentity(const PlatFile& file, PlatFileId& id);
// The identity of the file that `path` names, links followed. ENOENT when nothing is there.
PlatError platPathIdentity(const std::string& path, PlatFileId& id);

// The size of the file that `path` names, links followed.
PlatError platPathSize(const std::string& path, std::int64_t& size);

// Reads up to into.size() bytes at `offset`; `got` is what was read, less than asked only at the end of the
// file. Interrupted reads are resumed; a read error (EIO) is an error, never a short count: `got` then counts
// the bytes read before it (a POSIX read stops short before a bad stretch of a disk; ReadFile fails whole).
PlatError platReadAt(const PlatFile& file, std::int64_t offset, std::span<std::uint8_t> into,
                     std::size_t& got);

// Reads the bytes at `offset` into `into` as far as the page cache holds them, without waiting for a disk or
// a share: the count read, into.size() when every byte was there. It stops short at the first byte not in
// the cache, at the end of the file and on an error (then the caller reads on with platReadAt, which waits
// and tells), and reads nothing where the host cannot read so.
std::size_t platReadCached(const PlatFile& file, std::int64_t offset, std::span<std::uint8_t> into);

// Read-ahead hints: the file is read front to back, or only here and there (small pieces of each frame).
void platAdviseSequential(const PlatFile& file);
void platAdviseRandom(const PlatFile& file);

// Creates a new file beside `finalPath`, exclusively (never an existing name, never through a link), for
// writing in binary mode, with the permissions that a file created at `finalPath` would get. `tempPath` is
// its name: the final name with a suffix that says what it is and a random part
// ("...sf11segy-part-PID-RANDOM", or the suffix alone when the final name leaves no room for it in the
// folder's 255 bytes). While the file is open, it is locked (flock on POSIX; on Windows no other handle may
// write it or open it exclusively): this tells it from the stale temporaries that platRemoveStaleTemporaries
// removes.
PlatError platCreateTemporary(const std::string& finalPath, PlatFile& file, std::string& tempPath);
// The same, and tracked in one step (`slot` as platTrackTemporary returns it, -1 when it cannot be tracked;
// untracked with platUntrackTemporary): a terminating signal finds the temporary either not yet created or
// tracked, never in between, so that it does not outlive an interrupted run.
PlatError platCreateTemporary(const std::string& finalPath, PlatFile& file, std::string& tempPath, int& slot);

// Removes the stale temporaries of the output `finalPath`: the files of its folder that bear the name of one
// of its temporaries, made by any process (the long form; the short form too when `finalPath`'s name is too
// long for the long one), and that no process holds open (their lock is taken here, and they are removed
// while it is held). A temporary that is open, a link, a directory or any other kind of file, and every
// other name, stay as they are; so does everything on a file system that has no locks. Errors are not told:
// what cannot be removed stays.
void platRemoveStaleTemporaries(const std::string& finalPath);
// The same for the outputs `finalNames` (names, without their folder) of the folder `dir`, with one listing
// of the folder: the form for a run that writes many outputs into one folder.
//
// A temporary is held only while it is open, so a temporary closed before its rename can be removed as stale
// in between by any call for its final name (in the short form, for any name too long for the long form).
// Both of these keep a run's own temporaries, and another run's, out of reach:
// - the call is made once the run holds the folder's lock (platLockFolder) and before it creates any
//   temporary there, for every name it is to write: what killed runs left goes, nothing of its own exists
//   yet, and no other run that takes the lock is writing there;
// - each output is renamed into place while its temporary is still open, and closed only after:
//   platFlushFile, platRenameOver, then platClose (allowed on both hosts: on Windows the temporary is open
//   with FILE_SHARE_DELETE). This also covers two runs into a folder whose lock the file system does not
//   keep while it keeps the temporaries' (NFS, where a folder opened read-only cannot be locked).
void platRemoveStaleTemporaries(const std::string& dir, const std::vector<std::string>& finalNames);

// Sends what was written to `file` to the disk and waits until it is there (fsync; FlushFileBuffers on
// Windows), so that an output renamed into place after it survives a power cut. A file system that cannot
// flush (EINVAL, ENOTSUP) is no error: there is nothing to wait for.
PlatError platFlushFile(const PlatFile& file);
// Sends the folder `dir` itself (its names: the renames made in it) to the disk: the folder opened read-only
// and flushed, on POSIX; on Windows a success that does nothing (NTFS records renames in its journal). A file
// system that cannot flush a folder is no error.
PlatError platFlushDirectory(const std::string& dir);

// Writes all of `bytes` at the file's current end; interrupted and partial writes are resumed. A full disk, a
// file size limit (SIGXFSZ is ignored, see platProtectProcess) or an I/O error is an error.
PlatError platWrite(const PlatFile& file, std::span<const std::uint8_t> bytes);

// Closes the file and reports what the close reports (some file systems tell a failed write only here).
PlatError platClose(PlatFile& file);

// Renames `from` over `to`, replacing whatever name `to` was (a link at `to` is replaced, never followed).
PlatError platRenameOver(const std::string& from, const std::string& to);

// Renames `from` to `to` only when nothing is at `to`: EEXIST when a name is there, ENOTSUP where the file
// system cannot rename so (the caller then takes its road for a name that may be there).
PlatError platRenameNew(const std::string& from, const std::string& to);

// Moves whatever the name `path` holds (a file, a link) to a new name beside it that nothing held
// (`asidePath`: "...sf11segy-kept-PID-N", which no removal of stale temporaries takes), so that it can be put
// back or removed. ENOENT when nothing is at `path`.
PlatError platMoveAside(const std::string& path, std::string& asidePath);

// Removes the name `path`; a name that is not there is no error.
PlatError platRemove(const std::string& path);

// The names held by the directory `path`, in the order the host gives them ("." and ".." included where the
// host lists them). An error while reading ends the list like its end.
PlatError platListDirectory(const std::string& path, std::vector<std::string>& names);

// Whether `path` names a directory (links followed).
bool platIsDirectory(const std::string& path);

// Whether the user running the program may replace what stands at `path` by a file of its own: EISDIR when
// a directory stands there (links followed), EACCES when a file stands there that this user may not write (on
// Windows, one marked read-only); no error when nothing is there, or a link to no directory (which is
// replaced, never followed). Nothing there, the usual case, costs one look-up.
PlatError platMayReplace(const std::string& path);

// The process in a hostile surrounding: standard input, output and error that are closed are opened on the
// null device (so that no output file gets descriptor 1); SIGPIPE and SIGXFSZ are ignored, so that a closed
// pipe or a file size limit makes writes fail instead of killing the run.
//
// The signals that end a process and that it may catch (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF), those whose action is still the default one (a signal that the
// caller ignores, as nohup does, stays ignored; one that some library already handles stays its), are blocked
// in the calling thread, so that every thread it starts afterwards has them blocked too, and one thread of
// the host layer takes them. On such a signal that thread waits for a commit in flight (PlatCommitGuard) and
// holds back every later one, waits for a creation of a temporary in flight and holds back every later one,
// removes every temporary tracked below, then ends the process by that signal (its default action: the exit
// status tells the signal). On Windows the console's control handler (Ctrl-C, Ctrl-Break, a closed console,
// log-off, shut-down), which runs on a thread of its own, does the same.
//
// On Windows a console standard error is also asked to show escape sequences (virtual-terminal processing),
// until the process ends.
//
// Call it first thing in main, before any thread is started. SIGBUS and SIGSEGV are never blocked: a
// fault must reach the thread that makes it.
void platProtectProcess();

// Held by the committer of outputs around the renames that put one recording's outputs under their final
// names (and around the removal of its temporaries when they are given up), so that a terminating signal
// finds them all committed or none. Hold it only around those renames and removals: never while writing,
// flushing, printing or waiting for another thread, since the signal waits for it. A guard inside another
// guard of the same thread counts once.
struct PlatCommitGuard {
    PlatCommitGuard();
    ~PlatCommitGuard();
    PlatCommitGuard(const PlatCommitGuard&) = delete;
    PlatCommitGuard& operator=(const PlatCommitGuard&) = delete;
};

// The lock that a run holds on its output folder while it writes into it, so that two runs into one folder
// take turns. It is advisory: only runs that ask for it wait. On POSIX it is flock on the folder itself
// (nothing is written into the folder); on Windows, LockFileEx on the file ".sf11segy-lock" in the folder,
// created when missing and then left in place (it holds no bytes; it is never an output, whose names end in
// .sgy or .log, and removing it is harmless). The lock goes when the object goes (or the process ends,
// however it ends). A process takes one lock per folder: a second lock on a folder it holds waits for ever.
struct PlatFolderLock {
    PlatFile file{}; // the folder, or its lock file; not open when no lock is held
    PlatFolderLock() = default;
    PlatFolderLock(PlatFolderLock&&) noexcept = default;
    PlatFolderLock& operator=(PlatFolderLock&&) noexcept = default;
    bool held() const { return file.isOpen(); }
};

// Takes the lock of the folder `dir`, waiting while another process holds it: `beforeWaiting` (when given) is
// called once, just before the wait, and only when there is a wait; `waited` tells afterwards whether there
// was one. A folder on a file system without locks (NFS without its lock service, some FUSE file systems:
// ENOLCK, EOPNOTSUPP, EINVAL...) gives success with no lock held and no wait: the run goes on without turns.
// Any other error (no such folder, no right to open it) is returned with no lock held: the caller may go on
// without it too, and tell its own error when it writes into the folder.
PlatError platLockFolder(const std::string& dir, PlatFolderLock& lock, bool& waited,
                         const std::function<void()>& beforeWaiting = {});

// Temporary files that an interrupted run must not leave behind. platTrackTemporary returns a slot (or -1
// when the path cannot be tracked); platUntrackTemporary(slot) forgets it again once the file has been
// renamed into place or removed. Safe to call from several threads. A temporary tracked after its creation
// can be left by a signal that comes in between: the four-argument platCreateTemporary has no such moment.
int platTrackTemporary(const std::string& path);
void platUntrackTemporary(int slot);

// The programs' lines, on standard output or standard error (`stream` is stdout or stderr; any other stream
// gets the bytes through the C library): every line that a program prints goes through these, after what
// it wrote to `stream` through the C library. The bytes go out unchanged to a file, a pipe, and every
// stream on POSIX. On Windows a console is no byte stream: there the text, UTF-8, is written as UTF-16
// (WriteConsoleW, each line end as CR LF, as the C library's text stream writes it), so that names outside
// ASCII show in every code page of the console. A text may end inside a UTF-8 sequence: the next text
// finishes it. When the console cannot be written the bytes go through the C library, whose stream then
// holds the error (ferror) as for any other failed write.
void platPrint(std::FILE* stream, std::string_view text);
#ifdef __MINGW32__
#define PLAT_PRINTF_STYLE gnu_printf // MinGW-w64's own printf (C99), not msvcrt's
#else
#define PLAT_PRINTF_STYLE printf
#endif
[[gnu::format(PLAT_PRINTF_STYLE, 2, 3)]] void platPrintf(std::FILE* stream, const char* format, ...);

// UTF-8 written in pieces, turned into UTF-16 piece by piece, for a console: a sequence that one piece leaves
// unfinished is held until the next piece ends it (a line printed in parts, or from a buffer of a fixed
// size, may be cut anywhere). A byte that begins no sequence, or the part of a sequence that a byte breaks
// off (an overlong form, a surrogate, beyond U+10FFFF), becomes one U+FFFD, as Windows' own conversion gives
// it.
struct PlatUtf8Pieces {
    std::uint32_t code = 0;   // the bits of the sequence held so far
    unsigned char needed = 0; // its continuation bytes still to come
    unsigned char low = 0x80; // the range of the next continuation byte
    unsigned char high = 0xBF;
};
// Appends the UTF-16 of `piece` to `wide`, a sequence left unfinished held in `pieces`.
void platAppendUtf16(PlatUtf8Pieces& pieces, std::string_view piece, std::u16string& wide);

// Whether standard error is a terminal (a console window on Windows).
bool platStderrIsTerminal();

// Whether standard error's terminal shows escape sequences (ESC[K): a POSIX terminal; on Windows a console in
// which virtual-terminal processing could be turned on (platProtectProcess turns it on). False when standard
// error is no terminal.
bool platConsoleHasVt();

// Whether the program has a console window of its own, that closes when it ends: started from Explorer by a
// double click rather than from a console. Never on POSIX.
bool platConsoleIsOwn();

// The number of CPUs the process may run on (at least 1).
unsigned platCpuCount();

// Whether this CPU runs AVX2 instructions (asked once; false on a CPU that is not x86).
bool platCpuRunsAvx2();

// The identity key of a file name for telling two outputs apart: the name as it is on a host whose names
// are case-sensitive; on Windows, whose names are not, the name upper-cased as NTFS compares names.
std::string platNameKey(std::string_view name);

// The program's arguments as UTF-8, the encoding of every path given to this layer: `argv` itself on POSIX;
// on Windows, where main's argv is in the ANSI code page (which cannot name every file), the arguments of the
// wide command line as platSplitCommandLine splits it, whose count may differ from main's: `argc` becomes
// theirs. The array ends with a null pointer; it and its strings live as long as the process.
char** platArguments(int& argc, char** argv);
