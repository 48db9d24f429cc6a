// Makes a file or folder immutable (chattr +i) or append-only (chattr +a) for one scope: then
// neither the owner nor root may replace or remove it, nor (immutable) create anything inside a
// folder. The attribute is cleared again when the scope ends, so the temporary tree can go.
#pragma once

#include <QByteArray>
#include <QString>

class ImmutableGuard
{
public:
    enum Attribute { Immutable, AppendOnly };

    explicit ImmutableGuard(QByteArray path, Attribute attribute = Immutable);
    ~ImmutableGuard();
    ImmutableGuard(const ImmutableGuard&) = delete;
    ImmutableGuard& operator=(const ImmutableGuard&) = delete;

    // False when the attribute could not be set (no privilege, or a filesystem without
    // attributes); error() then names the path and what the system answered.
    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }

private:
    QByteArray m_path;
    Attribute m_attribute;
    bool m_setHere = false; // an attribute that was there before stays when the scope ends
    QString m_error;
};
