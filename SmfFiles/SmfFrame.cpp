/*
 * Checks a frame's counts against its size and words whatever fails as one line of text. For a
 * sub-bottom-profiler frame the checks build on each other: the fixed part, then the end of the
 * gains, then the sample count, each passed check making the next one's arithmetic valid. No
 * function keeps state between calls; a fault travels as a value until smfFaultText words it.
 */
#include "SmfFrame.h"

#include <algorithm>
#include <cstring>

bool smfIsRecordingName(std::string_view name) {
    const auto dot = name.rfind('.');
    // The dot and three letters must end the name: "a.sbp" and a bare ".sbp" go on to the letter
    // check, "a.sbpx" stops here.
    if (dot == std::string_view::npos || name.size() - dot != 4) return false;
    static constexpr char sbp[] = ".sbp";
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = name[dot + i];
        // Folding ASCII letters by hand keeps the result independent of the locale.
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != sbp[i]) return false;
    }
    return true;
}

SmfFaultKind smfTrameSizeFault(std::uint32_t trameSize, std::int64_t bytesLeft) {
    if (trameSize < SMF_TRAME_SIZE_END) return SmfFaultKind::sizeBelow32;
    // The comparison is signed and 64 bits wide, so a negative bytesLeft gives cutShort instead of
    // turning into a huge count. Equality passes: the last frame may end exactly with the data.
    if (static_cast<std::int64_t>(trameSize) > bytesLeft) return SmfFaultKind::cutShort;
    return SmfFaultKind::none;
}

const char* smfSbpFixedPartFault(std::uint64_t size) {
    return size < SMF_SBP_HEADER_BYTES ? "ps_sbp->nbCagGains" : nullptr;
}

std::uint64_t smfSbpGainsEnd(std::uint32_t nbCagGains) {
    return SMF_SBP_HEADER_BYTES + SMF_SBP_GAIN_BYTES * std::uint64_t{nbCagGains};
}

const char* smfSbpGainsFault(std::uint64_t size, std::uint64_t gainsEnd) {
    if (gainsEnd > size) return "ps_sbp->cagGains";
    if (gainsEnd + SMF_SBP_ACQUISITION_BYTES > size) return "ps_sbp->samplingFrequency";
    return nullptr;
}

const char* smfSbpSamplesFault(std::uint64_t size, std::uint64_t gainsEnd, std::uint64_t nbSamples) {
    // Requires that smfSbpGainsFault returned null for the same values, otherwise this subtraction
    // wraps around. With 2 gains, gainsEnd is 112 and the samples start at 148; a size of 41107
    // leaves 40959 bytes, room for 10239 whole samples, so 10240 are refused.
    const std::uint64_t room = size - gainsEnd - SMF_SBP_ACQUISITION_BYTES;
    return nbSamples > room / SMF_SAMPLE_BYTES ? "ps_sbp->sbpSample" : nullptr;
}

std::uint64_t smfSbpSampleCount(const std::uint8_t* acquisition) {
    // One factor is widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass
    // as an empty frame.
    return std::uint64_t{smfLoad<std::uint32_t>(acquisition + SMF_SBP_SAMPLE_DIM1_IN_BLOCK)} *
           smfLoad<std::uint32_t>(acquisition + SMF_SBP_SAMPLE_DIM2_IN_BLOCK);
}

bool SmfFault::operator==(const SmfFault& other) const {
    // A string_view cannot be built from a null pointer, so null compares equal to empty text.
    const auto text = [](const char* s) { return std::string_view(s != nullptr ? s : ""); };
    return kind == other.kind && offset == other.offset && trameSize == other.trameSize &&
           bytesLeft == other.bytesLeft && text(decoder) == text(other.decoder) &&
           text(field) == text(other.field) && error == other.error;
}

std::string smfFaultText(const SmfFault& fault, std::string_view path) {
    const std::string offset = std::to_string(fault.offset);
    const std::string size = std::to_string(fault.trameSize);
    const std::string decoder = fault.decoder != nullptr ? fault.decoder : "";
    const std::string field = fault.field != nullptr ? fault.field : "";
    std::string line;
    switch (fault.kind) {
    case SmfFaultKind::none:
        return line;
    case SmfFaultKind::sizeBelow32:
        line = "ReadSmfTrame : trameSize " + size + " below 32 at offset " + offset;
        break;
    case SmfFaultKind::cutShort:
        line = "ReadSmfTrame : frame cut short at offset " + offset + " : trameSize " + size + ", " +
               std::to_string(std::max<std::int64_t>(fault.bytesLeft, 0)) + " bytes left";
        break;
    case SmfFaultKind::readError:
        // A size of 0 is never read as a frame's: the read failed before the size was known.
        line = fault.trameSize == 0
                   ? "ReadSmfTrame : read error at offset " + offset
                   : "ReadSmfTrame : read error in frame at offset " + offset + " : trameSize " + size;
        if (fault.error != 0) line += std::string(" : ") + std::strerror(fault.error);
        break;
    case SmfFaultKind::noMemory:
        line = fault.trameSize == 0
                   ? "ReadSmfTrame : no memory for the frame buffer at offset " + offset
                   : "ReadSmfTrame : no memory for the frame at offset " + offset + " : trameSize " + size;
        break;
    case SmfFaultKind::tooSmall:
        line = decoder + " : trameSize " + size + " too small for " + field;
        break;
    case SmfFaultKind::noArrayMemory:
        line = decoder + " : Pb allocation memoire pour " + field;
        break;
    }
    if (path.empty()) return line;
    return line + " : " + smfPrintable(path);
}

std::string smfPrintable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would be escaped as controls;
        // unsigned, UTF-8 names pass unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else {
            shown += "\\x";
            // High half first: 0x1B gives '1', then 'B'.
            shown += hex[byte >> 4];
            shown += hex[byte & 15];
        }
    }
    return shown;
}
