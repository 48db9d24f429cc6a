// The field and the arrow are placed from the box's own rectangle alone, so that they are the
// same in every style and at every scale: a frame of at most 3 pixels, an arrow as wide as
// two thirds of the box's height (10 to 18 pixels), the field in between.
#include "CompactComboStyle.h"

#include <QApplication>
#include <QStyleFactory>
#include <QStyleOptionComboBox>

namespace {

QStyle* applicationStyleCopy()
{
    QStyle* style = QStyleFactory::create(QApplication::style()->name());
    return style != nullptr ? style : QStyleFactory::create(QStringLiteral("Fusion"));
}

int frameWidth(const QRect& box)
{
    return qBound(1, box.height() / 8, 3);
}

int arrowWidth(const QRect& box)
{
    return qBound(10, box.height() * 2 / 3, 18);
}

} // namespace

CompactComboStyle::CompactComboStyle(QObject* parent) : QProxyStyle(applicationStyleCopy())
{
    setParent(parent);
}

QRect CompactComboStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                        SubControl part, const QWidget* widget) const
{
    if (control != CC_ComboBox)
        return QProxyStyle::subControlRect(control, option, part, widget);
    const QRect box = option->rect;
    const int frame = frameWidth(box);
    const int arrow = arrowWidth(box);
    switch (part) {
    case SC_ComboBoxFrame:
        return box;
    case SC_ComboBoxArrow:
        return QRect(box.right() - frame - arrow + 1, box.top() + frame, arrow,
                     box.height() - 2 * frame);
    case SC_ComboBoxEditField:
        return QRect(box.left() + frame + 1, box.top() + frame,
                     qMax(0, box.width() - 2 * frame - arrow - 1), box.height() - 2 * frame);
    case SC_ComboBoxListBoxPopup:
        return box;
    default:
        return QProxyStyle::subControlRect(control, option, part, widget);
    }
}

QStyle::SubControl CompactComboStyle::hitTestComplexControl(ComplexControl control,
                                                            const QStyleOptionComplex* option,
                                                            const QPoint& point,
                                                            const QWidget* widget) const
{
    if (control == CC_ComboBox) {
        for (SubControl part : {SC_ComboBoxArrow, SC_ComboBoxEditField, SC_ComboBoxFrame})
            if (subControlRect(control, option, part, widget).contains(point))
                return part;
        return SC_None;
    }
    return QProxyStyle::hitTestComplexControl(control, option, point, widget);
}

void CompactComboStyle::drawComplexControl(ComplexControl control,
                                           const QStyleOptionComplex* option, QPainter* painter,
                                           const QWidget* widget) const
{
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (control != CC_ComboBox || combo == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The application's style draws the frame and the field's background without its arrow,
    // which it would place where the field is; the arrow is drawn at its own place.
    QStyleOptionComboBox frame(*combo);
    frame.subControls &= ~SC_ComboBoxArrow;
    QProxyStyle::drawComplexControl(control, &frame, painter, widget);
    QStyleOption arrow(*option);
    arrow.rect = subControlRect(control, option, SC_ComboBoxArrow, widget);
    baseStyle()->drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
}
