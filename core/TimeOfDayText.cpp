// Locale time text with seconds: the locale's short time format (hours and minutes, as people
// read a clock) with the seconds added after the minutes, using the same separator. Qt's long
// format would bring seconds too, but also a time zone and, in some locales, unit words.
#include "TimeOfDayText.h"

namespace {

QString longFormatWithoutZone(const QLocale& locale)
{
    QString cleaned;
    bool quoted = false;
    for (const QChar c : locale.timeFormat(QLocale::LongFormat)) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        cleaned += c;
    }
    return cleaned.trimmed();
}

} // namespace

QString timeOfDayText(const QTime& time, const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1Char('s'))) {
        const qsizetype minutes = format.indexOf(QStringLiteral("mm"));
        const QChar separator = minutes > 0 ? format.at(minutes - 1) : QChar();
        if (minutes > 0 && !separator.isLetter())
            format.insert(minutes + 2, separator + QStringLiteral("ss"));
    }
    if (!format.contains(QStringLiteral("ss")))
        format = longFormatWithoutZone(locale);
    return locale.toString(time, format);
}

QTime currentTimeOfDay()
{
    return QTime::currentTime();
}
