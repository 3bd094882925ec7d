// A share at the far end of a network link, for run.sh: a read-only FUSE file system that passes one folder
// through and gives every read the round trip and the bandwidth of the link.
//
//   sf11slowlink [--10gbe] SOURCE MOUNTPOINT
//
// Each read waits 0.5 ms from its request, then its bytes cross one link shared by every read in flight at
// 117 MB/s (1 GbE as a file share sees it), or 1170 MB/s with --10gbe. Reads in flight wait out their round
// trips side by side, as the requests that a share's client keeps in flight do; their bytes cross one after
// the other. The file system keeps no file's pages in the kernel's cache from one open to the next (FUSE
// drops them at each open unless told to keep them), so that every run reads through the link, while the
// folder's own files stay in the page cache of this machine as on a server. It mounts, goes to the
// background and serves until it is unmounted (fusermount3 -u or umount). Exit status 0, or 1 with a line on
// standard error; 2 for a bad command line.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::microseconds roundTrip{500};
constexpr double gigabitBytesPerSecond = 117e6;

struct Link {
    int source = -1; // the folder passed through, open as a path
    double bytesPerSecond = gigabitBytesPerSecond;
    std::mutex mutex;
    Clock::time_point idleFrom{}; // when the bytes already admitted have crossed
};

Link& currentLink() {
    return *static_cast<Link*>(fuse_get_context()->private_data);
}

// When a read asked for at `asked` and giving `bytes` is answered: after its round trip, and after the bytes
// of the reads admitted before it have crossed.
Clock::time_point admit(Link& l, Clock::time_point asked, std::size_t bytes) {
    const std::chrono::duration<double> crossing(static_cast<double>(bytes) / l.bytesPerSecond);
    const std::lock_guard lock(l.mutex);
    const Clock::time_point start = std::max(asked + roundTrip, l.idleFrom);
    l.idleFrom = start + std::chrono::duration_cast<Clock::duration>(crossing);
    return l.idleFrom;
}

// FUSE names every file from the mount's root ("/", "/NAME"); the folder is opened relative to its own fd.
const char* relative(const char* path) {
    return path[1] == '\0' ? "." : path + 1;
}

int getAttributes(const char* path, struct stat* st, fuse_file_info* fi) {
    const int code = fi != nullptr ? fstat(static_cast<int>(fi->fh), st)
                                   : fstatat(currentLink().source, relative(path), st, 0);
    return code == 0 ? 0 : -errno;
}

int readFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*fi*/,
               fuse_readdir_flags /*flags*/) {
    const int fd = openat(currentLink().source, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* folder = fdopendir(fd);
    if (folder == nullptr) {
        const int code = errno;
        close(fd);
        return -code;
    }
    // cppcheck-suppress readdirCalled ; the stream is this call's own, so readdir is thread-safe here
    while (const dirent* entry = readdir(folder)) {
        if (fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    closedir(folder);
    return 0;
}

int openFile(const char* path, fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    const int fd = openat(currentLink().source, relative(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    fi->keep_cache = 0;
    return 0;
}

int readFile(const char* /*path*/, char* buffer, std::size_t size, off_t offset, fuse_file_info* fi) {
    const Clock::time_point asked = Clock::now();
    ssize_t got = -1;
    do {
        got = pread(static_cast<int>(fi->fh), buffer, size, offset);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -errno;
    std::this_thread::sleep_until(admit(currentLink(), asked, static_cast<std::size_t>(got)));
    return static_cast<int>(got);
}

int releaseFile(const char* /*path*/, fuse_file_info* fi) {
    close(static_cast<int>(fi->fh));
    return 0;
}

fuse_operations operations() {
    fuse_operations ops{};
    ops.getattr = getAttributes;
    ops.readdir = readFolder;
    ops.open = openFile;
    ops.read = readFile;
    ops.release = releaseFile;
    return ops;
}

} // namespace

int main(int argc, char** argv) {
    static Link state;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--10gbe") == 0) {
        state.bytesPerSecond = 10 * gigabitBytesPerSecond;
        first = 2;
    }
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: %s [--10gbe] SOURCE MOUNTPOINT\n", argv[0]);
        return 2;
    }
    // Opened before FUSE goes to the background, which changes to the root folder.
    state.source = open(argv[first], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (state.source < 0) {
        std::fprintf(stderr, "sf11slowlink: cannot open %s: %s\n", argv[first], std::strerror(errno));
        return 1;
    }
    std::string options = "-oro,fsname=sf11slowlink";
    std::vector<char*> args{argv[0], options.data(), argv[first + 1]};
    const fuse_operations ops = operations();
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, &state) == 0 ? 0 : 1;
}
