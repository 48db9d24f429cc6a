// Small building blocks for walking folder trees with byte names: an owned file descriptor, and
// byte paths for messages and errors. Everything below a top folder is reached with *at() calls
// relative to its parent's descriptor, so path length never limits a walk and links are never
// followed by accident.
#pragma once

#include "FsError.h"

#include <QByteArray>
#include <QString>

#include <utility>

namespace posix {

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// A byte path as text, for messages: decoded by PathBytes, so it names exactly these bytes (and
// shows U+FFFD for those that are not UTF-8 when it is put into words).
QString displayName(const QByteArray& bytePath);
// "parent/name" on bytes, no doubled separator after the root.
QByteArray joinBytes(const QByteArray& parent, const QByteArray& name);

// Throws errnoError(sysErrno, path) (SystemErrors.h) for a path given as text. Byte paths and
// the folders of a walk are places of their own (BytePlaces.h, WalkPlace.h, throwAt).
[[noreturn]] void throwFor(int sysErrno, const QString& path);

} // namespace posix
