// A tiny bitmap font for the labels of a quick-look image: 5 x 7 pixel glyphs in 6-pixel cells.
#pragma once

#include <cstdint>
#include <string_view>

#include "image.h"

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
inline constexpr int kCellWidth = 6;

// Width in pixels of `text` drawn at `scale`, without the blank column after the last glyph.
int textWidth(std::string_view text, int scale);

// Draws `text` with its top left corner at (x, y), in `colour`, clipped to the image. Characters the font
// does not have are drawn as '?'.
void drawText(Image& image, int x, int y, std::string_view text, int scale, Rgb colour);
