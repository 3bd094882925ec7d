#include "convert.h"

int writeLogLine(std::FILE* log, const SmfSbpTrame& frame, std::int32_t trameCounter, std::int32_t tracl) {
    // Degrees go through a 32-bit float, as the trace's own values do.
    const auto longitude = static_cast<float>(frame.longitude / 1e6);
    const auto latitude = static_cast<float>(frame.latitude / 1e6);
    return std::fprintf(log, "%f %f %04d%02d%02dT%02d%02d%02d %d %d %d\n", double{longitude},
                        double{latitude}, int{frame.year}, int{frame.month}, int{frame.day},
                        static_cast<int>((frame.timeMs / 3600000) % 24),
                        static_cast<int>((frame.timeMs / 60000) % 60),
                        static_cast<int>((frame.timeMs / 1000) % 60), frame.trameNumber, trameCounter, tracl);
}
