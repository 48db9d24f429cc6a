// What a screen reader is told of the main window itself: that it is a frame (a top-level window
// with a title, not a filler inside another), and that it is busy while a run works. Installed
// once as a factory of QAccessible; the window says when its busy state changes.
#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace FormAccessible {

// The factory for the main window and its run's progress bar; null for every other object.
QAccessibleInterface* factory(const QString& className, QObject* object);

// Installs factory, once per process.
void install();

} // namespace FormAccessible
