// The run's progress bar, prgbShinkou. Its maximum and value are the entries, as the run sets
// them; its text adds the bytes of the entry at work, the time left for it once that can be
// told, and that Escape stops the run: "2/3  1.2 / 3.4 GiB  残り 0:42  Escで中止". For a screen
// reader its value is the entries done with the share of the current one, so that the last
// entry starting is not yet read as 100 percent, and its value text is the bar's text. The
// painted fill shows the same: it moves with the bytes of the entry at work, while maximum()
// and value() stay the entries as the run set them.
#pragma once

#include "EntryProgress.h"
#include "EntryTimeLeft.h"

#include <QProgressBar>

#include <optional>

class RunProgressBar : public QProgressBar
{
    Q_OBJECT

public:
    explicit RunProgressBar(QWidget* parent = nullptr);

    void setEntryCount(int maximum);
    // A new entry, the value-th: its bytes are not known yet.
    void startEntry(int value);
    void setEntryBytes(EntryProgress bytes, EntryTimeLeft::TimePoint now);

    // Entries done, with the done share of the one at work: 1.5 halfway through the second.
    double entriesDone() const;

    // The accessible interface of the bar, for QAccessible's factory.
    static class QAccessibleInterface* accessibleFor(const QString& className, QObject* object);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showText();

    std::optional<EntryProgress> m_entryBytes;
    std::optional<std::chrono::seconds> m_timeLeft;
    EntryTimeLeft m_timeLeftEstimate;
};
