// Drives the main window in widget tests the way the desktop does: finds its controls by name,
// delivers drag and drop events to a text box's viewport (where the toolkit delivers them; sent
// to the text box itself they do nothing), and reads the window's state from its switches.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

class DropTextBox;
class QMimeData;

namespace WindowDriver {

template <class Control> Control* control(QWidget& window, const char* name)
{
    return window.findChild<Control*>(QString::fromLatin1(name));
}

// What the drag source learns from one drag over a box and the drop at its end.
struct DropOutcome
{
    bool enterAccepted = false;
    bool moveAccepted = false;
    bool dropAccepted = false;
    Qt::DropAction dropAction = Qt::IgnoreAction;
};

// A drag of the data over the box and a drop on it; the drop is made only when the drag was
// accepted, as the toolkit does. Shift asks for a move, as a file manager does.
DropOutcome dragAndDrop(DropTextBox* box, const QMimeData& data,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A drag of the data to a point of a control and a drop there, handed to the window as the
// desktop hands it: Qt picks the widget under the point that takes drops. The drag is ended by
// a drop when accepted, by leaving otherwise. whileOver, when given, runs while the drag is over
// the point, before it ends.
DropOutcome dragAndDropOnWindow(QWidget& window, QWidget* over, QPoint point, const QMimeData& data,
                                const std::function<void()>& whileOver = {});
// The same with a text/uri-list of the local paths.
DropOutcome dropPaths(DropTextBox* box, const QStringList& paths,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// "Idle", "Ready" or "Running" from the two buttons and the two drop switches, or a description
// of a combination that must never occur.
QString state(QWidget& window);

// Waits, with the events turning, until a run started from the window has returned (the window
// is Idle again). False when it does not within a minute.
bool waitForRunToReturn(QWidget& window);

} // namespace WindowDriver
