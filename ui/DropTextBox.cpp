// Drop handling of the text boxes. A read-only QPlainTextEdit refuses drops in its own handlers
// (its text control only takes drops when editable), so the drag events are handled here.
#include "DropTextBox.h"

#include "PathBytes.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

using namespace Qt::StringLiterals;

DropTextBox::DropTextBox(QWidget* parent) : QPlainTextEdit(parent)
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
        // A host names a shared folder, written as toLocalFile() writes it.
        if (!url.host().isEmpty())
            path = u"//"_s + url.host() + (path.startsWith(u'/') ? path : u'/' + path);
        paths.append(path);
    }
    return paths;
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
    acceptAsCopy(event);
}

void DropTextBox::dragMoveEvent(QDragMoveEvent* event)
{
    acceptAsCopy(event);
}

void DropTextBox::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void DropTextBox::dropEvent(QDropEvent* event)
{
    if (!acceptAsCopy(event))
        return;
    emit OLEDragDrop(localPaths(event->mimeData()));
}
