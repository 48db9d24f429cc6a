// A real folder tree in a fresh temporary folder, for tests: files of given sizes, folders, links.
// Removed with everything in it when the object goes out of scope.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>

class TempTree
{
public:
    // base: the folder to make the tree in (another filesystem, say); empty for the system's
    // temporary folder.
    explicit TempTree(const QString& base = {});
    ~TempTree();

    bool isValid() const { return m_dir.isValid(); }
    // The tree's root, without a trailing separator.
    QString root() const;
    // root + "/" + relative
    QString path(const QString& relative) const;

    // Creates the folder and its parents; returns its full path.
    QString dir(const QString& relative);
    // Creates a file of `bytes` bytes (parents made as needed); returns its full path.
    QString file(const QString& relative, std::uint64_t bytes, char fill = 'x');
    QString fileWithContent(const QString& relative, const QByteArray& content);

    // Contents of a file, or a null array when it cannot be read.
    static QByteArray read(const QString& fullPath);

private:
    QTemporaryDir m_dir;
};
