// A stand-in for the file manager in the desktop test: a small window that starts a drag of the
// paths given on its command line (as a text/uri-list of file URLs) when the mouse is pressed on
// it. xdotool presses, moves and releases the real pointer, so the drop reaches the program
// through the X server's drag and drop protocol, as a drag from a file manager does. Like a file
// manager it proposes a move; when the drag ends it prints the action the target answered
// ("copy", "move", "link" or "none") on standard output, and exits once the target has taken the
// dropped data.
//
// So that a driver can wait for each step instead of pausing, it reports on standard error, one
// line each: "dragging" once the drag follows the pointer, "accepted ACTION" whenever the target
// under the pointer answers that it would take the drop, and "finished" when the target has
// said that it is done with the drop.
//
//   dragsource [--at X,Y] PATH...
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

QString actionName(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction:
        return u"copy"_s;
    case Qt::MoveAction:
        return u"move"_s;
    case Qt::LinkAction:
        return u"link"_s;
    default:
        return u"none"_s;
    }
}

void report(const QString& line)
{
    QTextStream(stderr) << line << Qt::endl;
}

class DragSource : public QWidget
{
public:
    explicit DragSource(QList<QUrl> urls) : m_urls(std::move(urls))
    {
        setWindowTitle(u"dragsource"_s);
        setFixedSize(120, 60);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0xff, 0xe0, 0x80));
        painter.drawText(rect(), Qt::AlignCenter, u"drag me (%1)"_s.arg(m_urls.size()));
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto* data = new QMimeData;
        data->setUrls(m_urls);
        // On the heap: the toolkit keeps the drag, and the data, until the target has them.
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        connect(drag, &QDrag::actionChanged, this, [](Qt::DropAction action) {
            if (action != Qt::IgnoreAction)
                report(u"accepted "_s + actionName(action));
        });
        // The toolkit deletes the drag when the target says it has finished with the drop.
        connect(drag, &QObject::destroyed, qApp, [] {
            report(u"finished"_s);
            QApplication::quit();
        });
        // Runs inside the drag's own event loop, once the drag has the pointer.
        QTimer::singleShot(0, this, [] { report(u"dragging"_s); });
        const Qt::DropAction answered =
            drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::MoveAction);
        QTextStream(stdout) << actionName(answered) << Qt::endl;
        if (answered == Qt::IgnoreAction) {
            QApplication::quit();
            return;
        }
        // The target fetches the dropped data after the drag has ended here: stay to hand it
        // over, until the target says it is done, or give up on a target that never says so.
        QTimer::singleShot(30000, qApp, [] {
            report(u"gave up waiting for the target to finish"_s);
            QApplication::exit(1);
        });
    }

private:
    QList<QUrl> m_urls;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments().mid(1);
    QPoint at(600, 40);
    if (args.size() >= 2 && args.first() == u"--at"_s) {
        const QStringList xy = args.at(1).split(u',');
        if (xy.size() == 2)
            at = QPoint(xy.at(0).toInt(), xy.at(1).toInt());
        args = args.mid(2);
    }
    if (args.isEmpty()) {
        std::fputs("usage: dragsource [--at X,Y] PATH...\n", stderr);
        return 2;
    }
    QList<QUrl> urls;
    for (const QString& path : args)
        urls.append(QUrl::fromLocalFile(path));

    DragSource source(urls);
    source.move(at);
    source.show();
    return QApplication::exec();
}
