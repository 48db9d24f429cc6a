// The window's geometry in twips: how the outer size is reckoned from the client size, the
// minimum outer size, and where the layout pass puts each control for an outer size W x H.
// Pure arithmetic, no widgets, so that the placements can be checked on their own.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace FormGeometry {

// 15 twips are one device-independent pixel (96 dots per inch).
inline constexpr int twipsPerPixel = 15;

// The frame the control positions were laid out for: 60 twips at the left, right and bottom,
// 345 at the top with the title bar. The outer size is always reckoned with this frame, whatever
// the window manager draws, so the layout is the same everywhere, headless included.
inline constexpr int frameWidthTwips = 120;
inline constexpr int frameHeightTwips = 405;

inline constexpr int minimumOuterWidthTwips = 4320;
inline constexpr int minimumOuterHeightTwips = 4010;

// The progress bar's strip along the lower edge of the client area.
inline constexpr int progressBarHeightTwips = 255;

// Nearest whole pixel for a length or position in twips.
int pixelsFromTwips(int twips);

// Outer width and height in twips for a client area of the given pixels.
int outerWidthTwips(int clientWidthPixels);
int outerHeightTwips(int clientHeightPixels);

// The smallest client size in whole pixels whose outer size is at least the given twips
// (4010 twips high is 240 1/3 pixels of client area; 241 is the least the window can take).
int clientWidthForOuterWidth(int outerWidthTwips);
int clientHeightForOuterHeight(int outerHeightTwips);

// One row of the layout pass: a value left empty keeps the control's current one.
struct ControlPlacement
{
    QString control; // the control's name
    std::optional<int> left;
    std::optional<int> top;
    std::optional<int> width;
    std::optional<int> height;
};

// The placements of the layout pass for the outer size W x H in twips, in the order they are
// made.
QList<ControlPlacement> layoutPlacements(int outerWidth, int outerHeight);

} // namespace FormGeometry
