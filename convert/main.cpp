#include "convert.h"
#include "platform.h"

#include <cstdio>
#include <new>
#include <optional>

int main(int argc, char** argv) {
    // Before anything is opened: closed standard streams get the null device, a closed pipe or a file size
    // limit makes writes fail instead of killing the run, and an interrupted run removes its temporaries.
    platProtectProcess();
    // On Windows the arguments come from the wide command line, which may split into another count.
    gParamData = platArguments(argc, argv);
    gParamCount = argc;
    try {
        ConvertOptions options;
        if (const std::optional<int> status = parseCommandLine(options)) return *status;
        return runConversion(options);
    } catch (const std::exception&) {
        platPrint(stdout, NO_MEMORY_LINE);
        return 1;
    }
}
