// The program's paths, UTF-8 texts, as std::filesystem paths and back. Through char8_t, which the library
// reads as UTF-8 on every host: a plain std::string is read in another encoding by MinGW-w64's library on
// Windows, where D:\Données\Profil_é.sgy would name no file. On POSIX the bytes stay as they are.
#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string textOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
