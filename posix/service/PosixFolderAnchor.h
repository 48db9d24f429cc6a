// The POSIX side of a FolderAnchor: the open folder, and the open folder above it with the name
// that leads from there to here, as the path was given when it was opened.
#pragma once

#include "FolderAnchor.h"
#include "sys/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

#include <sys/types.h>

namespace posix {

class PosixFolderAnchor : public FolderAnchor
{
public:
    // Opens the folder at bytePath (path is the same, as text). The folders above it are
    // followed as the system resolves them; the last component only when followLastLink.
    // Throws FsError naming the path.
    static std::unique_ptr<PosixFolderAnchor> open(const QString& path, const QByteArray& bytePath,
                                                   bool followLastLink);

    const QString& path() const override { return m_path; }
    const QByteArray& bytePath() const { return m_bytePath; }
    int fd() const { return m_fd.get(); }
    // The folder above, and the name in it (empty for the root).
    int parentFd() const { return m_parent.get(); }
    const QByteArray& name() const { return m_name; }
    dev_t device() const { return m_device; }
    ino_t inode() const { return m_inode; }

    // Whether the name in the folder above still leads to this folder (same device and inode).
    bool nameStillLeadsHere() const;

    // The entries below it that a removal set aside and left under their hidden names, and
    // that stayed so when it was measured (their names were taken), by their paths below it.
    const std::vector<QByteArray>& setAsideLeft() const { return m_setAsideLeft; }
    void setSetAsideLeft(std::vector<QByteArray> paths) const { m_setAsideLeft = std::move(paths); }

private:
    PosixFolderAnchor() = default;
    QString m_path;
    QByteArray m_bytePath;
    UniqueFd m_parent;
    QByteArray m_name;
    UniqueFd m_fd;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    mutable std::vector<QByteArray> m_setAsideLeft;
};

} // namespace posix
