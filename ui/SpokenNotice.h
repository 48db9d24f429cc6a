// A notice that screen readers speak whatever has the focus: a hidden child of the window, a
// "notification" to accessibility, that is told shown each time it has something to say. Orca
// (as Debian 12 ships it, with Qt 6.4) speaks neither a changed window description nor a text
// set into a box it does not edit, but it does speak a notification that appears. The notice is
// never drawn: only its accessible interface says it is there.
#pragma once

#include <QWidget>

class SpokenNotice : public QWidget
{
    Q_OBJECT

public:
    explicit SpokenNotice(QWidget* parent);

    // Has screen readers speak the text now, even when it is the same as the last one.
    void say(const QString& text);
    // The last text said.
    QString text() const { return m_text; }

    // The accessible interface of the notice, for QAccessible's factory.
    static class QAccessibleInterface* accessibleFor(const QString& className, QObject* object);

private:
    QString m_text;
};
