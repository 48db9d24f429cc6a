// Runs part of a test in a forked child process, for set-ups that must not touch the test
// process itself: giving up root's privileges, or a private mount namespace with a tiny tmpfs.
// The child hands back bytes of its own choosing; the parent checks them with Qt Test.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <stdexcept>

// Thrown inside the child when the machine cannot provide what the test needs.
class ChildSkip : public std::runtime_error
{
public:
    explicit ChildSkip(const QString& why) : std::runtime_error(why.toStdString()) {}
};

struct ChildOutcome
{
    enum Status { Done, Skipped, Failed };
    Status status = Failed;
    QByteArray output; // what the work returned, when Done
    QString why;       // the reason, when Skipped or Failed
};

// Forks, runs `work` in the child and waits for it. The child leaves with _exit, so no test
// framework or static destructor runs twice.
ChildOutcome runInChild(const std::function<QByteArray()>& work);
