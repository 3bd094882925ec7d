// The host layer on POSIX systems (Linux, the BSDs, macOS).
#include "platform.h"
#include "tracked.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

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

extern "C" void removeTemporariesAndDie(int signalNumber) {
    trackedPaths.removeAll([](const char* path) { ::unlink(path); });
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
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
    PlatFile opened;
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

void platAdviseSequential(const PlatFile& file) {
    posix_fadvise(fdOf(file), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void platAdviseRandom(const PlatFile& file) {
    posix_fadvise(fdOf(file), 0, 0, POSIX_FADV_RANDOM);
}

PlatError platCreateTemporary(const std::string& finalPath, PlatFile& file, std::string& tempPath) {
    static std::atomic<unsigned> serial{0};
    const std::string stem = temporaryStem(finalPath, static_cast<unsigned long>(::getpid()), "/");
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = stem + std::to_string(serial.fetch_add(1));
        // 0666 less the umask: the permissions that creating the final name would give.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file = PlatFile{};
            file.handle = fd;
            tempPath = std::move(candidate);
            return {};
        }
        if (errno != EEXIST) return lastError();
    }
    return errorOf(EEXIST);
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

PlatError platRemove(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return lastError();
    return {};
}

PlatError platListDirectory(const std::string& path, std::vector<std::string>& names) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return lastError();
    PlatError error;
    try {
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

void platProtectProcess() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        openOnNull(fd);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        // A signal that the caller ignores (nohup) stays ignored.
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signalNumber, &action, nullptr);
    }
}

int platTrackTemporary(const std::string& path) {
    return trackedPaths.track(path);
}

void platUntrackTemporary(int slot) {
    trackedPaths.untrack(slot);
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

char** platArguments(int, char** argv) {
    return argv;
}
