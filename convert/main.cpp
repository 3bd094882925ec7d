#include "convert.h"

int main(int argc, char** argv) {
    gParamCount = argc;
    gParamData = argv;
    ConvertOptions options;
    if (!parseCommandLine(options)) return 0;
    return runConversion(options);
}
