// Text as other programs read it: names made valid UTF-8 for JSON, GeoJSON and CSV, CSV fields, and positions
// in degrees written from the frame's own integers. (Names on the console go through smfPrintable.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// `text` with every byte sequence that is not valid UTF-8 replaced by U+FFFD (one per maximal ill-formed
// subpart, as Unicode recommends): "caf\xe9.sbp" becomes "caf\xef\xbf\xbd.sbp".
std::string validUtf8(std::string_view text);

// One CSV field (RFC 4180): quoted when it holds a comma, a double quote, a line end or a leading or trailing
// blank; a double quote inside is doubled.
std::string csvField(std::string_view text);

// Millionths of a degree as degrees with six decimals, digit for digit: -4654321 gives "-4.654321".
std::string microDegrees(std::int32_t value);
