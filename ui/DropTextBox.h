// A read-only multi-line text box that takes folders and files dropped from the file manager.
// It keeps the exact text the program gave it (line breaks "\r\n" included) for reading back,
// shows it with real line breaks, and hands each accepted drop on as a list of local paths.
// A drop counts anywhere on the box, its scroll bars and frame included, and while an accepted
// drag is over it the box shows a highlighted frame. Ctrl+V with files or folders on the
// clipboard counts as a drop of them; a pasted text that names no absolute path is told as such.
// With the keyboard focus the box shows a frame in the highlight colour. It never inserts
// anything into itself and never moves what is dropped.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

class QMimeData;

class DropTextBox : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit DropTextBox(QWidget* parent = nullptr);

    // The text exactly as last set.
    QString text() const { return m_text; }
    void setText(const QString& text);

    // 1: the box accepts drops (and pastes) that carry at least one local file or folder; 0: it
    // refuses all.
    int OLEDropMode() const { return m_dropMode; }
    void setOLEDropMode(int mode) { m_dropMode = mode; }

    // The local paths of a drag, in its order, each with its exact bytes (see PathBytes); links
    // to anything not on this machine are left out. A file URI's host "localhost" is this
    // machine; another host is kept as "//host/path", which names no local folder. A path is
    // handed on as it is, NUL, "." and ".." included: the run says what it is not.
    static QStringList localPaths(const QMimeData* data);

    // True while a drag that the box accepts is over it.
    bool isShowingDragOver() const;

signals:
    // An accepted drop or paste, with its local paths (at least one), exactly as delivered.
    void OLEDragDrop(const QStringList& paths);
    // A paste, while the box takes drops, of a text that is no absolute path (a relative path,
    // say); text is its first such line.
    void pastedNoPath(const QString& text);

protected:
    // Drags over the scroll bars and the frame reach the box itself, not its viewport; they are
    // handled like those over the text.
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Accepts the drag as a copy when the box takes drops and the drag carries a local path.
    bool acceptAsCopy(QDropEvent* event) const;
    void showDragOver(bool shown);

    class DragOverFrame;
    DragOverFrame* m_dragOverFrame;
    // The same frame, thinner, while the box has the focus.
    DragOverFrame* m_focusFrame;
    QString m_text;
    int m_dropMode = 1;
};
