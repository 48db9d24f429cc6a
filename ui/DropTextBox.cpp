// Drop handling of the text boxes. A read-only QPlainTextEdit refuses drops in its own handlers
// (its text control only takes drops when editable), so the drag events are handled here. Qt
// hands a drag to the viewport when it is over the text, and to the box itself when it is over a
// scroll bar, the corner between them or the frame, where QAbstractScrollArea would drop it
// unanswered; both ways end in the same handlers.
#include "DropTextBox.h"

#include "PastedPaths.h"
#include "PathBytes.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

using namespace Qt::StringLiterals;

// Drawn over the whole box, scroll bars included, in the highlight colour; the mouse and drags
// pass through it to what lies beneath.
class DropTextBox::DragOverFrame : public QWidget
{
public:
    explicit DragOverFrame(QWidget* box, int width = 2) : QWidget(box), lineWidth(width)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QPen pen(palette().color(QPalette::Highlight), lineWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const int inset = lineWidth / 2;
        painter.drawRect(rect().adjusted(inset, inset, -inset, -inset));
    }

private:
    const int lineWidth;
};

DropTextBox::DropTextBox(QWidget* parent)
    : QPlainTextEdit(parent), m_dragOverFrame(new DragOverFrame(this)),
      m_focusFrame(new DragOverFrame(this, 1))
{
    setReadOnly(true);
    // Read-only, yet the user may still select and copy with mouse and keyboard.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTabChangesFocus(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

void DropTextBox::setText(const QString& text)
{
    m_text = text;
    // The program writes "\r\n" between lines; the widget wants plain line feeds. A path's
    // bytes that are not UTF-8 show as U+FFFD, while text() keeps them exactly.
    QString shown = PathBytes::shown(text);
    shown.replace(u"\r\n"_s, u"\n"_s);
    shown.replace(u'\r', u'\n');
    setPlainText(shown);
}

QStringList DropTextBox::localPaths(const QMimeData* data)
{
    QStringList paths;
    if (data == nullptr || !data->hasUrls())
        return paths;
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        // The path's own bytes, from its percent-encoding: toLocalFile() would turn every byte
        // that is not UTF-8 into U+FFFD, and two folders into one text.
        const QByteArray bytes =
            QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        QString path = PathBytes::decode(bytes);
        // A host names a shared folder, written as toLocalFile() writes it; "localhost" is this
        // machine, and its path a local one.
        const QString host = url.host();
        if (!host.isEmpty() && host.compare(u"localhost"_s, Qt::CaseInsensitive) != 0)
            path = u"//"_s + host + (path.startsWith(u'/') ? path : u'/' + path);
        paths.append(path);
    }
    return paths;
}

bool DropTextBox::isShowingDragOver() const
{
    return m_dragOverFrame->isVisible();
}

void DropTextBox::showDragOver(bool shown)
{
    if (shown) {
        m_dragOverFrame->setGeometry(rect());
        m_dragOverFrame->raise();
    }
    m_dragOverFrame->setVisible(shown);
}

bool DropTextBox::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
        dragEnterEvent(static_cast<QDragEnterEvent*>(event));
        return true;
    case QEvent::DragMove:
        dragMoveEvent(static_cast<QDragMoveEvent*>(event));
        return true;
    case QEvent::DragLeave:
        dragLeaveEvent(static_cast<QDragLeaveEvent*>(event));
        return true;
    case QEvent::Drop:
        dropEvent(static_cast<QDropEvent*>(event));
        return true;
    default:
        return QPlainTextEdit::event(event);
    }
}

void DropTextBox::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    m_dragOverFrame->setGeometry(rect());
    m_focusFrame->setGeometry(rect());
}

void DropTextBox::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    m_focusFrame->setGeometry(rect());
    m_focusFrame->raise();
    m_focusFrame->show();
}

void DropTextBox::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    m_focusFrame->hide();
}

void DropTextBox::keyPressEvent(QKeyEvent* event)
{
    if (!event->matches(QKeySequence::Paste)) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // A paste is a drop without the mouse: the same switch, the same paths, the same handler.
    event->accept();
    if (m_dropMode != 1)
        return;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    const QStringList paths = PastedPaths::fromClipboardData(data);
    if (!paths.isEmpty()) {
        emit OLEDragDrop(paths);
        return;
    }
    const QString noPath = PastedPaths::firstLineThatIsNoPath(data);
    if (!noPath.isEmpty())
        emit pastedNoPath(noPath);
}

bool DropTextBox::acceptAsCopy(QDropEvent* event) const
{
    // A copy, never a move: a move would invite the file manager to delete what it dragged.
    if (m_dropMode != 1 || !(event->possibleActions() & Qt::CopyAction) ||
        localPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

void DropTextBox::dragEnterEvent(QDragEnterEvent* event)
{
    // A refusing box shows nothing: the drag source shows the refusal.
    showDragOver(acceptAsCopy(event));
}

void DropTextBox::dragMoveEvent(QDragMoveEvent* event)
{
    showDragOver(acceptAsCopy(event));
}

void DropTextBox::dragLeaveEvent(QDragLeaveEvent* event)
{
    showDragOver(false);
    event->accept();
}

void DropTextBox::dropEvent(QDropEvent* event)
{
    showDragOver(false);
    if (!acceptAsCopy(event))
        return;
    emit OLEDragDrop(localPaths(event->mimeData()));
}
