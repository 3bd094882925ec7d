// The rules of paths, file names and command lines, and the UTF-16 of a console's text, that do not ask the
// host anything: built on every host, so that the rules of both can be checked on either.
#include "platform.h"

#include <array>
#include <cstdint>

namespace {

void appendUtf8(std::string& text, std::uint32_t code) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-8 of a UTF-16 text; a lone surrogate becomes U+FFFD, as Windows' own conversion makes it.
std::string utf8OfUtf16(std::u16string_view wide) {
    std::string text;
    text.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const std::uint32_t unit = wide[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] < 0xE000) {
            appendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00u));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            appendUtf8(text, 0xFFFD);
        } else {
            appendUtf8(text, unit);
        }
    }
    return text;
}

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

bool separatesUnder(PlatHostRules rules, char c) {
    return c == '/' || (rules == PlatHostRules::Windows && c == '\\');
}

char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalsIgnoringAsciiCase(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (asciiUpper(text[i]) != upper[i]) return false;
    return true;
}

void appendUtf16(std::u16string& wide, std::uint32_t code) {
    if (code < 0x10000) {
        wide += static_cast<char16_t>(code);
        return;
    }
    code -= 0x10000;
    wide += static_cast<char16_t>(0xD800 + (code >> 10));
    wide += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
}

// Starts the sequence that `lead` begins, with the range its second byte must be in so that the sequence is
// no overlong form, no surrogate and not beyond U+10FFFF; false for a byte that begins none.
bool startSequence(PlatUtf8Pieces& pieces, unsigned char lead) {
    pieces.low = 0x80;
    pieces.high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        pieces.needed = 1;
        pieces.code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        pieces.needed = 2;
        pieces.code = lead & 0x0Fu;
        if (lead == 0xE0) pieces.low = 0xA0;
        if (lead == 0xED) pieces.high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        pieces.needed = 3;
        pieces.code = lead & 0x07u;
        if (lead == 0xF0) pieces.low = 0x90;
        if (lead == 0xF4) pieces.high = 0x8F;
    } else {
        return false;
    }
    return true;
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a byte that starts none).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

} // namespace

std::vector<std::string> platSplitCommandLine(std::u16string_view line) {
    std::vector<std::string> arguments;
    if (line.empty()) return arguments;
    std::size_t i = 0;
    std::u16string argument;
    // The program's name: up to the closing quote when it begins with one, else up to the first blank; a
    // backslash escapes nothing there.
    if (line[0] == u'"') {
        for (i = 1; i < line.size() && line[i] != u'"'; ++i)
            argument += line[i];
        if (i < line.size()) ++i;
    } else {
        for (; i < line.size() && !isBlank(line[i]); ++i)
            argument += line[i];
    }
    arguments.push_back(utf8OfUtf16(argument));
    argument.clear();

    // Then Windows' own rules: 2n backslashes before a quote give n and the quote opens or closes a quoted
    // part, 2n+1 give n and a quote; other backslashes are themselves; in a quoted part, three quotes in a
    // row give one. Where an odd run of backslashes stands before a quote that ends the line or is followed
    // by a blank, the backslashes are kept and the quote closes the argument instead: that is how cmd.exe
    // users write a folder ("D:\data\", "%~dp0"), and a quote is never part of a Windows path.
    bool started = false;
    int quotes = 0; // 1 inside a quoted part
    std::size_t backslashes = 0;
    while (i < line.size()) {
        const char16_t c = line[i];
        if (isBlank(c) && quotes == 0) {
            if (started) arguments.push_back(utf8OfUtf16(argument));
            argument.clear();
            started = false;
            backslashes = 0;
            ++i;
            continue;
        }
        started = true;
        if (c == u'\\') {
            argument += c;
            ++backslashes;
            ++i;
            continue;
        }
        if (c != u'"') {
            argument += c;
            backslashes = 0;
            ++i;
            continue;
        }
        ++i;
        if (backslashes % 2 == 1 && (i == line.size() || isBlank(line[i]))) {
            quotes = 0;
            backslashes = 0;
            continue;
        }
        if (backslashes % 2 == 0) {
            argument.resize(argument.size() - backslashes / 2);
            ++quotes;
        } else {
            argument.resize(argument.size() - backslashes / 2 - 1);
            argument += u'"';
        }
        backslashes = 0;
        for (; i < line.size() && line[i] == u'"'; ++i) {
            if (++quotes == 3) {
                argument += u'"';
                quotes = 0;
            }
        }
        if (quotes == 2) quotes = 0;
    }
    if (started) arguments.push_back(utf8OfUtf16(argument));
    return arguments;
}

std::string platJoinPathUnder(PlatHostRules rules, std::string_view dir, std::string_view name) {
    std::string path(dir);
    // "X:" on Windows is drive X's current folder: "X:name" is a name in it, "X:\name" one in its root.
    const bool ended = !dir.empty() && (separatesUnder(rules, dir.back()) ||
                                        (rules == PlatHostRules::Windows && dir.back() == ':'));
    if (!ended) path += rules == PlatHostRules::Windows ? '\\' : '/';
    path += name;
    return path;
}

std::string_view platFileNameUnder(PlatHostRules rules, std::string_view path) {
    std::size_t start = path.size();
    while (start > 0 && !separatesUnder(rules, path[start - 1]) &&
           !(rules == PlatHostRules::Windows && path[start - 1] == ':'))
        --start;
    return path.substr(start);
}

bool platIsReservedNameUnder(PlatHostRules rules, std::string_view fileName) {
    if (rules != PlatHostRules::Windows) return false;
    std::string_view name = fileName;
    for (std::size_t i = name.size(); i > 0; --i)
        if (separatesUnder(rules, name[i - 1])) {
            name.remove_prefix(i);
            break;
        }
    // Windows drops a name's trailing dots and spaces, and a device answers to its name whatever extension
    // follows it ("NUL.txt", "con .sbp.log").
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.remove_suffix(1);
    name = name.substr(0, name.find_first_of(".:"));
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"})
        if (equalsIgnoringAsciiCase(name, device)) return true;
    if (name.size() < 4 || !(equalsIgnoringAsciiCase(name.substr(0, 3), "COM") ||
                             equalsIgnoringAsciiCase(name.substr(0, 3), "LPT")))
        return false;
    const std::string_view number = name.substr(3);
    if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
    // The superscript digits of ISO 8859-1 count as digits there: U+00B9, U+00B2, U+00B3.
    static constexpr std::array<std::string_view, 3> superscripts{"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    for (const std::string_view digit : superscripts)
        if (number == digit) return true;
    return false;
}

bool platWildcardMatch(std::string_view pattern, std::string_view name) {
    // Backtracking to the last '*' alone is enough: a later '*' can always take what an earlier one took.
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += sequenceLength(static_cast<unsigned char>(name[n]));
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = starN += sequenceLength(static_cast<unsigned char>(name[starN]));
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size() && n == name.size();
}

void platAppendUtf16(PlatUtf8Pieces& pieces, std::string_view piece, std::u16string& wide) {
    for (const char c : piece) {
        const auto byte = static_cast<unsigned char>(c);
        if (pieces.needed > 0) {
            if (byte >= pieces.low && byte <= pieces.high) {
                pieces.code = (pieces.code << 6) | (byte & 0x3Fu);
                pieces.low = 0x80;
                pieces.high = 0xBF;
                if (--pieces.needed == 0) appendUtf16(wide, pieces.code);
                continue;
            }
            // Broken off: what the sequence held is one U+FFFD, and the byte is read anew.
            pieces.needed = 0;
            wide += u'\uFFFD';
        }
        if (byte < 0x80)
            wide += static_cast<char16_t>(byte);
        else if (!startSequence(pieces, byte))
            wide += u'\uFFFD';
    }
}
