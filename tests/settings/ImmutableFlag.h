// Sets the immutable attribute (chattr +i) on a file or folder for one scope: neither the owner
// nor root may then change, replace or remove it, or create anything inside a folder. Cleared
// again when the scope ends so the temporary tree can be removed.
#pragma once

#include <QString>

class ImmutableFlag
{
public:
    explicit ImmutableFlag(const QString& path);
    ~ImmutableFlag();
    ImmutableFlag(const ImmutableFlag&) = delete;
    ImmutableFlag& operator=(const ImmutableFlag&) = delete;

    // False when the attribute could not be set (no privilege, or a filesystem without it);
    // why() then says what the system answered.
    bool isSet() const { return m_set; }
    QString why() const { return m_why; }

private:
    QString m_path;
    bool m_set = false;
    QString m_why;
};
