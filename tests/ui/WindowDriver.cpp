// Drag and drop delivery and state reading for the widget tests.
#include "WindowDriver.h"

#include "DropTextBox.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace WindowDriver {

DropOutcome dragAndDrop(DropTextBox* box, const QMimeData& data, Qt::KeyboardModifiers modifiers)
{
    DropOutcome outcome;
    QWidget* target = box->viewport();
    const QPoint where = target->rect().center();
    // All three actions are offered, so the action reported at the end is the box's own choice
    // under the given modifiers.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

    QDragEnterEvent enter(where, offered, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(target, &enter);
    outcome.enterAccepted = enter.isAccepted();
    // The fields not reached keep their defaults: false, and IgnoreAction for the drop.
    if (!outcome.enterAccepted)
        return outcome;

    QDragMoveEvent move(where, offered, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(target, &move);
    outcome.moveAccepted = move.isAccepted();
    if (!outcome.moveAccepted)
        return outcome;

    // The button is up by the time of a drop, hence NoButton where the enter and the move had the
    // left one held.
    QDropEvent drop(QPointF(where), offered, &data, Qt::NoButton, modifiers);
    QApplication::sendEvent(target, &drop);
    outcome.dropAccepted = drop.isAccepted();
    outcome.dropAction = drop.dropAction();
    return outcome;
}

DropOutcome dragAndDropOnWindow(QWidget& window, QWidget* over, QPoint point, const QMimeData& data,
                                const std::function<void()>& whileOver)
{
    DropOutcome outcome;
    // Null until the window has a native window, as before its first showing. The outcome then
    // says that nothing was accepted.
    QWindow* target = window.windowHandle();
    if (target == nullptr)
        return outcome;
    const QPoint where = over->mapTo(&window, point);
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

    QDragEnterEvent enter(where, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    outcome.enterAccepted = enter.isAccepted();
    QDragMoveEvent move(where, offered, &data, Qt::LeftButton, Qt::NoModifier);
    // Sent even when the enter was refused, unlike in dragAndDrop; the answer to this move alone
    // decides between drop and leave.
    QApplication::sendEvent(target, &move);
    outcome.moveAccepted = move.isAccepted();
    if (whileOver)
        whileOver();
    if (!outcome.moveAccepted) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
        return outcome;
    }
    QDropEvent drop(QPointF(where), offered, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    outcome.dropAccepted = drop.isAccepted();
    outcome.dropAction = drop.dropAction();
    return outcome;
}

DropOutcome dropPaths(DropTextBox* box, const QStringList& paths, Qt::KeyboardModifiers modifiers)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    // On the stack, because the events hold only a pointer to it and sendEvent returns after
    // delivery.
    QMimeData data;
    data.setUrls(urls);
    return dragAndDrop(box, data, modifiers);
}

QString state(QWidget& window)
{
    // The lookups are not checked for null, so the window must have all four controls under these
    // names and types.
    const bool execute = control<QPushButton>(window, "cmdExecute")->isEnabled();
    const bool cancel = control<QPushButton>(window, "cmdCancel")->isEnabled();
    const int dstDrops = control<DropTextBox>(window, "txtDst")->OLEDropMode();
    const int srcDrops = control<DropTextBox>(window, "txtSrc")->OLEDropMode();
    if (!execute && !cancel && dstDrops == 1 && srcDrops == 1)
        return u"Idle"_s;
    if (execute && cancel && dstDrops == 0 && srcDrops == 0)
        return u"Ready"_s;
    if (!execute && !cancel && dstDrops == 0 && srcDrops == 0)
        return u"Running"_s;
    // With only Execute enabled and both boxes taking drops this gives "mixed: execute 1, cancel
    // 0, drops 1/1", so a failed comparison shows which switch is off.
    return u"mixed: execute %1, cancel %2, drops %3/%4"_s.arg(execute)
        .arg(cancel)
        .arg(dstDrops)
        .arg(srcDrops);
}

bool waitForRunToReturn(QWidget& window)
{
    // The state is tested before any waiting, so a call made before the run has left Idle returns
    // true at once. The limit is in milliseconds.
    return QTest::qWaitFor([&] { return state(window) == u"Idle"_s; }, 60000);
}

} // namespace WindowDriver
