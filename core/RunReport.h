// Every text a run shows: the lines of its report, one per pending entry, each ended by "\r\n",
// and the stamps of the window title. The mode text is spliced into them as the user left it.
// The texts are the program's own and are matched to the character by the people who read them
// and by the tests.
// Paths and names are written as people read them: a byte that is not UTF-8 shows as U+FFFD.
#pragma once

#include "FileSystemService.h"
#include "FsError.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace RunReport {

inline const QString lineEnd = QStringLiteral("\r\n");

// "実行中止": the last line of a run the user stopped, and what the window shows of a job
// abandoned before it ran.
inline const QString stoppedText = QStringLiteral("実行中止");
// "実行中止", as the report's last line.
QString stopped();
// The last line of a run that ended for want of memory outside any entry: "<reason>".
QString endedBy(const FsError& error);

// The window title while the run works: the first 13 characters of `title` (the program's own
// title, without the stamps of an earlier run), "...始" and the start time.
QString startedTitle(const QString& title, const QString& startTime);
// The same once the run ended: "<base>...始<start>停<end>", with no spaces.
QString finishedTitle(const QString& title, const QString& startTime, const QString& endTime);

// "<path>はフォルダではありません"
QString notAFolder(const QString& path);
// "<path> (<size>byte) <M>しない(<M>元の中に<M>先がある)"
QString destinationInsideSource(const QString& folderPath, std::uint64_t size, const QString& mode);
// "<path> (<size>byte) <M>しない(設定容量を超えている)"
QString tooLarge(const QString& folderPath, std::uint64_t size, const QString& mode);
// Lines of a finished copy take `notes` (see leftOutNote and notKeptNote) before their end.
// "<target> (<size>byte)<M>済"
QString done(const QString& target, std::uint64_t size, const QString& mode,
             const QString& notes = {});
// "<target> (<size>byte) Rename後<M>"
QString doneUnderNewName(const QString& target, std::uint64_t size, const QString& mode,
                         const QString& notes = {});
// "<M>先に (<name>) が書き込めませんでした。" — ends the run, so it has no line end.
QString failedWrite(const QString& mode, const QString& name);
// The same, followed by the entry and the system's reason: "…でした。(<where>: <reason>)".
QString failedWrite(const QString& mode, const QString& name, const FsError& error);

// What a copy left out, as a reason: "<M>先に置けない<n>項目が<source>に残っている: <where>:
// <reason>" and "<M>元から読めない<n>項目が…", joined by "、"; when more than those stayed in the
// source (entriesLeft, from the removal of a move), "、ほかに<k>項目も残っている". Empty when
// nothing was left out.
QString leftOutReason(const QString& mode, const CopyShortfall& shortfall, const QString& source,
                      std::uint64_t entriesLeft = 0);
// The reason in parentheses, for the line of a copy: "(<reason>)", or empty.
QString leftOutNote(const QString& mode, const CopyShortfall& shortfall, const QString& source);
// A reason for the line of a finished copy: "(<where>: <reason>)".
QString reasonNote(const FsError& error);
// Metadata the source had and the destination did not keep:
// "(<M>先で保てない: 拡張属性、ACL、所有者、アクセス権、時刻)", the kinds that apply; then, for a
// share that passes no flush on, "(<M>先の共有は書き込みの確定を伝えない)"; or empty.
QString notKeptNote(const QString& mode, unsigned metadataNotKept);

// Entries the system refused. Each names the path, the mode and the system's reason.
// "<path> <M>しない(容量を測れない: <where>: <reason>)"
QString cannotMeasure(const QString& path, const QString& mode, const FsError& error);
// "<path> (<size>byte) <M>できない(<where>: <reason>)"
QString transferRefused(const QString& folderPath, std::uint64_t size, const QString& mode,
                        const FsError& error);
// After a complete copy, the removal of the source stopped:
// "<target> (<size>byte)コピー済、<M>元を削除できない(<where>:
// <reason>。コピーは完全、<M>元の残りは <source>にある)"
QString sourceNotRemoved(const QString& target, std::uint64_t size, const QString& mode,
                         const FsError& error, const QString& source, const QString& notes = {});
// After a complete copy, entries of the source were not as copied (added, grown, replaced or
// renamed in meanwhile) and stayed:
// "<target> (<size>byte)コピー済、<M>元を削除できない(コピーは完全、コピーの後に変わった<n>項目が
// <source>に残っている: <first>)"
QString sourceChangedMeanwhile(const QString& target, std::uint64_t size, const QString& mode,
                               std::uint64_t entriesLeft, const QString& firstLeft,
                               const QString& source, const QString& notes = {});
// After a copy that left entries out (see leftOutReason), the source keeps them:
// "<target> (<size>byte)コピー済、<M>元を削除できない(<reason>)"
QString sourceKeepsLeftOut(const QString& target, std::uint64_t size, const QString& mode,
                           const QString& reason, const QString& notes = {});

// A line whose entry's failed copy could not be removed: the line's text, then in parentheses
// "(未完成のコピーを削除できない: <where>: <reason>)" for each such copy, then its line end.
QString withCopiesLeftBehind(const QString& line, const std::vector<FsError>& leftBehind);

} // namespace RunReport
