// The notice's name is its text; a screen reader reads it when the notice is told shown (AT-SPI's
// "showing" state change). It stays hidden on the screen.
#include "SpokenNotice.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class SpokenNoticeAccessible : public QAccessibleWidget
{
public:
    explicit SpokenNoticeAccessible(SpokenNotice* notice)
        : QAccessibleWidget(notice, QAccessible::Notification)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return static_cast<SpokenNotice*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

} // namespace

SpokenNotice::SpokenNotice(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("spokenNotice"));
    setFocusPolicy(Qt::NoFocus);
    hide();
}

QAccessibleInterface* SpokenNotice::accessibleFor(const QString& className, QObject* object)
{
    if (className == QLatin1StringView(staticMetaObject.className()) && object->isWidgetType())
        return new SpokenNoticeAccessible(static_cast<SpokenNotice*>(object));
    return nullptr;
}

void SpokenNotice::say(const QString& text)
{
    m_text = text;
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}
