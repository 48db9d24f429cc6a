// Report line texts.
#include "RunReport.h"

#include "PathBytes.h"

namespace RunReport {

namespace {

QString sized(const QString& path, std::uint64_t size)
{
    return PathBytes::shown(path) + QStringLiteral(" (") + QString::number(size) +
           QStringLiteral("byte)");
}

} // namespace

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

QString done(const QString& target, std::uint64_t size, const QString& mode)
{
    return sized(target, size) + mode + QStringLiteral("済") + lineEnd;
}

QString doneUnderNewName(const QString& target, std::uint64_t size, const QString& mode)
{
    return sized(target, size) + QStringLiteral(" Rename後") + mode + lineEnd;
}

QString failedWrite(const QString& mode, const QString& name)
{
    return mode + QStringLiteral("先に (") + PathBytes::shown(name) +
           QStringLiteral(") が書き込めませんでした。");
}

QString cannotMeasure(const QString& path, const QString& mode, const FsError& error)
{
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

QString notRemovedBecause(const QString& target, std::uint64_t size, const QString& mode,
                          const QString& reason)
{
    return sized(target, size) + QStringLiteral("コピー済、") + mode +
           QStringLiteral("元を削除できない(") + reason + QStringLiteral(")") + lineEnd;
}

} // namespace

QString sourceNotRemoved(const QString& target, std::uint64_t size, const QString& mode,
                         const FsError& error, const QString& source)
{
    return notRemovedBecause(target, size, mode,
                             error.describe() + QStringLiteral("。コピーは完全、") + mode +
                                 QStringLiteral("元の残りは") + PathBytes::shown(source) +
                                 QStringLiteral("にある"));
}

QString sourceChangedMeanwhile(const QString& target, std::uint64_t size, const QString& mode,
                               std::uint64_t entriesLeft, const QString& firstLeft,
                               const QString& source)
{
    return notRemovedBecause(target, size, mode,
                             QStringLiteral("コピーは完全、コピーの後に変わった") +
                                 QString::number(entriesLeft) + QStringLiteral("項目が") +
                                 PathBytes::shown(source) + QStringLiteral("に残っている: ") +
                                 PathBytes::shown(firstLeft));
}

QString withCopiesLeftBehind(const QString& line, const std::vector<FsError>& leftBehind)
{
    if (leftBehind.empty())
        return line;
    const bool ended = line.endsWith(lineEnd);
    QString text = ended ? line.chopped(lineEnd.size()) : line;
    for (const FsError& error : leftBehind)
        text += QStringLiteral("(未完成のコピーを削除できない: ") + error.describe() +
                QStringLiteral(")");
    return ended ? text + lineEnd : text;
}

} // namespace RunReport
