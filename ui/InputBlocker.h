// While engaged, the user's input reaches no widget and no window of the application: clicks,
// keys and shortcuts, the wheel, touch and tablet, context menus, input methods and drops are
// swallowed. Painting, exposes, moves, resizes, activation and close requests pass, so the window
// stays alive and answers the window manager while it must not change. The one exception is a
// modal dialog opened meanwhile (the question whether to stop), which takes its input as ever.
// Escape, swallowed with the rest, is told as escapePressed.
#pragma once

#include <QObject>

class InputBlocker : public QObject
{
    Q_OBJECT

public:
    explicit InputBlocker(QObject* parent = nullptr);
    ~InputBlocker() override;

    void engage();
    void release();
    bool isEngaged() const { return m_engaged; }

signals:
    // Escape was pressed somewhere outside a modal dialog while engaged.
    void escapePressed();

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    bool m_engaged = false;
};
