// Colours are compared by their lightness; a gap of less than a sixth of the scale reads as the
// same colour at a glance.
#include "DisabledButtonLook.h"

#include <QPalette>
#include <QPushButton>

namespace DisabledButtonLook {

namespace {

constexpr int smallestLightnessGap = 255 / 6;

QColor halfway(const QColor& a, const QColor& b)
{
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

bool apart(const QColor& a, const QColor& b)
{
    return qAbs(a.lightness() - b.lightness()) >= smallestLightnessGap;
}

} // namespace

bool looksDisabled(const QPushButton* button)
{
    const QPalette& palette = button->palette();
    return apart(palette.color(QPalette::Disabled, QPalette::ButtonText),
                 palette.color(QPalette::Active, QPalette::ButtonText));
}

void apply(QPushButton* button)
{
    if (looksDisabled(button))
        return;
    QPalette palette = button->palette();
    palette.setColor(QPalette::Disabled, QPalette::ButtonText,
                     halfway(palette.color(QPalette::Active, QPalette::ButtonText),
                             palette.color(QPalette::Active, QPalette::Button)));
    button->setPalette(palette);
}

} // namespace DisabledButtonLook
