// Writes to the file it is given what the host layer says of the console before and after
// platProtectProcess: whether standard error is a terminal, shows escape sequences, and is the program's own.
// Run by tests/windows/run.sh in a pseudo-terminal, where Wine gives the program a console.
#include "platform.h"

#include <cstdio>

namespace {

void tell(std::FILE* out, const char* when) {
    std::fprintf(out, "%s terminal=%d vt=%d own=%d\n", when, platStderrIsTerminal(), platConsoleHasVt(),
                 platConsoleIsOwn());
}

} // namespace

int main(int argc, char** argv) {
    char** args = platArguments(argc, argv);
    if (argc != 2) return 2;
    std::FILE* out = std::fopen(args[1], "w");
    if (out == nullptr) return 1;
    tell(out, "before");
    platProtectProcess();
    tell(out, "after");
    return std::fclose(out) == 0 ? 0 : 1;
}
