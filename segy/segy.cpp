#include "segy.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little);

// clang-format off
const std::int32_t t1[96] = {
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
};
const std::int32_t t2[96] = {
    //  sp     !     "     #     $     %     &     '     (     )     *     +     ,     -     .     /
    0x40, 0x4F, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    //   0     1     2     3     4     5     6     7     8     9     :     ;     <     =     >     ?
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    //   @     A     B     C     D     E     F     G     H     I     J     K     L     M     N     O
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    //   P     Q     R     S     T     U     V     W     X     Y     Z     [     \     ]     ^     _
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x4A, 0xE0, 0x5A, 0x5F, 0x6D,
    //   `     a     b     c     d     e     f     g     h     i     j     k     l     m     n     o
    0x40, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    //   p     q     r     s     t     u     v     w     x     y     z     {     |     }     ~   del
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x6A, 0xD0, 0xA1, 0x40,
};
// clang-format on

const std::int16_t bilan_cumule[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

namespace {

constexpr std::size_t CARD_COLUMNS = 80;
constexpr std::size_t CARD_PATH_COLUMNS = 76;

// The EBCDIC code of every byte: t2's entry where t1 holds the byte (the first, were it held twice), a space
// (0x40) for the rest. Built once, so that the 3200 characters of each reel header are looked up rather than
// searched for in t1, which took a tenth of the conversion of a small recording.
const std::array<std::uint8_t, 256>& ebcdicTable() {
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> codes;
        codes.fill(0x40);
        for (std::size_t i = 96; i-- > 0;)
            if (t1[i] >= 0 && t1[i] < 256)
                codes[static_cast<std::size_t>(t1[i])] = static_cast<std::uint8_t>(t2[i] & 0xFF);
        return codes;
    }();
    return table;
}

} // namespace

std::array<std::uint8_t, SEGY_TEXT_HEADER_BYTES> segBuildReel(std::string_view inputPath) {
    static constexpr std::string_view fixedCards[] = {
        "C 1 ARKELIN-SOVRANE DATA",
        "C 2 Sondeur Thales Sea Falcon 11",
        "C 3 Frequence de fonctionnement : 3.75 kHz",
        "C 4 Bande passante 100Hz Echantillonnage 0.417ms",
        "C 5 Penetrateur de Sediment",
        "C 6 conversion depuis le fichier :",
    };
    static constexpr std::string_view attribution =
        "C10 Converti par sf11segy, logiciel libre des auteurs de sf11segy";
    static_assert(attribution.size() <= CARD_COLUMNS);

    std::array<char, SEGY_TEXT_HEADER_BYTES> text;
    text.fill(' ');
    auto put = [&text](std::size_t card, std::string_view line) {
        std::copy_n(line.begin(), std::min(line.size(), CARD_COLUMNS),
                    text.begin() + (card - 1) * CARD_COLUMNS);
    };
    for (std::size_t card = 1; card <= 6; ++card)
        put(card, fixedCards[card - 1]);

    // A path too long for the card keeps its end, where the file name stands.
    const std::string_view shownPath = inputPath.size() > CARD_PATH_COLUMNS
                                           ? inputPath.substr(inputPath.size() - CARD_PATH_COLUMNS)
                                           : inputPath;
    put(7, "C 7 ");
    std::copy(shownPath.begin(), shownPath.end(), text.begin() + 6 * CARD_COLUMNS + 4);
    put(8, "C 8 ");
    put(9, "C 9 ");
    put(10, attribution);
    for (std::size_t card = 11; card <= 40; ++card) {
        const char number[] = {'C', static_cast<char>('0' + card / 10), static_cast<char>('0' + card % 10)};
        put(card, std::string_view(number, sizeof number));
    }

    const std::array<std::uint8_t, 256>& codes = ebcdicTable();
    std::array<std::uint8_t, SEGY_TEXT_HEADER_BYTES> ebcdic;
    std::transform(text.begin(), text.end(), ebcdic.begin(),
                   [&codes](char c) { return codes[static_cast<unsigned char>(c)]; });
    return ebcdic;
}

SegyBinHeader segBuildBinHeader(std::uint16_t nbSamples, std::int16_t formatCode, std::int16_t intelOrder) {
    SegyBinHeader h{};
    h.jobid = 1;
    h.reno = 1;
    h.ntrpr = 1;
    h.hdt = 417;
    h.dto = 417;
    h.hns = nbSamples;
    h.nso = nbSamples;
    h.format = formatCode;
    h.fold = 1;
    h.tsort = 1;
    h.vscode = 1;
    h.hsfs = SEGY_SWEEP_START_HZ;
    h.hsfe = SEGY_SWEEP_END_HZ;
    h.hslen = SEGY_SWEEP_LENGTH_MS;
    h.hstyp = 1;
    h.schn = 1;
    h.htatyp = 1;
    h.hcorr = 1;
    h.bgrcv = 2;
    h.rcvm = 1;
    h.mfeet = 1;
    if (intelOrder == 0) segBinHeaderToBigEndian(h);
    return h;
}

namespace {

template <class Header, std::size_t N>
void reverseFields(Header& header, const std::array<SegyField, N>& fields) {
    auto* const bytes = reinterpret_cast<unsigned char*>(&header);
    for (const SegyField& field : fields)
        std::reverse(bytes + field.offset, bytes + field.offset + field.size);
}

} // namespace

void segTraceHeaderToBigEndian(SegyTraceHeader& header) {
    reverseFields(header, SEGY_TRACE_INTEGER_FIELDS);
}

void segBinHeaderToBigEndian(SegyBinHeader& header) {
    reverseFields(header, SEGY_BIN_FIELDS);
}

std::int16_t segDayOfYear(std::int16_t year, std::int16_t month, std::int16_t day) {
    // The month comes from the sounder's frame, which may be damaged.
    if (month < 1 || month > 12) return 0;
    int d = day + bilan_cumule[month - 1];
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (month > 2 && leap) ++d;
    return static_cast<std::int16_t>(d);
}
