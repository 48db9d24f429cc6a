// The layout pass's arithmetic in twips.
#include "FormGeometry.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace FormGeometry {

int pixelsFromTwips(int twips)
{
    return static_cast<int>(std::lround(static_cast<double>(twips) / twipsPerPixel));
}

int outerWidthTwips(int clientWidthPixels)
{
    return clientWidthPixels * twipsPerPixel + frameWidthTwips;
}

int outerHeightTwips(int clientHeightPixels)
{
    return clientHeightPixels * twipsPerPixel + frameHeightTwips;
}

static int pixelsAtLeast(int twips)
{
    // Rounded up, so that the size reached is never below the one asked for.
    return (twips + twipsPerPixel - 1) / twipsPerPixel;
}

int clientWidthForOuterWidth(int outerWidthTwips)
{
    return pixelsAtLeast(outerWidthTwips - frameWidthTwips);
}

int clientHeightForOuterHeight(int outerHeightTwips)
{
    return pixelsAtLeast(outerHeightTwips - frameHeightTwips);
}

QList<ControlPlacement> layoutPlacements(int W, int H)
{
    // The two text boxes stretch with the window; the sentence rows and the buttons keep their
    // left positions and a fixed distance from the lower edge.
    return {
        {u"txtDst"_s, 120, 240, W - 360, {}},    {u"txtSrc"_s, 120, 1350, W - 360, H - 3000},
        {u"lblLbl1"_s, {}, H - 1600, {}, {}},    {u"lblLbl2"_s, {}, H - 1300, {}, {}},
        {u"lblLbl3"_s, {}, H - 1000, {}, {}},    {u"lblL1"_s, {}, H - 1000, {}, {}},
        {u"cmbSize"_s, {}, H - 1350, {}, {}},    {u"cmbCorM"_s, {}, H - 1060, {}, {}},
        {u"cmdExecute"_s, {}, H - 1580, {}, {}}, {u"cmdCancel"_s, {}, H - 1140, {}, {}},
    };
}

} // namespace FormGeometry
