// Prints names in pieces cut inside their UTF-8 sequences, one byte at a time and in two parts, through the
// host layer's lines: on standard output "Profil_é.sbp", on standard error "Линия_2.sbp", each followed by a
// line end. Run by tests/windows/console.py on a console (where the pieces must join into whole characters)
// and into pipes (where the bytes must pass unchanged).
#include "platform.h"

#include <cstdio>
#include <string_view>

int main() {
    platPrint(stdout, "Profil_\xC3");
    platPrint(stdout, "\xA9.sbp\n");
    for (const char c : std::string_view("\xD0\x9B\xD0\xB8\xD0\xBD\xD0\xB8\xD1\x8F_2.sbp\n"))
        platPrint(stderr, std::string_view(&c, 1));
    return std::fflush(stdout) == 0 && std::fflush(stderr) == 0 ? 0 : 1;
}
