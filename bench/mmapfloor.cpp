// The mapped-input floor: what it costs to see every page of the recordings through a memory mapping and to
// write as many bytes as the SEG-Y output holds, with no work on the samples.
//
//   sf11mmapfloor OUTPUT BYTES INPUT...
//
// Each input is mapped in windows of 16 MiB (memory stays bounded, as the converter's must), one byte of
// every page is read, and the window is unmapped. OUTPUT is then written with BYTES zero bytes in 1 MiB
// writes, as dd does for the read-and-write floor. Exit status 0, or 1 with a line on standard error.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t windowBytes = std::size_t{16} << 20;
constexpr std::size_t writeBytes = std::size_t{1} << 20;

int fail(const char* what, const char* name) {
    std::fprintf(stderr, "sf11mmapfloor: %s %s: %s\n", what, name, std::strerror(errno));
    return 1;
}

// Reads one byte of every page of the file through windows of the mapping; adds them into `sum` so that the
// reads cannot be left out.
int touchPages(const char* name, std::uint64_t& sum) {
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open", name);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int code = fail("cannot stat", name);
        close(fd);
        return code;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::uint64_t at = 0; at < size; at += windowBytes) {
        const auto length = static_cast<std::size_t>(size - at < windowBytes ? size - at : windowBytes);
        void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(at));
        if (map == MAP_FAILED) {
            const int code = fail("cannot map", name);
            close(fd);
            return code;
        }
        madvise(map, length, MADV_SEQUENTIAL);
        const auto* bytes = static_cast<const unsigned char*>(map);
        for (std::size_t i = 0; i < length; i += page)
            sum += bytes[i];
        munmap(map, length);
    }
    close(fd);
    return 0;
}

int writeZeros(const char* name, std::uint64_t bytes) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("cannot create", name);
    const std::vector<char> block(writeBytes, 0);
    while (bytes > 0) {
        const std::size_t want = bytes < writeBytes ? static_cast<std::size_t>(bytes) : writeBytes;
        const ssize_t done = write(fd, block.data(), want);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            const int code = fail("cannot write", name);
            close(fd);
            return code;
        }
        bytes -= static_cast<std::uint64_t>(done);
    }
    if (close(fd) != 0) return fail("cannot close", name);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUTPUT BYTES INPUT...\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long bytes = std::strtoull(argv[2], &end, 10);
    if (errno != 0 || end == argv[2] || *end != '\0') {
        std::fprintf(stderr, "sf11mmapfloor: not a byte count: %s\n", argv[2]);
        return 2;
    }
    std::uint64_t sum = 0;
    for (int i = 3; i < argc; ++i) {
        if (touchPages(argv[i], sum) != 0) return 1;
    }
    if (writeZeros(argv[1], bytes) != 0) return 1;
    // The sum is of no interest: printing it keeps the compiler from leaving out the reads.
    std::printf("%llu\n", static_cast<unsigned long long>(sum));
    return 0;
}
