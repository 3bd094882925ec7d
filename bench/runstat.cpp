// Runs one command and reports its wall-clock time and the peak resident memory of the process it ran.
//
//   sf11runstat [--evict FILE]... COMMAND [ARGUMENT...]
//
// --evict drops FILE's pages from the page cache before the clock starts (written back first, then
// posix_fadvise(POSIX_FADV_DONTNEED)), so that the command reads it from the disk. The command inherits the
// standard streams. One line goes to standard error when it has ended:
// "runstat <seconds> <peak resident KiB> <exit status> <user seconds> <system seconds>". The exit status of
// sf11runstat is the command's.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Dirty pages are not dropped, hence the write-back first.
bool evict(const char* name) {
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "sf11runstat: cannot open %s: %s\n", name, std::strerror(errno));
        return false;
    }
    const int code = fdatasync(fd) != 0 ? errno : posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    if (code != 0) {
        std::fprintf(stderr, "sf11runstat: cannot evict %s: %s\n", name, std::strerror(code));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    while (first + 1 < argc && std::strcmp(argv[first], "--evict") == 0) {
        if (!evict(argv[first + 1])) return 2;
        first += 2;
    }
    if (first >= argc || std::strcmp(argv[first], "--evict") == 0) {
        std::fprintf(stderr, "usage: %s [--evict FILE]... COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[first], argv + first);
        std::fprintf(stderr, "%s: %s\n", argv[first], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            return 2;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // ru_maxrss is in KiB on Linux.
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    std::fprintf(stderr, "runstat %.6f %ld %d %.6f %.6f\n", elapsed.count(), usage.ru_maxrss, code,
                 seconds(usage.ru_utime), seconds(usage.ru_stime));
    return code;
}
