// The quick-look picture of a section: the traces in colour, the axes around them and a colour bar.
#pragma once

#include "image.h"
#include "section.h"

#include <string>

enum class ColourMap {
    Grey,    // positive black, negative white
    Seismic, // negative blue, zero white, positive red
};

struct PlotStyle {
    ColourMap colours = ColourMap::Grey;
    float clip = 1;          // the amplitude at the ends of the colour scale
    double clipPercent = 98; // the percentile it was taken at, for the colour bar's caption
    std::string title;
};

// Margins around the plot, in pixels: time on the left; the title, trace numbers, time of day and distance
// on top; the colour bar on the right; the time axis' unit below.
inline constexpr int kLeft = 84, kTop = 84, kRight = 150, kBottom = 24;

// The amplitude drawn at the ends of the colour scale: the given percentile of |amplitude| over the cells of
// the section, or the largest when that percentile is 0.
float clipLevel(const Section& section, double percent);

// Draws the section: one pixel a cell, in an image of kLeft + columns + kRight by kTop + rows + kBottom
// pixels. Data with no negative sample (an envelope) is drawn on a scale from 0 to the clip.
Image render(const Section& section, const PlotStyle& style);
