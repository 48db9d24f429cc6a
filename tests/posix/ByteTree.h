// Builds a small real folder tree for the copy and delete tests, by byte names and with every
// kind of entry a tree can hold: files with chosen modes, owners and times, folders, symbolic and
// hard links, sparse files, FIFOs, sockets and device nodes. Each call records the first failure,
// so a test checks ok() once after building instead of after every step.
#pragma once

#include "DeepChain.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>
#include <utility>
#include <vector>

class ByteTree
{
public:
    // root: an existing folder that the tree is built in.
    explicit ByteTree(QByteArray root) : m_root(std::move(root)) {}

    const QByteArray& root() const { return m_root; }
    QByteArray path(const QByteArray& relative) const { return m_root + '/' + relative; }

    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }

    // Makes the folder and any missing parents (parents get 0755).
    void folder(const QByteArray& relative, mode_t mode = 0755);
    void file(const QByteArray& relative, const QByteArray& content, mode_t mode = 0644);
    // A file of `size` bytes that holds only the given pieces of data; the rest are holes.
    void sparseFile(const QByteArray& relative, off_t size,
                    const std::vector<std::pair<off_t, QByteArray>>& pieces);
    void symlink(const QByteArray& relative, const QByteArray& target);
    void hardLink(const QByteArray& relative, const QByteArray& existingRelative);
    void fifo(const QByteArray& relative, mode_t mode = 0644);
    void socket(const QByteArray& relative);
    // A device node; returns false (without recording a failure) when the system refuses it.
    bool device(const QByteArray& relative, mode_t type, dev_t number);

    void setMode(const QByteArray& relative, mode_t mode);
    void setOwner(const QByteArray& relative, uid_t uid, gid_t gid);
    // Sets the modification (and access) time without following a final link.
    void setTime(const QByteArray& relative, time_t seconds, long nanoseconds);

    // Random bytes that are the same for the same seed.
    static QByteArray randomBytes(qsizetype size, quint32 seed);

private:
    void check(bool succeeded, const char* what, const QByteArray& relative);
    void makeParents(const QByteArray& relative);

    QByteArray m_root;
    QString m_error;
};

// Makes the folder `top` in the tree with a chain 40 folders deep below it that ends in an empty
// folder its owner may list but not search (so its ".." cannot be opened), and hands all of it
// to the user nobody. Returns why it failed, or an empty text.
QString makeDeepUnsearchableTreeOfNobody(ByteTree& tree, const QByteArray& top);
// Removes the folder at path and everything below it as the clean-up of a failed copy does
// (removeOwnOpenTree, with force); throws FsError. For the tests' own trees.
void removeTreeAt(const QByteArray& path);
// Removes the given trees with removeTreeAt when it goes out of scope. A temporary folder's own
// cleanup walks by full paths, which stop at PATH_MAX, so trees deeper than that need this.
class RemoveTreesOnExit
{
public:
    explicit RemoveTreesOnExit(std::vector<QByteArray> paths) : m_paths(std::move(paths)) {}
    ~RemoveTreesOnExit();
    RemoveTreesOnExit(const RemoveTreesOnExit&) = delete;
    RemoveTreesOnExit& operator=(const RemoveTreesOnExit&) = delete;

private:
    std::vector<QByteArray> m_paths;
};

// Reads the file at the end of a path below root of any length; a null array when it cannot.
QByteArray readBelow(const QByteArray& root, const QByteArray& relative);
