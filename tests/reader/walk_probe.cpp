// A recording walked frame by frame as a program of its own, for tests that run it under strace's fault
// injection or measure its peak memory:
//
//   walk_probe headers|trace|reader SAMPLE_BEGIN SAMPLE_END FILE
//
// `headers` and `trace` walk the file with smfWalkNext (reading the samples [SAMPLE_BEGIN, SAMPLE_END) for a
// trace), `reader` with readSmfTrame. One line per frame, "frame OFFSET TRAMESIZE FIRST_SAMPLE SAMPLE_BYTES
// SAMPLES_HASH" (FNV-1a of the sample bytes, in hexadecimal), then "end" or the fault's line naming the file,
// then "reads-whole 0|1" (whether the walk read whole blocks at some frame, as from a disk, rather than only
// its pieces from the page cache) and "peak-rss-kib N". Exit status 0 at the end of the data, 1 on a fault,
// 2 on bad usage or a file that cannot be opened.
#include "SmfRecords.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <sys/resource.h>

namespace {

void printPeakMemory() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak-rss-kib %ld\n", usage.ru_maxrss);
}

unsigned long long hashOf(std::span<const std::uint8_t> bytes) {
    unsigned long long hash = 14695981039346656037ull;
    for (const std::uint8_t byte : bytes)
        hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

int finish(const SmfFault& fault, const std::string& path, bool readsWhole = false) {
    if (fault.kind == SmfFaultKind::none)
        std::printf("end\n");
    else
        std::printf("%s\n", smfFaultText(fault, path).c_str());
    std::printf("reads-whole %d\n", readsWhole ? 1 : 0);
    printPeakMemory();
    return fault.kind == SmfFaultKind::none ? 0 : 1;
}

int walkWithReader(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 2;
    SmfSbpTrame record{};
    std::vector<std::uint8_t> frameBuffer;
    std::int64_t offset = 0;
    SmfFault fault;
    for (;;) {
        const std::int64_t at = offset;
        const int result = readSmfTrame(file, &record, SMF_TRAME_SBP, &offset, frameBuffer, &fault);
        if (result != 1) break;
        const std::span<const std::uint8_t> samples(
            reinterpret_cast<const std::uint8_t*>(record.sbpSample.data()),
            record.sbpSample.size() * sizeof(float));
        std::printf("frame %lld %u 0 %zu %llx\n", static_cast<long long>(at), record.trameSize,
                    samples.size(), hashOf(samples));
        smfRelease(&record);
    }
    std::fclose(file);
    return finish(fault, path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const std::string mode = argv[1];
    const std::string path = argv[4];
    if (mode == "reader") return walkWithReader(path);
    if (mode != "headers" && mode != "trace") return 2;

    PlatFile file;
    if (platOpenRead(path, file)) return 2;
    SmfWalk walk;
    walk.sampleBegin = std::strtoull(argv[2], nullptr, 10);
    walk.sampleEnd = std::strtoull(argv[3], nullptr, 10);
    SmfFault fault;
    if (smfWalkStart(walk, file, mode == "trace" ? SmfReach::trace : SmfReach::headers, fault) != 1)
        return finish(fault, path);
    SmfSbpView view;
    bool readWhole = false;
    while (smfWalkNext(walk, view, fault) == 1) {
        std::printf("frame %lld %u %zu %zu %llx\n", static_cast<long long>(view.offset), view.trameSize,
                    view.firstSample, view.samples.size(), hashOf(view.samples));
        readWhole = readWhole || walk.readsWhole;
    }
    return finish(fault, path, readWhole || walk.readsWhole);
}
