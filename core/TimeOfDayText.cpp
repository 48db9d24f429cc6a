// Locale time text: Qt's long format carries a time zone, its short one has no seconds, so the
// long format is taken and its zone token removed.
#include "TimeOfDayText.h"

QString timeOfDayText(const QTime& time, const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    // Drop each zone token "t" (outside quotes) together with the blank that joins it.
    QString cleaned;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        cleaned += c;
    }
    cleaned = cleaned.trimmed();
    if (!cleaned.contains(QLatin1Char('s')))
        cleaned = QStringLiteral("HH:mm:ss");
    return locale.toString(time, cleaned);
}

QTime currentTimeOfDay()
{
    return QTime::currentTime();
}
