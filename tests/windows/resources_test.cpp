// Every Windows program carries the project's version in its version resource (what Explorer's properties
// show) and an application manifest that asks for long paths, UTF-8 as the ANSI code page, and names Windows
// 10 and 11.
#include "sf11_version.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Each char becomes one wchar_t with no code page conversion, so the text passed in is expected to
// be ASCII.
std::wstring wideOf(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

const std::vector<std::string>& programs() {
    // SF11_PROGRAMS expands to the elements of this initializer list. The list is built once, on
    // the first call, and both tests walk it through the same reference.
    static const std::vector<std::string> paths = {SF11_PROGRAMS};
    return paths;
}

// The version's four numbers from the fixed part of the resource, and its ProductVersion text.
TEST(WindowsResources, EachProgramCarriesTheProjectsVersion) {
    for (const std::string& program : programs()) {
        const std::wstring path = wideOf(program);
        DWORD ignored = 0;
        // A size of 0 means the file has no version resource or cannot be read. ASSERT ends the
        // whole test here, so later programs go unchecked, while the EXPECT lines below let the
        // loop go on.
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_GT(size, 0u) << program << ": no version resource";
        std::vector<unsigned char> info(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data())) << program;
        // VerQueryValueW points this into `info` and allocates nothing, so it is valid only while
        // `info` lives and must not be freed.
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) << program;
        // Each DWORD packs two numbers, the high word first: 0x00010002 and 0x00030000 give
        // "1.2.3", with the fourth number 0 checked on its own below.
        const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                    std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                    std::to_string(HIWORD(fixed->dwFileVersionLS));
        EXPECT_EQ(numbers, SF11_VERSION) << program;
        EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0) << program;
        wchar_t* text = nullptr;
        // The text is looked up under one fixed language and code page key, so a resource compiled
        // under another key fails here.
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                                   reinterpret_cast<void**>(&text), &length))
            << program;
        EXPECT_EQ(std::wstring(text), wideOf(SF11_VERSION)) << program;
    }
}

TEST(WindowsResources, EachProgramCarriesItsManifest) {
    for (const std::string& program : programs()) {
        // Mapped as data, the program runs no code and its imports are not resolved.
        const HMODULE module = LoadLibraryExW(wideOf(program).c_str(), nullptr,
                                              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << program;
        const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
        std::string manifest;
        if (found != nullptr) {
            const HGLOBAL loaded = LoadResource(module, found);
            const char* bytes = static_cast<const char*>(LockResource(loaded));
            // LockResource gives a pointer into the mapped module, so the text is copied before
            // FreeLibrary unmaps it. The assertion waits until after that call, because its early
            // return would leave the module loaded.
            if (bytes != nullptr) manifest.assign(bytes, SizeofResource(module, found));
        }
        FreeLibrary(module);
        ASSERT_FALSE(manifest.empty()) << program << ": no manifest";
        // Plain substrings are searched for, starting at the ">" of the opening tag, so its
        // namespace attributes do not matter.
        for (const char* setting : {">true</longPathAware>", ">UTF-8</activeCodePage>",
                                    "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
                                    "level=\"asInvoker\""})
            EXPECT_NE(manifest.find(setting), std::string::npos) << program << ": no " << setting;
    }
}

} // namespace
