// Qt's bridge names its connection to the accessibility bus "a11y" and an object's path after its
// accessible id; the signal's arguments are those of every AT-SPI object event: the detail (the
// state's name), whether it is set, an unused number, a value and a map of properties.
#include "AtSpiStateSignal.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

namespace AtSpiStateSignal {

bool send(QObject* object, const QString& state, bool set)
{
    if (!QAccessible::isActive())
        return false;
    QDBusConnection bus(QStringLiteral("a11y"));
    if (!bus.isConnected())
        return false;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (iface == nullptr)
        return false;
    const QString path = QStringLiteral("/org/a11y/atspi/accessible/") +
                         QString::number(QAccessible::uniqueId(iface));
    QDBusMessage signal = QDBusMessage::createSignal(
        path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"));
    signal << state << int(set ? 1 : 0) << 0 << QVariant::fromValue(QDBusVariant(0))
           << QVariantMap();
    return bus.send(signal);
}

} // namespace AtSpiStateSignal
