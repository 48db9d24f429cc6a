// The window is BenchRunWindow; the limit is one every benchmark folder is below.
#include "WholeRuns.h"

#include "BenchRunWindow.h"

#include "Module1.h"
#include "OrganizeFolders.h"
#include "RunMode.h"
#include "service/PosixFileSystem.h"

#include <QStringList>

#include <memory>

using posix::PosixFileSystem;

namespace {

const QString noLimitText = QStringLiteral("1000G");

QString qpath(const std::string& path)
{
    // Decodes by the locale's encoding; bytes that are invalid in it are replaced, and such a path
    // would no longer lead to its folder.
    return QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size()));
}

Module1 pendingOf(const std::vector<std::string>& paths)
{
    QStringList texts;
    for (const std::string& path : paths)
        texts.append(qpath(path));
    return Module1::fromPaths(texts);
}

} // namespace

QString organize(const std::vector<std::string>& paths, const std::string& destination)
{
    BenchRunWindow window(qpath(destination), noLimitText, RunMode::moveWord);
    // The run leaves its report in the window, so the text is read only after this call returns.
    OrganizeFolders(window, pendingOf(paths), [] { return std::make_unique<PosixFileSystem>(); });
    return window.sourceText();
}

std::size_t movedLines(const QString& report)
{
    std::size_t moved = 0;
    for (const QString& line : report.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        // Only the end of a line counts, so a folder name holding these words does not. "A 移動済"
        // and "B Rename後移動" give 2; a line with another ending adds nothing.
        if (line.endsWith(RunMode::moveWord + QStringLiteral("済")) ||
            line.endsWith(QStringLiteral(" Rename後") + RunMode::moveWord))
            ++moved;
    }
    return moved;
}
