// Puts the whole test process into a named locale the way QApplication does on Unix: LANG and
// LC_ALL in the environment, then setlocale(LC_ALL, ""). Where the system lacks the locale it is
// built once per process with localedef into a private folder that LOCPATH then names. The
// environment and the C library's locale are restored when the object goes out of scope.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class ScopedProcessLocale
{
public:
    // name as in LANG, e.g. "de_DE.UTF-8"
    explicit ScopedProcessLocale(const QString& name);
    ~ScopedProcessLocale();
    ScopedProcessLocale(const ScopedProcessLocale&) = delete;
    ScopedProcessLocale& operator=(const ScopedProcessLocale&) = delete;

    bool isActive() const { return m_active; }
    // Why the locale could not be set, when it could not.
    QString why() const { return m_why; }

    // The C library's decimal point in the locale now in force: "," under de_DE.
    static QString decimalPoint();

private:
    bool trySetting(const QByteArray& name);

    std::optional<QByteArray> m_savedLang, m_savedAll, m_savedPath;
    QByteArray m_savedCLocale;
    bool m_active = false;
    QString m_why;
};
