/*
 * Builds new strings and leaves the input as it was. validUtf8 works from the front of its text,
 * asking sequenceLength at each step how many bytes to copy or replace. csvField does not repair
 * encoding, so text that may be ill-formed has to go through validUtf8 as well.
 */
#include "text.h"

#include <cstdio>

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 with `bad` set to the length of its
// maximal ill-formed subpart (at least 1).
std::size_t sequenceLength(std::string_view s, std::size_t& bad) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Reads the first byte unchecked, so `s` must not be empty; the loop in validUtf8 sees to
    // that.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const bool ok = i < s.size() && byte(i) >= (i == 1 ? low : 0x80) && byte(i) <= (i == 1 ? high : 0xBF);
        if (!ok) {
            // The failing byte is not counted, as it may start a sequence of its own: E2 82 41
            // gives bad = 2, one U+FFFD, and the 'A' is kept.
            bad = i;
            return 0;
        }
    }
    return length;
}

} // namespace

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t bad = 0;
        const std::size_t length = sequenceLength(text, bad);
        if (length > 0) {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        } else {
            out.append("\xEF\xBF\xBD");
            text.remove_prefix(bad);
        }
    }
    return out;
}

std::string csvField(std::string_view text) {
    const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                        (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quoted) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::string microDegrees(std::int32_t value) {
    // Widened before negating, since -2147483648 has no positive 32-bit counterpart.
    const std::int64_t v = value;
    const std::uint64_t magnitude = static_cast<std::uint64_t>(v < 0 ? -v : v);
    char text[24];
    // The sign is written separately because the whole part may be 0: -500000 gives "-0.500000".
    std::snprintf(text, sizeof text, "%s%llu.%06llu", v < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 1'000'000),
                  static_cast<unsigned long long>(magnitude % 1'000'000));
    return text;
}
