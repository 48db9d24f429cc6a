// Loading and saving "kumoneri.ini".
//
// Loading walks a fixed list of steps, each guarded on its own: a step that fails is dropped
// without a word and the next one runs, so a damaged or missing file never keeps the window from
// starting. Saving stops at its first failure and reports it once.
//
// Saving never deletes the old file before the new one is safely on the disk: it first checks
// that the old file is there and may be replaced (the checks a plain delete would make), then
// writes the new content into a temporary file beside it and renames that over the old one. A
// full disk or any other failure while writing leaves the old settings as they were.
#include "SettingsFile.h"

#include "RunMode.h"

#include <exception>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

const QString defaultSizeText = u"1M"_s;
const QString& moveModeText = RunMode::moveWord;
const QString& copyModeText = RunMode::copyWord;
const QString sizeKey = u"Size="_s;
const QString modeKey = u"Mode="_s;

// The first five characters of a line hold its key; the value is everything after them. The key
// itself is never compared: which box a line feeds is fixed by its position in the file.
constexpr int keyLength = 5;

// The value of a settings line, or nothing when the line is too short to hold a key. Characters
// are counted as Unicode characters, so a character outside the Basic Multilingual Plane is one
// character and is never cut in half.
std::optional<QString> lineValue(const QString& line)
{
    qsizetype position = 0;
    for (int counted = 0; counted < keyLength; ++counted) {
        if (position >= line.size())
            return std::nullopt;
        const bool pair = line.at(position).isHighSurrogate() && position + 1 < line.size() &&
                          line.at(position + 1).isLowSurrogate();
        position += pair ? 2 : 1;
    }
    return line.mid(position);
}

// A value is written on one line whatever it holds: a line feed becomes "\n", a carriage return
// "\r", and a backslash is doubled where it stands before "n", "r", a backslash or a line
// break, so that what it stands before is not read as an escape. Every other backslash is
// written as it is, so a file without such pairs reads exactly as its text stands.
QString oneLine(const QString& value)
{
    QString line;
    line.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'\n') {
            line += u"\\n"_s;
        } else if (c == u'\r') {
            line += u"\\r"_s;
        } else if (c == u'\\') {
            const QChar next = i + 1 < value.size() ? value.at(i + 1) : QChar();
            const bool beforeEscape =
                next == u'n' || next == u'r' || next == u'\\' || next == u'\n' || next == u'\r';
            line += beforeEscape ? u"\\\\"_s : u"\\"_s;
        } else {
            line += c;
        }
    }
    return line;
}

// The value oneLine wrote: "\n", "\r" and "\\" are a line feed, a carriage return and one
// backslash; any other backslash is itself.
QString fromOneLine(const QString& line)
{
    QString value;
    value.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        const QChar next = i + 1 < line.size() ? line.at(i + 1) : QChar();
        if (c == u'\\' && (next == u'n' || next == u'r' || next == u'\\')) {
            value += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : QChar(u'\\');
            ++i;
        } else {
            value += c;
        }
    }
    return value;
}

// Runs one loading step; whatever it throws ends that step alone.
template <typename Step> void guarded(Step&& step)
{
    try {
        step();
    } catch (...) {
    }
}

// A yes/no test of loading; a test that cannot give an answer counts as yes.
template <typename Test> bool answerOrYes(Test&& test)
{
    try {
        return test();
    } catch (...) {
        return true;
    }
}

// Gives the box its value from the line, or leaves it alone when the line has no value.
template <typename Setter> void setFromLine(const QString& line, Setter&& set)
{
    const std::optional<QString> value = lineValue(line);
    if (!value)
        throw std::invalid_argument("settings line without a value");
    set(fromOneLine(*value));
}

// The one text a failed save shows: the fixed text for "permission denied", the path and the
// system's reason for everything else.
QString saveFailureText(const FsError& error)
{
    if (error.code() == FsError::PermissionDenied)
        return u"設定ファイルの書き込みに失敗"_s;
    return error.describe();
}

} // namespace

void LoadSettings(SettingsBoxes& boxes, const FileSystemFactory& makeService)
{
    std::unique_ptr<FileSystemService> service;
    std::unique_ptr<TextStream> stream;
    // A failed read leaves the previous line here, so the next step sees that line again.
    QString lineBuffer;

    auto readLine = [&] {
        guarded([&] {
            if (!stream)
                throw std::logic_error("no file open");
            lineBuffer = stream->ReadLine();
        });
    };

    guarded([&] { service = makeService(); });

    const bool fileExists = answerOrYes([&] {
        if (!service)
            throw std::logic_error("no file system service");
        return service->FileExists(settingsFileName);
    });

    if (fileExists) {
        guarded([&] {
            if (!service)
                throw std::logic_error("no file system service");
            stream = service->OpenTextFile(settingsFileName);
        });
        readLine();
        guarded([&] { setFromLine(lineBuffer, [&](const QString& v) { boxes.setSizeText(v); }); });
        readLine();
        guarded([&] { setFromLine(lineBuffer, [&](const QString& v) { boxes.setModeText(v); }); });
        guarded([&] {
            const bool modeNeedsReset = answerOrYes([&] {
                const QString mode = boxes.modeText();
                return mode != copyModeText && mode != moveModeText;
            });
            if (modeNeedsReset)
                boxes.setModeText(moveModeText);
        });
    } else {
        guarded([&] {
            if (!service)
                throw std::logic_error("no file system service");
            stream = service->CreateTextFile(settingsFileName);
        });
        guarded([&] {
            if (!stream)
                throw std::logic_error("no file open");
            stream->WriteLine(sizeKey + defaultSizeText);
        });
        guarded([&] { boxes.setSizeText(defaultSizeText); });
        guarded([&] {
            if (!stream)
                throw std::logic_error("no file open");
            stream->WriteLine(modeKey + moveModeText);
        });
        guarded([&] { boxes.setModeText(moveModeText); });
    }

    guarded([&] {
        if (!stream)
            throw std::logic_error("no file open");
        stream->Close();
    });
}

void SaveSettings(SettingsBoxes& boxes, const FileSystemFactory& makeService)
{
    QString failure;
    try {
        std::unique_ptr<FileSystemService> service = makeService();
        // The checks a plain delete of the old file would make: a missing file, or one the user
        // may not remove, ends the save here with nothing written.
        service->CheckFileDeletable(settingsFileName);
        // Dropped without a successful Close(), the replacement removes its temporary file and
        // the old settings stay in place.
        std::unique_ptr<TextStream> replacement =
            service->CreateReplacementTextFile(settingsFileName);
        replacement->WriteLine(sizeKey + oneLine(boxes.sizeText()));
        replacement->WriteLine(modeKey + oneLine(boxes.modeText()));
        replacement->Close();
        return;
    } catch (const FsError& error) {
        failure = saveFailureText(error);
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    boxes.showWarning(failure);
}
