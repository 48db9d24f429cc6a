// The text is set as the bar's format, with "%" doubled, since the bar reads it as a placeholder.
#include "RunProgressBar.h"

#include "ProgressBarText.h"

#include <QAccessibleValueChangeEvent>
#include <QAccessibleWidget>
#include <QStyleOptionProgressBar>
#include <QStylePainter>

#include <climits>

using namespace Qt::StringLiterals;

namespace {

const QString escapeHint = u"Escで中止"_s;

// A progress bar whose value follows the bytes of the entry at work.
class RunProgressBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit RunProgressBarAccessible(RunProgressBar* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar)
    {
    }

    // The value interface is a second base, so it needs its own cast before it becomes a void
    // pointer; other types are left to QAccessibleWidget.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Value)
            return bar()->text();
        return QAccessibleWidget::text(type);
    }
    QVariant currentValue() const override { return bar()->entriesDone(); }
    // Does nothing, so assistive technology can read the bar but not move it.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return double(bar()->maximum()); }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }

private:
    RunProgressBar* bar() const { return static_cast<RunProgressBar*>(widget()); }
};

} // namespace

RunProgressBar::RunProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setMinimum(0);
    setTextVisible(true);
    setFocusPolicy(Qt::NoFocus);
}

QAccessibleInterface* RunProgressBar::accessibleFor(const QString& className, QObject* object)
{
    // Any other class gets null; the name check is what makes the downcast below valid.
    if (className == QLatin1StringView(staticMetaObject.className()) && object->isWidgetType())
        return new RunProgressBarAccessible(static_cast<RunProgressBar*>(object));
    return nullptr;
}

void RunProgressBar::setEntryCount(int maximum)
{
    setMaximum(maximum);
    showText();
}

void RunProgressBar::startEntry(int value)
{
    // The previous entry's bytes and time left are dropped before showText, or they would stand
    // beside the new entry's number.
    setValue(value);
    m_entryBytes.reset();
    m_timeLeft.reset();
    m_timeLeftEstimate.startEntry();
    showText();
}

void RunProgressBar::setEntryBytes(EntryProgress bytes, EntryTimeLeft::TimePoint now)
{
    m_entryBytes = bytes;
    m_timeLeft = m_timeLeftEstimate.update(bytes, now);
    showText();
    update();
    QAccessibleValueChangeEvent changed(this, entriesDone());
    QAccessible::updateAccessibility(&changed);
}

// value() counts the entry at work, so one fewer is finished: at value 3 with 50 of 200 bytes this
// gives 3 - 1 + 0.25 = 2.25. Without bytes, or with a total of 0, the share stays 0.
double RunProgressBar::entriesDone() const
{
    // A reset QProgressBar holds minimum - 1, which makes this negative; that counts as nothing
    // done.
    const int atWork = value() - minimum();
    if (atWork <= 0)
        return 0;
    double share = 0;
    if (m_entryBytes && m_entryBytes->bytesTotal > 0)
        share = double(m_entryBytes->bytesDone) / double(m_entryBytes->bytesTotal);
    // The bound keeps an entry that reports more bytes than its total from counting as more than
    // one.
    return atWork - 1 + qBound(0.0, share, 1.0);
}

// The format holds finished text, not placeholders, so each change of count, value or bytes must
// call this again.
void RunProgressBar::showText()
{
    QString text = ProgressBarText::forBar(value(), maximum(), m_entryBytes);
    if (m_timeLeft)
        text += u"  "_s + EntryTimeLeft::text(*m_timeLeft);
    text += u"  "_s + escapeHint;
    setFormat(text.replace(u'%', u"%%"_s));
}

void RunProgressBar::paintEvent(QPaintEvent*)
{
    // The style paints whole steps only; the entries are drawn in finer steps, as many per
    // entry as the int range leaves room for (up to a thousand), so that the fill shows the
    // share of the entry at work.
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    const int entries = maximum() - minimum();
    if (entries > 0) {
        const int stepsPerEntry = qBound(1, INT_MAX / entries, 1000);
        option.minimum = 0;
        option.maximum = entries * stepsPerEntry;
        option.progress = qBound(0, int(entriesDone() * stepsPerEntry), option.maximum);
    }
    QStylePainter painter(this);
    painter.drawControl(QStyle::CE_ProgressBar, option);
}
