// Prints the arguments that the host layer reads from the command line, one a line in brackets, for the tests
// that start a program through cmd.exe.
#include "platform.h"

#include <cstdio>

int main(int argc, char** argv) {
    char** args = platArguments(argc, argv);
    for (int i = 1; i < argc; ++i)
        std::printf("[%s]\n", args[i]);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
