// The quick-look picture of a section: the traces in colour, the axes around them, a title and a colour bar.
#pragma once

#include "image.h"
#include "section.h"

#include <string>
#include <utility>
#include <vector>

enum class ColourMap {
    Grey,    // positive black, negative white
    Seismic, // negative blue, zero white, positive red
};

struct PlotStyle {
    ColourMap colours = ColourMap::Grey;
    double clipPercent = 98; // the percentile the section's clip was taken at, for the colour bar's caption
    std::string name;        // of the file, for the title
};

// A label or a tick as drawn, for a check of the layout: its box in pixels and its text (empty for a tick).
struct DrawnBox {
    int x = 0, y = 0, width = 0, height = 0;
    std::string text;
};

// The plot's top left corner; the margin below it holds the time and depth units and the exaggeration. The
// right margin (depth axis, colour bar) and so the image's width follow from the labels, and the image is
// widened where the title needs it.
inline constexpr int kLeft = 84, kTop = 108, kBottom = 44;
// The rows of labels above the plot: two lines of title, then trace numbers, time of day and distance, each
// label with a three-pixel tick kTickBelow pixels below its top (three pixels under the label's foot, so
// that a tick under a decimal point does not read as a comma).
inline constexpr int kTitleTop = 4, kTitleSecond = 22, kTraceRow = 42, kTimeRow = 64, kDistanceRow = 86,
                     kTickBelow = 17;
// Two-way time to depth: half of 1500 m/s, the speed of sound in sea water taken for the depth axis.
inline constexpr double kSoundSpeed = 1500, kMetresPerMs = kSoundSpeed / 2 / 1000;

// The colour of the cells without a sample: one that no amplitude takes in the scale.
Rgb noDataColour(ColourMap colours);

// "#CCE5FF"
std::string colourText(Rgb colour);

// Draws the section, one pixel a cell, its top left corner at (kLeft, kTop). With `boxes`, every label and
// tick drawn is added to it; none overlaps another. Data with no negative sample (an envelope) is drawn on a
// scale from 0 to the clip.
Image render(const Section& section, const PlotStyle& style, std::vector<DrawnBox>* boxes = nullptr);

// What the image shows, as PNG text: Source, Window ("TOP-BOTTOM ms"), Clip, Colour scale, No data.
std::vector<std::pair<std::string, std::string>> imageFacts(const Section& section, const PlotStyle& style);
