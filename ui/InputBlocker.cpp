// A filter on the whole application, so that input is caught wherever Qt delivers it: to the
// window's QWindow first, then to the widget under the mouse or with the focus, and shortcuts to
// their QShortcut objects.
#include "InputBlocker.h"

#include <QApplication>
#include <QDropEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
        return true;
    default:
        // The frame's own mouse events (moving and sizing the window on some systems), hover,
        // focus, paint, expose, resize, close: not the controls' input.
        return false;
    }
}

// True when the receiver is the active modal dialog or lies inside it.
bool belongsToModalDialog(QObject* receiver)
{
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr)
        return false;
    if (receiver->isWidgetType())
        return static_cast<QWidget*>(receiver)->window() == modal;
    if (receiver->isWindowType())
        return receiver == modal->windowHandle();
    return false;
}

} // namespace

InputBlocker::InputBlocker(QObject* parent) : QObject(parent) {}

InputBlocker::~InputBlocker()
{
    release();
}

void InputBlocker::engage()
{
    if (m_engaged)
        return;
    m_engaged = true;
    QCoreApplication::instance()->installEventFilter(this);
}

void InputBlocker::release()
{
    if (!m_engaged)
        return;
    m_engaged = false;
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
}

bool InputBlocker::eventFilter(QObject* receiver, QEvent* event)
{
    if (!isUserInput(event->type()) || belongsToModalDialog(receiver))
        return QObject::eventFilter(receiver, event);
    // Seen once: a key swallowed at the window never reaches its widgets.
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        (receiver->isWidgetType() || receiver->isWindowType()))
        emit escapePressed();
    // A drag source asking whether it may drop here is told no.
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
        event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        drop->setDropAction(Qt::IgnoreAction);
        drop->ignore();
    } else {
        event->accept();
    }
    return true;
}
