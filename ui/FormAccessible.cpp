// A QWidget without a class of its own is a "client" to Qt's accessibility, which AT-SPI shows as
// a filler; the window names its own role instead.
#include "FormAccessible.h"

#include "RunProgressBar.h"
#include "SpokenNotice.h"
#include "frmKumoneri.h"

#include <QAccessibleWidget>

namespace FormAccessible {

namespace {

class WindowAccessible : public QAccessibleWidget
{
public:
    explicit WindowAccessible(frmKumoneri* form) : QAccessibleWidget(form, QAccessible::Window) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = static_cast<const frmKumoneri*>(widget())->isRunning();
        return state;
    }
};

} // namespace

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (className == QLatin1StringView(frmKumoneri::staticMetaObject.className()) &&
        object->isWidgetType())
        return new WindowAccessible(static_cast<frmKumoneri*>(object));
    if (QAccessibleInterface* notice = SpokenNotice::accessibleFor(className, object))
        return notice;
    return RunProgressBar::accessibleFor(className, object);
}

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
}

} // namespace FormAccessible
