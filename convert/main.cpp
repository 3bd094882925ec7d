#include "convert.h"
#include "platform.h"

#include <cstdio>
#include <new>

int main(int argc, char** argv) {
    // Before anything is opened: closed standard streams get the null device, a closed pipe or a file size
    // limit makes writes fail instead of killing the run, and an interrupted run removes its temporaries.
    platProtectProcess();
    gParamCount = argc;
    gParamData = platArguments(argc, argv);
    try {
        ConvertOptions options;
        if (!parseCommandLine(options)) return 0;
        return runConversion(options);
    } catch (const std::exception&) {
        std::printf(" Memory allocation failed. Program terminated.\n");
        return 1;
    }
}
