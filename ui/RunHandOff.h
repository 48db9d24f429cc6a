// Runs a job (the organizing run) on a thread of its own while the window stays on the GUI
// thread, and is the window that job sees: every RunWindow call is carried over to the GUI
// thread and done there, in order, before the job goes on. Only the bytes of the entry being
// copied are passed on without waiting, thinned out to a few a second, so that a copy never
// waits for the window. The job itself knows nothing of threads.
#pragma once

#include "EntryProgressThrottle.h"
#include "RunWindow.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class QThread;

class RunHandOff : public QObject, private RunWindow
{
    Q_OBJECT

public:
    using Job = std::function<void(RunWindow&)>;
    using Clock = std::function<EntryProgressThrottle::TimePoint()>;

    // window is the real window; it is touched on this object's thread only. clock times the
    // thinning out of the entry's bytes.
    explicit RunHandOff(RunWindow& window, QObject* parent = nullptr,
                        Clock clock = &EntryProgressThrottle::Clock::now);
    // A job still running is waited for, with this thread's events turning so that its window
    // calls are answered; returned is not emitted then.
    ~RunHandOff() override;

    // Starts the job on a new thread; it is handed this object as its window. One job at a time.
    void start(Job job);
    // From start until just before returned is emitted.
    bool isRunning() const { return m_thread != nullptr; }
    // Asks the job to stop (its stopToken()); it still returns as ever, and returned follows.
    void requestStop() { m_stop.request_stop(); }
    bool stopRequested() const { return m_stop.stop_requested(); }

signals:
    // The job has returned and its thread has ended.
    void returned();

private:
    void threadFinished();
    // Does call on this object's thread and waits for it; directly when already there.
    void onOwnThread(const std::function<void()>& call) const;
    // Calls read on this object's thread, waits for it and returns what it read.
    template <typename Read> auto readOnOwnThread(const Read& read) const
    {
        decltype(read()) value;
        onOwnThread([&] { value = read(); });
        return value;
    }
    // Passes a held-back entry progress on, so that the last one of an entry is never lost.
    void passHeldBackEntryProgress() const;
    void passEntryProgress(EntryProgress progress) const;

    // RunWindow, as the job sees it
    QString destinationText() const override;
    QString sizeText() const override;
    QString modeText() const override;
    void setSourceText(const QString& text) override;
    QString title() const override;
    void setTitle(const QString& title) override;
    void setProgressVisible(bool visible) override;
    void setProgressMax(int maximum) override;
    void setProgressValue(int value) override;
    void setEntryProgress(std::uint64_t bytesDone, std::uint64_t bytesTotal) override;
    std::stop_token stopToken() const override { return m_stop.get_token(); }

    RunWindow& m_window;
    Clock m_clock;
    std::unique_ptr<QThread> m_thread;
    // Set in the destructor: a `finished` already queued then is not acted on.
    bool m_destroying = false;
    // A new one for each job, made before its thread starts.
    std::stop_source m_stop;
    // The copying threads report one at a time, but not always the same thread.
    mutable std::mutex m_throttleLock;
    mutable EntryProgressThrottle m_throttle;
};
