// The combo boxes' own style: the application's style, with a frame, field and arrow that fit
// the small boxes of the window's sentence. Styles made for roomy layouts (Adwaita, for one)
// give a box this small a wide arrow area and padding, which leaves the field too little room
// for "コピー" and no room for the arrow. Here the arrow takes at most a box's height and the field
// the rest; the frame, the field's background and the arrow are drawn by the application's style.
#pragma once

#include <QProxyStyle>

class CompactComboStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Wraps a new instance of the application's style; owned by parent.
    explicit CompactComboStyle(QObject* parent);

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     const QPoint& point, const QWidget* widget) const override;
};
