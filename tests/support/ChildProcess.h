// Runs part of a test in a forked child process, for set-ups that must not touch the test
// process: giving up root, a private mount namespace, a lowered limit. The child hands back
// bytes of its own choosing, or says why it skipped or failed; VERIFY_CHILD turns that into the
// current test's pass, skip or failure.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTest>

#include <functional>
#include <stdexcept>

// Thrown inside the child when the machine cannot provide what the test needs.
class ChildSkip : public std::runtime_error
{
public:
    explicit ChildSkip(const QString& why) : std::runtime_error(why.toStdString()) {}
};

// Thrown inside the child when a check fails; any other exception counts as a failure too.
class ChildFailure : public std::runtime_error
{
public:
    explicit ChildFailure(const QString& why) : std::runtime_error(why.toStdString()) {}
};

struct ChildResult
{
    enum Status { Done, Skipped, Failed };
    Status status = Failed;
    QByteArray output; // what the work returned, when Done
    QString why;       // the reason, when Skipped or Failed
};

// Forks, runs `work` in the child and waits for it. A child that throws, dies by a signal or
// exits on its own (a sanitizer's report, say) has failed. The child leaves with _exit, so no
// test framework or static destructor runs twice.
ChildResult runInChild(const std::function<QByteArray()>& work);

// True inside a child of runInChild.
bool inForkedChild();

// Passes on a Done result, skips the current test with the reason on Skipped, fails it with the
// reason on Failed.
#define VERIFY_CHILD(result)                                                                       \
    do {                                                                                           \
        const ChildResult& verifiedChild_ = (result);                                              \
        if (verifiedChild_.status == ChildResult::Skipped)                                         \
            QSKIP(qPrintable(verifiedChild_.why));                                                 \
        QVERIFY2(verifiedChild_.status == ChildResult::Done, qPrintable(verifiedChild_.why));      \
    } while (false)
