// The texts of a run: report lines and title stamps.
#include "RunReport.h"

#include "PathBytes.h"

#include <QStringList>

#include <utility>

namespace RunReport {

namespace {

// The size is written in plain decimal digits, and nothing follows the closing parenthesis. Each
// caller therefore decides on the space itself: done() gives "/d/a (12byte)移動済", while tooLarge()
// puts a space before the mode.
QString sized(const QString& path, std::uint64_t size)
{
    return PathBytes::shown(path) + QStringLiteral(" (") + QString::number(size) +
           QStringLiteral("byte)");
}

// The program's own title, "Kumoneri0.2.4", is 13 characters long: a longer title carries stamps.
constexpr qsizetype baseTitleLength = 13;

} // namespace

QString stopped()
{
    return stoppedText + lineEnd;
}

QString endedBy(const FsError& error)
{
    return error.describe() + lineEnd;
}

QString startedTitle(const QString& title, const QString& startTime)
{
    // Cutting back to the base length keeps stamps from piling up over repeated runs. A title
    // shorter than that is kept whole, since left() returns what there is.
    return title.left(baseTitleLength) + QStringLiteral("...始") + startTime;
}

QString finishedTitle(const QString& title, const QString& startTime, const QString& endTime)
{
    // Going through startedTitle() again gives the same result whether the title passed in is bare
    // or already carries a start stamp. That stamp is cut off too, so the start time has to be
    // handed in again.
    return startedTitle(title, startTime) + QStringLiteral("停") + endTime;
}

QString notAFolder(const QString& path)
{
    return PathBytes::shown(path) + QStringLiteral("はフォルダではありません") + lineEnd;
}

QString destinationInsideSource(const QString& folderPath, std::uint64_t size, const QString& mode)
{
    return sized(folderPath, size) + QLatin1Char(' ') + mode + QStringLiteral("しない(") + mode +
           QStringLiteral("元の中に") + mode + QStringLiteral("先がある)") + lineEnd;
}

QString tooLarge(const QString& folderPath, std::uint64_t size, const QString& mode)
{
    return sized(folderPath, size) + QLatin1Char(' ') + mode +
           QStringLiteral("しない(設定容量を超えている)") + lineEnd;
}

QString done(const QString& target, std::uint64_t size, const QString& mode, const QString& notes)
{
    return sized(target, size) + mode + QStringLiteral("済") + notes + lineEnd;
}

QString doneUnderNewName(const QString& target, std::uint64_t size, const QString& mode,
                         const QString& notes)
{
    return sized(target, size) + QStringLiteral(" Rename後") + mode + notes + lineEnd;
}

QString failedWrite(const QString& mode, const QString& name)
{
    // With no line end here, the overload below can put the system's reason directly behind this
    // text.
    return mode + QStringLiteral("先に (") + PathBytes::shown(name) +
           QStringLiteral(") が書き込めませんでした。");
}

QString failedWrite(const QString& mode, const QString& name, const FsError& error)
{
    return failedWrite(mode, name) + QStringLiteral("(") + error.describe() + QStringLiteral(")");
}

namespace {

// Only the first error is spelled out; the count stands for the others, so the line stays short
// however many entries are concerned.
QString itemsLeft(std::uint64_t count, const QString& source, const FsError& first)
{
    return QString::number(count) + QStringLiteral("項目が") + PathBytes::shown(source) +
           QStringLiteral("に残っている: ") + first.describe();
}

} // namespace

QString leftOutReason(const QString& mode, const CopyShortfall& shortfall, const QString& source,
                      std::uint64_t entriesLeft)
{
    QStringList parts;
    // Both conditions are needed: the count decides whether there is anything to tell, and the
    // error is dereferenced for the text. A count without its error adds no part.
    if (shortfall.notHeld > 0 && shortfall.firstNotHeld)
        parts << mode + QStringLiteral("先に置けない") +
                     itemsLeft(shortfall.notHeld, source, *shortfall.firstNotHeld);
    if (shortfall.unreadable > 0 && shortfall.firstUnreadable)
        parts << mode + QStringLiteral("元から読めない") +
                     itemsLeft(shortfall.unreadable, source, *shortfall.firstUnreadable);
    // This returns before entriesLeft is looked at, so entries that stayed for other reasons do
    // not make a reason by themselves.
    if (parts.isEmpty())
        return {};
    // The test also keeps the unsigned subtraction from wrapping. With entriesLeft 5 and 3 entries
    // left out, the part reads "ほかに2項目も残っている"; the default entriesLeft of 0 never gets here.
    if (entriesLeft > shortfall.entriesLeftOut())
        parts << QStringLiteral("ほかに") +
                     QString::number(entriesLeft - shortfall.entriesLeftOut()) +
                     QStringLiteral("項目も残っている");
    return parts.join(QStringLiteral("、"));
}

QString leftOutNote(const QString& mode, const CopyShortfall& shortfall, const QString& source)
{
    const QString reason = leftOutReason(mode, shortfall, source);
    // An empty reason must stay empty, or the report line would end in a bare "()".
    return reason.isEmpty() ? QString() : QStringLiteral("(") + reason + QStringLiteral(")");
}

QString reasonNote(const FsError& error)
{
    return QStringLiteral("(") + error.describe() + QStringLiteral(")");
}

QString notKeptNote(const QString& mode, unsigned metadataNotKept)
{
    // The order of the table is the order of the names in the note, whatever the values of the
    // bits. Flush is left out because it is no kind of metadata and gets a sentence of its own.
    static const std::pair<unsigned, const char16_t*> kinds[] = {
        {CopyShortfall::Attributes, u"拡張属性"}, {CopyShortfall::Acls, u"ACL"},
        {CopyShortfall::Owners, u"所有者"},       {CopyShortfall::Modes, u"アクセス権"},
        {CopyShortfall::Times, u"時刻"},          {CopyShortfall::HardLinks, u"ハードリンク"},
    };
    QStringList names;
    for (const auto& [bit, name] : kinds) {
        if (metadataNotKept & bit)
            names << QString::fromUtf16(name);
    }
    const QString unflushed =
        (metadataNotKept & CopyShortfall::Flush)
            ? QStringLiteral("(") + mode + QStringLiteral("先の共有は書き込みの確定を伝えない)")
            : QString();
    // Covers two cases: only the flush bit set, which gives its sentence alone, and no known bit
    // set, which gives an empty text.
    if (names.isEmpty())
        return unflushed;
    // For the mode 移動 with Acls, Times and Flush set, the result is "(移動先で保てない:
    // ACL、時刻)(移動先の共有は書き込みの確定を伝えない)".
    return QStringLiteral("(") + mode + QStringLiteral("先で保てない: ") +
           names.join(QStringLiteral("、")) + QStringLiteral(")") + unflushed;
}

QString cannotMeasure(const QString& path, const QString& mode, const FsError& error)
{
    // Measuring failed, so there is no size to show and sized() is not used.
    return PathBytes::shown(path) + QLatin1Char(' ') + mode +
           QStringLiteral("しない(容量を測れない: ") + error.describe() + QStringLiteral(")") +
           lineEnd;
}

QString transferRefused(const QString& folderPath, std::uint64_t size, const QString& mode,
                        const FsError& error)
{
    return sized(folderPath, size) + QLatin1Char(' ') + mode + QStringLiteral("できない(") +
           error.describe() + QStringLiteral(")") + lineEnd;
}

namespace {

// The common frame of the three lines below. The reason comes without parentheses or line end, as
// both are added here; notes bring their own parentheses and follow the closing one.
QString notRemovedBecause(const QString& target, std::uint64_t size, const QString& mode,
                          const QString& reason, const QString& notes)
{
    return sized(target, size) + QStringLiteral("コピー済、") + mode +
           QStringLiteral("元を削除できない(") + reason + QStringLiteral(")") + notes + lineEnd;
}

} // namespace

QString sourceNotRemoved(const QString& target, std::uint64_t size, const QString& mode,
                         const FsError& error, const QString& source, const QString& notes)
{
    return notRemovedBecause(target, size, mode,
                             error.describe() + QStringLiteral("。コピーは完全、") + mode +
                                 QStringLiteral("元の残りは") + PathBytes::shown(source) +
                                 QStringLiteral("にある"),
                             notes);
}

QString sourceChangedMeanwhile(const QString& target, std::uint64_t size, const QString& mode,
                               std::uint64_t entriesLeft, const QString& firstLeft,
                               const QString& source, const QString& notes)
{
    return notRemovedBecause(target, size, mode,
                             QStringLiteral("コピーは完全、コピーの後に変わった") +
                                 QString::number(entriesLeft) + QStringLiteral("項目が") +
                                 PathBytes::shown(source) + QStringLiteral("に残っている: ") +
                                 PathBytes::shown(firstLeft),
                             notes);
}

QString sourceKeepsLeftOut(const QString& target, std::uint64_t size, const QString& mode,
                           const QString& reason, const QString& notes)
{
    // The reason has to be the bare text of leftOutReason(); the one from leftOutNote() would end
    // up in doubled parentheses.
    return notRemovedBecause(target, size, mode, reason, notes);
}

QString withCopiesLeftBehind(const QString& line, const std::vector<FsError>& leftBehind)
{
    if (leftBehind.empty())
        return line;
    // A line from failedWrite() has no line end, others do. The end is taken off first so that the
    // additions stay on the same line, and it is put back only if it was there: "X\r\n" with two
    // errors becomes "X(…)(…)\r\n", and "X" with one becomes "X(…)".
    const bool ended = line.endsWith(lineEnd);
    QString text = ended ? line.chopped(lineEnd.size()) : line;
    for (const FsError& error : leftBehind)
        text += QStringLiteral("(未完成のコピーを削除できない: ") + error.describe() +
                QStringLiteral(")");
    return ended ? text + lineEnd : text;
}

} // namespace RunReport
