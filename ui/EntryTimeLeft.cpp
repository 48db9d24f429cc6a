// The estimate is rounded up to whole seconds, so that a copy about to end still shows 0:01.
#include "EntryTimeLeft.h"

#include <cmath>

using namespace Qt::StringLiterals;

void EntryTimeLeft::startEntry()
{
    m_firstAt.reset();
    m_firstBytes = 0;
}

std::optional<std::chrono::seconds> EntryTimeLeft::update(EntryProgress progress, TimePoint now)
{
    // Also taken when the total is 0. Past this point bytesTotal is the larger, so the unsigned
    // subtraction below cannot wrap.
    if (progress.bytesDone >= progress.bytesTotal)
        return std::nullopt;
    if (!m_firstAt) {
        // The rate is reckoned from the first report, whatever it says.
        m_firstAt = now;
        m_firstBytes = progress.bytesDone;
        return std::nullopt;
    }
    const auto watched = now - *m_firstAt;
    // Without an advance since the first report the rate would divide by zero, and a lower count
    // would wrap the unsigned difference.
    if (watched < settling || progress.bytesDone <= m_firstBytes)
        return std::nullopt;
    // From 0 to 32 of 100 bytes in 4 s is 0.125 s per byte; the 68 left take 8.5 s, returned as 9.
    const double secondsPerByte =
        std::chrono::duration<double>(watched).count() / double(progress.bytesDone - m_firstBytes);
    const double left = double(progress.bytesTotal - progress.bytesDone) * secondsPerByte;
    return std::chrono::seconds(static_cast<long long>(std::ceil(left)));
}

QString EntryTimeLeft::text(std::chrono::seconds left)
{
    const long long all = left.count();
    const long long hours = all / 3600;
    const long long minutes = all / 60 % 60;
    const long long seconds = all % 60;
    const auto twoDigits = [](long long n) { return u"%1"_s.arg(n, 2, 10, QChar(u'0')); };
    QString text = u"残り "_s;
    // 3723 s ends in 1:02:03 and 42 s in 0:42: minutes are padded only behind hours.
    if (hours > 0)
        text += QString::number(hours) + u':' + twoDigits(minutes);
    else
        text += QString::number(minutes);
    return text + u':' + twoDigits(seconds);
}
