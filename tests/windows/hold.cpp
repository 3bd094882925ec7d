// Holds files open as another Windows program would (an acquisition program writing a recording, a viewer
// reading a SEG-Y file), until its standard input ends, for the tests of what the converter meets then.
//
// Usage: hold ACCESS SHARING PATH...
//   ACCESS   r (read) or w (write, the file created when it is not there)
//   SHARING  what the holder lets others do meanwhile: letters of r (read), w (write), d (delete or rename),
//            or - for nothing
// It prints "held" once every file is open, and ends with status 0 when its input ends; 2 when a file cannot
// be opened.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring wideOf(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.resize(std::wcslen(wide.c_str()));
    return wide;
}

} // namespace

int main(int argc, char** mainArgs) {
    // The paths in UTF-8, whatever the ANSI code page.
    char** argv = platArguments(argc, mainArgs);
    if (argc < 4 || (std::strcmp(argv[1], "r") != 0 && std::strcmp(argv[1], "w") != 0)) {
        std::fputs("usage: hold r|w SHARING PATH...\n", stderr);
        return 2;
    }
    const bool write = argv[1][0] == 'w';
    DWORD sharing = 0;
    for (const char* c = argv[2]; *c != '\0'; ++c) {
        if (*c == 'r') sharing |= FILE_SHARE_READ;
        if (*c == 'w') sharing |= FILE_SHARE_WRITE;
        if (*c == 'd') sharing |= FILE_SHARE_DELETE;
    }
    std::vector<HANDLE> held;
    for (int i = 3; i < argc; ++i) {
        const HANDLE h = CreateFileW(wideOf(argv[i]).c_str(), write ? GENERIC_WRITE : GENERIC_READ, sharing,
                                     nullptr, write ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "hold: cannot open %s (error %lu)\n", argv[i], GetLastError());
            return 2;
        }
        held.push_back(h);
    }
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    for (const HANDLE h : held)
        CloseHandle(h);
    return 0;
}
