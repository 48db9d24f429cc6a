// Fuzz target: any content of "kumoneri.ini" (any bytes, line ends, invalid UTF-8, NULs, huge
// lines) is loaded with the real file system service without crash or hang; afterwards the boxes
// hold what the loading steps promise, the file is unchanged and nothing was reported.
//
// The expectation is worked out here on its own: the reader skips a leading UTF-8 byte-order
// mark, ends a line at LF, drops one CR before the line end (and at the end of the file), gives
// a last line without LF when it is not empty, and decodes UTF-8 with U+FFFD for bad bytes. A
// line of more than 64 KiB (without its line end) fails its read, which leaves the line buffer as
// it was. A line's value is what follows its first five characters, with its escapes of line
// breaks and backslashes read back; a shorter line has none.
#include "SettingsBoxes.h"
#include "SettingsFile.h"
#include "service/PosixFileSystem.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

using posix::posixFileSystemFactory;

using namespace Qt::StringLiterals;

namespace {

class RecordingBoxes : public SettingsBoxes
{
public:
    QString size = u"512"_s;
    QString mode = u"移動"_s;
    int warnings = 0;

    QString sizeText() const override { return size; }
    void setSizeText(const QString& text) override { size = text; }
    QString modeText() const override { return mode; }
    void setModeText(const QString& text) override { mode = text; }
    void showWarning(const QString&) override { ++warnings; }
};

// The lines of the file in order; a line too long to read is nullopt.
QList<std::optional<QString>> linesOf(QByteArray content)
{
    constexpr qsizetype longestLine = 64 * 1024;
    if (content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    QList<std::optional<QString>> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = content.indexOf('\n', start);
        const qsizetype next = end < 0 ? content.size() : end + 1;
        if (end < 0)
            end = content.size();
        if (end > start && content.at(end - 1) == '\r')
            --end;
        if (end - start > longestLine)
            lines.append(std::nullopt);
        else
            lines.append(QString::fromUtf8(content.constData() + start, end - start));
        start = next;
    }
    return lines;
}

std::optional<QString> valueOf(const QString& line)
{
    const QList<uint> characters = line.toUcs4();
    if (characters.size() < 5)
        return std::nullopt;
    // Built by hand: QString::fromUcs4 would take a leading U+FEFF for a byte-order mark.
    // A value is written on one line: "\\n", "\\r" and "\\\\" stand for a line feed, a carriage
    // return and one backslash, read from the left; any other backslash is itself.
    QString value;
    for (qsizetype i = 5; i < characters.size(); ++i) {
        char32_t c = characters.at(i);
        if (c == U'\\' && i + 1 < characters.size()) {
            const char32_t next = characters.at(i + 1);
            const char32_t meant = next == U'n' ? U'\n' : next == U'r' ? U'\r' : next;
            if (next == U'n' || next == U'r' || next == U'\\') {
                c = meant;
                ++i;
            }
        }
        if (QChar::requiresSurrogates(c)) {
            value.append(QChar(QChar::highSurrogate(c)));
            value.append(QChar(QChar::lowSurrogate(c)));
        } else {
            value.append(QChar(char16_t(c)));
        }
    }
    return value;
}

// The text as UTF-16 code units in hex, so that NULs and bad bytes show.
std::string codeUnits(const QString& text)
{
    std::string out;
    for (const QChar c : text) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%s%04x", out.empty() ? "" : " ",
                      unsigned(c.unicode()));
        out += buffer;
    }
    return out;
}

int startFolder = -1;
std::string workingFolder;

void removeWorkingFolder();

[[noreturn]] void finding(const char* what, const QString& got, const QString& expected)
{
    std::fprintf(stderr, "settings reader: %s: got [%s], expected [%s]\n", what,
                 codeUnits(got).c_str(), codeUnits(expected).c_str());
    // libFuzzer writes the input into the start directory.
    if (fchdir(startFolder) != 0)
        std::perror("cannot return to the start directory");
    removeWorkingFolder();
    std::abort();
}

QByteArray readBack()
{
    QByteArray bytes;
    const int fd = open("kumoneri.ini", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    close(fd);
    return bytes;
}

void removeWorkingFolder()
{
    unlink((workingFolder + "/kumoneri.ini").c_str());
    rmdir(workingFolder.c_str());
}

// The settings file is found relative to the working directory, but libFuzzer resolves its
// corpus and artifact paths against the directory it was started in: each input is loaded
// inside the working folder, and the start directory is restored straight after.
class InWorkingFolder
{
public:
    InWorkingFolder()
    {
        if (chdir(workingFolder.c_str()) != 0) {
            std::perror("cannot enter the working folder");
            std::abort();
        }
    }
    ~InWorkingFolder()
    {
        if (fchdir(startFolder) != 0) {
            std::perror("cannot return to the start directory");
            std::abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    startFolder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On a tmpfs when there is one: every input rewrites the file, which is slow on a disk.
    std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    folder += "/kumoneri-fuzz-settings-XXXXXX";
    if (startFolder < 0 || !mkdtemp(folder.data())) {
        std::perror("cannot make the working folder");
        std::abort();
    }
    workingFolder = folder;
    std::atexit(removeWorkingFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const InWorkingFolder inFolder;
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        const int fd = open("kumoneri.ini", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, content.constData(), size_t(content.size())) != content.size()) {
            std::perror("cannot write kumoneri.ini");
            std::abort();
        }
        close(fd);
    }

    RecordingBoxes boxes;
    LoadSettings(boxes, posixFileSystemFactory());

    const QList<std::optional<QString>> lines = linesOf(content);
    QString expectedSize = u"512"_s;
    QString expectedMode = u"移動"_s;
    // A read that fails (no line left, or one too long) leaves the previous line in the buffer.
    QString buffer;
    if (!lines.isEmpty() && lines.at(0))
        buffer = *lines.at(0);
    if (const auto value = valueOf(buffer))
        expectedSize = *value;
    if (lines.size() > 1 && lines.at(1))
        buffer = *lines.at(1);
    if (const auto value = valueOf(buffer))
        expectedMode = *value;
    if (expectedMode != u"移動"_s && expectedMode != u"コピー"_s)
        expectedMode = u"移動"_s;

    if (boxes.mode != u"移動"_s && boxes.mode != u"コピー"_s)
        finding("mode box outside the two modes", boxes.mode, expectedMode);
    if (boxes.mode != expectedMode)
        finding("mode box", boxes.mode, expectedMode);
    if (boxes.size != expectedSize)
        finding("size box", boxes.size, expectedSize);
    if (boxes.warnings != 0)
        finding("loading showed a warning", QString::number(boxes.warnings), u"0"_s);
    if (readBack() != content)
        finding("loading changed the file", QString(), QString());
    return 0;
}
