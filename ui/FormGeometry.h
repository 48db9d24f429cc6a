// The window's geometry in twips: how the outer size is reckoned from the client size, the
// minimum outer size, where each control is created, and where the layout pass puts each
// control for an outer size W x H.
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

// A control's place in twips, from the top-left corner of the client area.
struct TwipsRect
{
    int left;
    int top;
    int width;
    int height;
};

// Where each control stands when it is created, for a client area of 4200 x 3600.
struct CreationRectangles
{
    TwipsRect cmdCancel{240, 2880, 615, 375};
    TwipsRect cmdExecute{240, 2400, 615, 375};
    TwipsRect cmbCorM{2520, 2940, 855, 300};
    TwipsRect prgbShinkou{0, 3345, 4200, progressBarHeightTwips};
    TwipsRect cmbSize{1080, 2640, 1215, 300};
    TwipsRect txtSrc{120, 1320, 4000, 975};
    TwipsRect txtDst{120, 240, 4000, 735};
    TwipsRect lblL1{3480, 3000, 855, 255};
    TwipsRect lblLbl1{1080, 2400, 2415, 255};
    TwipsRect lblLbl3{600, 3000, 1815, 375};
    TwipsRect lblLbl2{2280, 2700, 1695, 255};
    TwipsRect lblSrc{360, 1080, 3375, 255};
    TwipsRect lblDest{360, 30, 3375, 255};
};
inline constexpr CreationRectangles creation{};
inline constexpr int creationClientWidthTwips = 4200;
inline constexpr int creationClientHeightTwips = 3600;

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
