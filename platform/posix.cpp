// The host layer on POSIX systems (Linux, the BSDs, macOS).
#include "platform.h"
#include "tracked.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#if defined(__linux__)
#include <sys/random.h>
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
#include <stdlib.h> // arc4random_buf
#endif

namespace {

PlatError errorOf(int code) {
    return {code != 0 ? code : EIO, std::strerror(code != 0 ? code : EIO)};
}

PlatError lastError() {
    return errorOf(errno);
}

int fdOf(const PlatFile& file) {
    return static_cast<int>(file.handle);
}

PlatFileId identityOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Temporary files to remove when a signal ends the run.
TrackedPaths<char, 4096> trackedPaths;

void removeTracked() {
    trackedPaths.removeAll([](const char* path) { ::unlink(path); });
}

// The signals that end a process by default and that it may catch. A catchable signal that stops it
// (SIGTSTP) or that it ignores by default (SIGCHLD) leaves nothing to clean.
constexpr int TERMINATING_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1,
                                       SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
// Those that the host layer's thread takes: the ones whose action was the default one.
sigset_t takenSignals;

// Ends the process by `signalNumber`, as its default action does, once nothing of the run is left halfway.
[[noreturn]] void endBySignal(int signalNumber) {
    stopCommitsAndCreations();
    removeTracked();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    // Blocked in this thread, the signal waits for it; unblocked, its default action ends the whole process.
    ::raise(signalNumber);
    // cppcheck-suppress unreachableCode ; raise returns here: the signal is blocked in this thread until
    // below
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + signalNumber);
}

extern "C" void* takeSignals(void*) {
    for (;;) {
        int signalNumber = 0;
        if (::sigwait(&takenSignals, &signalNumber) == 0) endBySignal(signalNumber);
    }
}

// Where no thread can be started for the signals: a handler, as async-signal-safe as the slots allow, that
// cannot wait for the workers.
extern "C" void removeTemporariesAndDie(int signalNumber) {
    removeTracked();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// A number from the system's random source, for the names of temporaries. Without one, the clock, the
// process's number and a count still make names that differ; a name met again is drawn anew anyway.
std::uint64_t randomNumber() {
    std::uint64_t value = 0;
#if defined(__linux__)
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
    ::arc4random_buf(&value, sizeof value);
    if (value != 0) return value;
#endif
    if (const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC); fd >= 0) {
        const ssize_t got = ::read(fd, &value, sizeof value);
        ::close(fd);
        if (got == static_cast<ssize_t>(sizeof value)) return value;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return mixedBits(
        (static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec)) ^
        (static_cast<std::uint64_t>(::getpid()) << 40));
}

// flock, resumed when interrupted; its errno when it fails.
int lockFile(int fd, int operation) {
    while (::flock(fd, operation) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

// A file system that keeps no locks (NFS without its lock service, where flock becomes a byte-range lock
// that a read-only descriptor cannot take; some FUSE file systems).
bool keepsNoLocks(int code) {
    // ENOTSUP and EOPNOTSUPP are one value on Linux, two on other hosts.
    // NOLINTNEXTLINE(misc-redundant-expression)
    return code == ENOLCK || code == EOPNOTSUPP || code == ENOTSUP || code == EINVAL || code == ENOSYS ||
           code == EBADF;
}

// A file system that cannot flush what was asked: nothing to wait for.
bool cannotFlush(int code) {
    // NOLINTNEXTLINE(misc-redundant-expression): ENOTSUP and EOPNOTSUPP, one value on Linux
    return code == EINVAL || code == ENOTSUP || code == EOPNOTSUPP || code == ENOSYS;
}

PlatError flushDescriptor(int fd) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        return cannotFlush(errno) ? PlatError{} : lastError();
    }
    return {};
}

// Locks a temporary just created at `fd`; false when it is not the writer's to keep: a remover of stale
// temporaries holds it, or has removed it already (the name is then given up, and another one drawn). Where
// the file system keeps no locks, the file is kept unlocked (and no remover can lock it either).
bool lockNewTemporary(int fd) {
    const int refused = lockFile(fd, LOCK_EX | LOCK_NB);
    if (refused != 0) return refused != EWOULDBLOCK;
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

PlatError createTemporary(const std::string& finalPath, PlatFile& file, std::string& tempPath, int* slot) {
    const std::string stem = temporaryStem(finalPath, static_cast<unsigned long>(::getpid()), "/");
    // A signal that ends the run waits until the file is tracked, or finds it not yet created.
    Gate& creations = hostGates().creations;
    creations.enter();
    PlatError error = errorOf(EEXIST);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = stem + temporaryRandomPart(randomNumber());
        // 0666 less the umask: the permissions that creating the final name would give.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = lastError();
            break;
        }
        PlatFile created;
        created.handle = fd;
        if (!lockNewTemporary(fd)) continue;
        if (slot != nullptr) *slot = trackedPaths.track(candidate);
        file = std::move(created);
        tempPath = std::move(candidate);
        error = {};
        break;
    }
    creations.leave();
    return error;
}

// Removes the temporary at `path` when it is a regular file that no process holds.
void removeIfStale(const std::string& path) {
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    PlatFile opened; // closes the descriptor, and so drops its lock, on every way out
    // cppcheck-suppress unreadVariable ; the file is held for its destructor
    opened.handle = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || lockFile(fd, LOCK_EX | LOCK_NB) != 0) return;
    // The name still names the file locked here.
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) return;
    ::unlink(path.c_str());
}

// A standard descriptor that is closed gets the null device, so that the next file opened cannot become it.
void openOnNull(int fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
}

} // namespace

PlatFile& PlatFile::operator=(PlatFile&& other) noexcept {
    if (this != &other) {
        if (isOpen()) ::close(fdOf(*this));
        handle = other.handle;
        other.handle = -1;
    }
    return *this;
}

PlatFile::~PlatFile() {
    if (isOpen()) ::close(fdOf(*this));
}

bool platIsSeparator(char c) {
    return c == '/';
}

PlatError platOpenRead(const std::string& path, PlatFile& file) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return lastError();
    PlatFile opened; // closes the descriptor, and so drops its lock, on every way out
    // cppcheck-suppress unreadVariable ; the file is held for its destructor
    opened.handle = fd;
    struct stat st;
    if (fstat(fd, &st) != 0) return lastError();
    if (!S_ISREG(st.st_mode)) return errorOf(S_ISDIR(st.st_mode) ? EISDIR : ENODEV);
    // Reads of a regular file never wait for a writer; the flag only mattered for opening a FIFO.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file = std::move(opened);
    return {};
}

PlatError platFileSize(const PlatFile& file, std::int64_t& size) {
    struct stat st;
    if (fstat(fdOf(file), &st) != 0) return lastError();
    size = st.st_size;
    return {};
}

PlatError platFileIdentity(const PlatFile& file, PlatFileId& id) {
    struct stat st;
    if (fstat(fdOf(file), &st) != 0) return lastError();
    id = identityOf(st);
    return {};
}

PlatError platPathIdentity(const std::string& path, PlatFileId& id) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return lastError();
    id = identityOf(st);
    return {};
}

PlatError platPathSize(const std::string& path, std::int64_t& size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return lastError();
    size = static_cast<std::int64_t>(st.st_size);
    return {};
}

PlatError platReadAt(const PlatFile& file, std::int64_t offset, std::span<std::uint8_t> into,
                     std::size_t& got) {
    got = 0;
    while (got < into.size()) {
        const ssize_t n = ::pread(fdOf(file), into.data() + got, into.size() - got,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return {};
}

std::size_t platReadCached([[maybe_unused]] const PlatFile& file, [[maybe_unused]] std::int64_t offset,
                           [[maybe_unused]] std::span<std::uint8_t> into) {
    std::size_t got = 0;
#ifdef RWF_NOWAIT
    while (got < into.size()) {
        iovec piece{into.data() + got, into.size() - got};
        const ssize_t n = ::preadv2(fdOf(file), &piece, 1,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(got)), RWF_NOWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // EAGAIN: not in the cache; EOPNOTSUPP: this file system cannot tell
        got += static_cast<std::size_t>(n);
    }
#endif
    return got;
}

void platAdviseSequential(const PlatFile& file) {
    posix_fadvise(fdOf(file), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void platAdviseRandom(const PlatFile& file) {
    posix_fadvise(fdOf(file), 0, 0, POSIX_FADV_RANDOM);
}

PlatError platCreateTemporary(const std::string& finalPath, PlatFile& file, std::string& tempPath) {
    return createTemporary(finalPath, file, tempPath, nullptr);
}

PlatError platCreateTemporary(const std::string& finalPath, PlatFile& file, std::string& tempPath,
                              int& slot) {
    slot = -1;
    return createTemporary(finalPath, file, tempPath, &slot);
}

void platRemoveStaleTemporaries(const std::string& finalPath) {
    std::string folder, name;
    splitFolder(finalPath, "/", folder, name);
    platRemoveStaleTemporaries(folder, {name});
}

void platRemoveStaleTemporaries(const std::string& dir, const std::vector<std::string>& finalNames) {
    const TemporariesOf temporaries(finalNames, [](std::string_view name) { return std::string(name); });
    const std::string folder = folderPrefix(dir, "/", '/');
    std::vector<std::string> names;
    // A listing cut short by an error still gives the names read before it.
    platListDirectory(folder.empty() ? "." : folder, names);
    for (const std::string& entry : names)
        if (temporaries.match(entry)) removeIfStale(folder + entry);
}

PlatError platFlushFile(const PlatFile& file) {
    return flushDescriptor(fdOf(file));
}

PlatError platFlushDirectory(const std::string& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return lastError();
    PlatFile opened; // closes the descriptor once flushed
    // cppcheck-suppress unreadVariable ; the file is held for its destructor
    opened.handle = fd;
    return flushDescriptor(fd);
}

PlatError platWrite(const PlatFile& file, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fdOf(file), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        if (n == 0) return errorOf(EIO);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

PlatError platClose(PlatFile& file) {
    if (!file.isOpen()) return {};
    const int fd = fdOf(file);
    file.handle = -1;
    // After an interrupted close the descriptor is gone on Linux: it is never closed twice.
    if (::close(fd) != 0 && errno != EINTR) return lastError();
    return {};
}

PlatError platRenameOver(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return lastError();
    return {};
}

PlatError platRenameNew(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    return errno == EINVAL ? errorOf(ENOTSUP) : lastError();
}

PlatError platRemove(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return lastError();
    return {};
}

PlatError platListDirectory(const std::string& path, std::vector<std::string>& names) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return lastError();
    PlatError error;
    try {
        // cppcheck-suppress readdirCalled ; the stream is this call's own, so readdir is thread-safe here
        while (const dirent* entry = ::readdir(dir))
            names.emplace_back(entry->d_name);
    } catch (const std::exception&) {
        error = errorOf(ENOMEM);
    }
    ::closedir(dir);
    return error;
}

bool platIsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PlatError platMayReplace(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return errorOf(EISDIR);
    } else if (errno == ENOENT) {
        return {}; // nothing, or a link to nothing
    }
    // The user's own permission, as the file system checks it: root may write any file.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) == 0 || errno == ENOENT) return {};
    return errno == EACCES || errno == EPERM || errno == EROFS ? errorOf(errno) : PlatError{};
}

void platProtectProcess() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            openOnNull(fd);
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);
        sigemptyset(&takenSignals);
        for (const int signalNumber : TERMINATING_SIGNALS) {
            struct sigaction previous {};
            // A signal that the caller ignores (nohup) stays ignored, one that is handled stays handled.
            if (::sigaction(signalNumber, nullptr, &previous) == 0 && (previous.sa_flags & SA_SIGINFO) == 0 &&
                previous.sa_handler == SIG_DFL)
                sigaddset(&takenSignals, signalNumber);
        }
        ::pthread_sigmask(SIG_BLOCK, &takenSignals, nullptr);
        // A small stack: the thread only waits, then removes files.
        const long least = ::sysconf(_SC_THREAD_STACK_MIN);
        const std::size_t stack =
            std::max<std::size_t>(least > 0 ? static_cast<std::size_t>(least) : 0, 256 << 10);
        pthread_attr_t attributes;
        pthread_t taker;
        bool started = ::pthread_attr_init(&attributes) == 0;
        if (started) {
            ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
            ::pthread_attr_setstacksize(&attributes, stack);
            started = ::pthread_create(&taker, &attributes, takeSignals, nullptr) == 0;
            ::pthread_attr_destroy(&attributes);
        }
        if (started) return;
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndDie;
        sigemptyset(&action.sa_mask);
        for (const int signalNumber : TERMINATING_SIGNALS)
            if (sigismember(&takenSignals, signalNumber) == 1) ::sigaction(signalNumber, &action, nullptr);
        ::pthread_sigmask(SIG_UNBLOCK, &takenSignals, nullptr);
    });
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
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return lastError();
    PlatFile folder;
    folder.handle = fd;
    int refused = lockFile(fd, LOCK_EX | LOCK_NB);
    if (refused == EWOULDBLOCK) {
        if (beforeWaiting) beforeWaiting();
        waited = true;
        refused = lockFile(fd, LOCK_EX);
    }
    if (refused != 0) return keepsNoLocks(refused) ? PlatError{} : errorOf(refused);
    lock.file = std::move(folder);
    return {};
}

int platTrackTemporary(const std::string& path) {
    return trackedPaths.track(path);
}

void platUntrackTemporary(int slot) {
    trackedPaths.untrack(slot);
}

// A terminal takes UTF-8 as it is: every stream gets the bytes.
void platPrint(std::FILE* stream, std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

void platPrintf(std::FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
}

bool platStderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

unsigned platCpuCount() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

std::string platNameKey(std::string_view name) {
    return std::string(name);
}

char** platArguments(int&, char** argv) {
    return argv;
}

PlatError platMoveAside(const std::string& path, std::string& asidePath) {
    static std::atomic<unsigned> serial{0};
    const std::string stem = asideStem(path, static_cast<unsigned long>(::getpid()), "/");
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = stem + std::to_string(serial.fetch_add(1));
        // Never over an existing name: the move must not replace a file of its own.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            asidePath = std::move(candidate);
            return {};
        }
        if (errno == EINVAL) { // a file system without RENAME_NOREPLACE: the name is tested first
            struct stat st;
            if (::lstat(candidate.c_str(), &st) == 0) continue;
            if (::rename(path.c_str(), candidate.c_str()) != 0) return lastError();
            asidePath = std::move(candidate);
            return {};
        }
        if (errno != EEXIST) return lastError();
    }
    return errorOf(EEXIST);
}

bool platConsoleHasVt() {
    return platStderrIsTerminal();
}

bool platConsoleIsOwn() {
    return false;
}

std::vector<std::string> platExpandWildcards(const std::vector<std::string>& args) {
    return args;
}
