// The GUI thread stays free for painting and the window manager while the job runs; the job
// waits at each window call until the GUI thread has done it, so the window operations keep
// their order and every value read is current. Queued calls and the blocking ones go through
// the one event queue of the GUI thread, so they are done in the order they were made.
// Memory that runs out in a window call is handed back to the job, which reports it as any
// other step's; nothing thrown ever leaves the job's thread or crosses the GUI thread's event
// loop, either of which would end the program.
#include "RunHandOff.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <exception>

RunHandOff::RunHandOff(RunWindow& window, QObject* parent, Clock clock)
    : QObject(parent), m_window(window), m_clock(std::move(clock))
{
}

RunHandOff::~RunHandOff()
{
    if (!m_thread)
        return;
    // Nobody is told any more; the job is only let finish. Its window calls are answered
    // meanwhile. A nested event loop would not do: once the application has been told to quit,
    // it returns at once. A `finished` posted before the disconnect can still be delivered while
    // the events turn (queued calls are not taken back); threadFinished then leaves the thread
    // alone, so that this loop still has it to wait for.
    m_destroying = true;
    disconnect(m_thread.get(), nullptr, this, nullptr);
    while (!m_thread->wait(QDeadlineTimer(20)))
        QCoreApplication::processEvents();
}

void RunHandOff::start(Job job)
{
    Q_ASSERT(!m_thread);
    m_stop = std::stop_source();
    {
        const std::lock_guard lock(m_throttleLock);
        m_throttle = EntryProgressThrottle();
    }
    m_thread.reset(QThread::create([this, job = std::move(job)] {
        try {
            job(*this);
            passHeldBackEntryProgress();
        } catch (...) {
            // The job reports its own failures; the window goes back to Idle all the same.
        }
    }));
    connect(m_thread.get(), &QThread::finished, this, &RunHandOff::threadFinished);
    m_thread->start();
}

void RunHandOff::threadFinished()
{
    if (m_destroying)
        return;
    m_thread->wait();
    m_thread.reset();
    emit returned();
}

void RunHandOff::onOwnThread(const std::function<void()>& call) const
{
    passHeldBackEntryProgress();
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        const_cast<RunHandOff*>(this),
        [&] {
            try {
                call();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

void RunHandOff::passHeldBackEntryProgress() const
{
    std::optional<EntryProgress> heldBack;
    {
        const std::lock_guard lock(m_throttleLock);
        heldBack = m_throttle.takeHeldBack();
    }
    if (heldBack)
        passEntryProgress(*heldBack);
}

void RunHandOff::passEntryProgress(EntryProgress progress) const
{
    auto* self = const_cast<RunHandOff*>(this);
    const auto call = [self, progress] {
        try {
            self->m_window.setEntryProgress(progress.bytesDone, progress.bytesTotal);
        } catch (...) {
            // One step of the bar less; the next one shows where the copy is.
        }
    };
    if (QThread::currentThread() == thread())
        call();
    else
        QMetaObject::invokeMethod(self, call, Qt::QueuedConnection);
}

QString RunHandOff::destinationText() const
{
    return readOnOwnThread([this] { return m_window.destinationText(); });
}

QString RunHandOff::sizeText() const
{
    return readOnOwnThread([this] { return m_window.sizeText(); });
}

QString RunHandOff::modeText() const
{
    return readOnOwnThread([this] { return m_window.modeText(); });
}

void RunHandOff::setSourceText(const QString& text)
{
    onOwnThread([&] { m_window.setSourceText(text); });
}

QString RunHandOff::title() const
{
    return readOnOwnThread([this] { return m_window.title(); });
}

void RunHandOff::setTitle(const QString& title)
{
    onOwnThread([&] { m_window.setTitle(title); });
}

void RunHandOff::setProgressVisible(bool visible)
{
    onOwnThread([&] { m_window.setProgressVisible(visible); });
}

void RunHandOff::setProgressMax(int maximum)
{
    onOwnThread([&] { m_window.setProgressMax(maximum); });
}

void RunHandOff::setProgressValue(int value)
{
    onOwnThread([&] { m_window.setProgressValue(value); });
    const std::lock_guard lock(m_throttleLock);
    m_throttle.startEntry();
}

void RunHandOff::setEntryProgress(std::uint64_t bytesDone, std::uint64_t bytesTotal)
{
    bool passNow = false;
    {
        const std::lock_guard lock(m_throttleLock);
        passNow = m_throttle.offer({bytesDone, bytesTotal}, m_clock());
    }
    if (passNow)
        passEntryProgress({bytesDone, bytesTotal});
}
