// Every form is turned into a text/uri-list and read by the drop's own reader, so that a paste
// and a drop of the same items give the same paths, byte for byte.
#include "PastedPaths.h"

#include "DropTextBox.h"

#include <QMimeData>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace PastedPaths {

namespace {

const QString gnomeCopiedFiles = u"x-special/gnome-copied-files"_s;
const QString uriList = u"text/uri-list"_s;

QStringList pathsOfUriLines(const QList<QByteArray>& uris)
{
    QMimeData asDropped;
    asDropped.setData(uriList, uris.isEmpty() ? QByteArray() : uris.join("\r\n") + "\r\n");
    return DropTextBox::localPaths(&asDropped);
}

QList<QByteArray> nonEmptyLines(const QByteArray& text)
{
    QList<QByteArray> lines;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

bool isFileUri(const QByteArray& line)
{
    return line.startsWith("file://");
}

// A line of plain text that names a path: a file URI or an absolute path.
bool namesAPath(const QByteArray& line)
{
    return isFileUri(line) || line.startsWith('/');
}

// Plain text names paths only when every line is one.
QList<QByteArray> urisOfTextLines(const QString& text)
{
    QList<QByteArray> uris;
    for (const QByteArray& line : nonEmptyLines(text.toUtf8())) {
        if (!namesAPath(line))
            return {};
        uris.append(isFileUri(line) ? line
                                    : QUrl::fromLocalFile(QString::fromUtf8(line)).toEncoded());
    }
    return uris;
}

} // namespace

QStringList fromClipboardData(const QMimeData* data)
{
    if (data == nullptr)
        return {};
    if (data->hasUrls())
        return DropTextBox::localPaths(data);
    if (data->hasFormat(gnomeCopiedFiles)) {
        QList<QByteArray> lines = nonEmptyLines(data->data(gnomeCopiedFiles));
        // The first line says "copy" or "cut"; neither changes what is pasted here.
        if (!lines.isEmpty())
            lines.removeFirst();
        return pathsOfUriLines(lines);
    }
    if (data->hasText())
        return pathsOfUriLines(urisOfTextLines(data->text()));
    return {};
}

QString firstLineThatIsNoPath(const QMimeData* data)
{
    if (data == nullptr || data->hasUrls() || data->hasFormat(gnomeCopiedFiles) || !data->hasText())
        return {};
    for (const QByteArray& line : nonEmptyLines(data->text().toUtf8())) {
        if (!namesAPath(line))
            return QString::fromUtf8(line);
    }
    return {};
}

} // namespace PastedPaths
